// Texts handed to the host by pointer (the last error): one copy per reading thread, so that what
// a thread holds is changed by nothing but that thread asking again after the text changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace qx_quorlan
{
/* The copies one text source (a session's last error, an instance's) has handed out.  The owner
   calls HandOut under a lock of its own.  A copy stays valid and unchanged until the text differs
   from it and the same thread asks again, or this object goes: other threads' calls and the end
   of the thread leave it.  Equal texts share one copy; a thread that has ended gives up its place
   when a new thread first asks, and its text stays (it may have passed the pointer on). */
class HandedTexts
{
public:
	const char *HandOut(const std::string &current);

private:
	struct Handed
	{
		uint32_t readers = 0;
		bool kept = false; // held by a thread that has ended: stays while this object lives
	};
	// One per thread that has asked: whether it still runs (its address names the thread, and the
	// reference keeps a later thread from taking it) and the text it was given (a key of texts).
	struct Reader
	{
		std::shared_ptr<const std::atomic<bool>> running;
		const std::string *text = nullptr;
	};
	void Release(const std::string &text);
	void DropEndedReaders(void);

	std::unordered_map<const void *, Reader> readers;
	std::unordered_map<std::string, Handed> texts;
};
} // namespace qx_quorlan
