// The failing calls as a seccomp filter.
#include "common/SystemCallFailures.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <cstdint>

bool FailSystemCalls(const std::vector<CallFailure> &rules)
{
#if defined(__x86_64__)
	constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
	constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#else
	(void)rules;
	return false;
#endif
	std::vector<struct sock_filter> filter = {
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
	    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
	    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	for(const auto &r : rules)
	{
		const bool byFlags = (0 <= r.flags);
		filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
		filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)r.call, 0, (uint8_t)(byFlags ? 3 : 1)));
		if(byFlags)
		{
			// The low half of the third argument (little-endian).
			filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args) + 2 * 8));
			filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)r.flags, 0, 1));
		}
		filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((uint32_t)r.err & SECCOMP_RET_DATA)));
	}
	filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
	struct sock_fprog program = {(unsigned short)filter.size(), filter.data()};
	return 0 == ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) && 0 == ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}
