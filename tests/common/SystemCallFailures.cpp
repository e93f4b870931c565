// The failing calls as a seccomp filter.
#include "common/SystemCallFailures.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <future>
#include <thread>

namespace
{
// The filter of the rules: a listed call gets `action(rule)`, every other call runs.  Empty where
// this architecture has no filter here.
template <class Action>
std::vector<struct sock_filter> FilterOf(const std::vector<CallFailure> &rules, Action action)
{
#if defined(__x86_64__)
	constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
	constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#else
	(void)rules;
	(void)action;
	return {};
#endif
#if defined(__x86_64__) || defined(__aarch64__)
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
			// The low half of the argument (little-endian).
			filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, (uint32_t)(offsetof(struct seccomp_data, args) + 8 * (size_t)r.arg)));
			filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)r.flags, 0, 1));
		}
		filter.push_back(BPF_STMT(BPF_RET | BPF_K, action(r)));
	}
	filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
	return filter;
#endif
}

// The first rule a call the filter passed on matches.
const CallFailure *RuleOf(const std::vector<CallFailure> &rules, const struct seccomp_data &call)
{
	for(const auto &r : rules)
	{
		if(r.call == call.nr && (r.flags < 0 || (uint32_t)r.flags == (uint32_t)call.args[r.arg]))
		{
			return &r;
		}
	}
	return nullptr;
}

// Answers each call the listener `fd` passes on until the process ends.
void Answer(int fd, const std::vector<CallFailure> &rules, const std::atomic<bool> &on)
{
	std::vector<int> failed(rules.size(), 0);
	for(;;)
	{
		struct seccomp_notif call = {};
		if(0 != ::ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &call))
		{
			if(EINTR == errno || ENOENT == errno)
			{
				continue;
			}
			return;
		}
		struct seccomp_notif_resp answer = {};
		answer.id = call.id;
		const CallFailure *rule = RuleOf(rules, call.data);
		int *count = (nullptr == rule ? nullptr : &failed[(size_t)(rule - rules.data())]);
		if(nullptr != rule && on.load() && (rule->times < 0 || *count < rule->times))
		{
			++*count;
			answer.error = -rule->err;
		}
		else
		{
			answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
		}
		(void)::ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &answer);
	}
}
} // namespace

bool FailSystemCalls(const std::vector<CallFailure> &rules)
{
	auto filter = FilterOf(rules, [](const CallFailure &r) { return SECCOMP_RET_ERRNO | ((uint32_t)r.err & SECCOMP_RET_DATA); });
	if(filter.empty())
	{
		return false;
	}
	struct sock_fprog program = {(unsigned short)filter.size(), filter.data()};
	return 0 == ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) && 0 == ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

bool FailSystemCallsWhile(const std::vector<CallFailure> &rules, const std::atomic<bool> &on)
{
	auto filter = FilterOf(rules, [](const CallFailure &) { return SECCOMP_RET_USER_NOTIF; });
	if(filter.empty())
	{
		return false;
	}
	// The answering thread is made before the filter, so that its own calls are not filtered.
	std::promise<int> listener;
	std::thread([&on, rules, fd = listener.get_future()]() mutable {
		const int got = fd.get();
		if(0 <= got)
		{
			Answer(got, rules, on);
		}
	}).detach();
	struct sock_fprog program = {(unsigned short)filter.size(), filter.data()};
	const int fd = (0 == ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0)
	                    ? (int)::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program)
	                    : -1);
	listener.set_value(fd);
	return 0 <= fd;
}
