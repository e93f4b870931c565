#include "host/HandedTexts.h"

namespace qx_quorlan
{
namespace
{
// Set as the thread's token goes, and readable after: a call made later in the thread's exit
// (from another object's destructor) must not touch the token.
thread_local bool tokenGone = false;

// Whether the thread still runs, for the texts it has been handed; cleared when it ends.
struct ReadingThread
{
	std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
	~ReadingThread()
	{
		running->store(false);
		tokenGone = true;
	}
};

// The calling thread's token; null once it has gone.
const std::atomic<bool> *ThisReadingThread(std::shared_ptr<const std::atomic<bool>> &owner)
{
	if(tokenGone)
	{
		return nullptr;
	}
	thread_local ReadingThread thread;
	owner = thread.running;
	return thread.running.get();
}
} // namespace

const char *HandedTexts::HandOut(const std::string &current)
{
	std::shared_ptr<const std::atomic<bool>> owner;
	const std::atomic<bool> *me = ThisReadingThread(owner);
	if(nullptr == me)
	{
		// A thread on its way out asks no more: its text stays as one that has ended holds.
		auto handed = texts.try_emplace(current).first;
		handed->second.kept = true;
		return handed->first.c_str();
	}
	auto found = readers.find(me);
	if(readers.end() != found && nullptr != found->second.text && current == *found->second.text)
	{
		return found->second.text->c_str();
	}
	if(readers.end() == found)
	{
		// A new thread: the ones that have ended give up their places first, so a host that asks
		// from many short-lived threads keeps no more than the texts they were given.
		DropEndedReaders();
		found = readers.emplace(me, Reader{std::move(owner), nullptr}).first;
	}
	Reader &reader = found->second;
	auto handed = texts.try_emplace(current).first;
	++handed->second.readers;
	if(nullptr != reader.text)
	{
		Release(*reader.text);
	}
	reader.text = &handed->first;
	return reader.text->c_str();
}

void HandedTexts::Release(const std::string &text)
{
	auto handed = texts.find(text);
	if(texts.end() != handed && 0 == --handed->second.readers && !handed->second.kept)
	{
		texts.erase(handed);
	}
}

void HandedTexts::DropEndedReaders(void)
{
	for(auto it = readers.begin(); it != readers.end();)
	{
		if(it->second.running->load())
		{
			++it;
			continue;
		}
		if(nullptr != it->second.text)
		{
			auto handed = texts.find(*it->second.text);
			handed->second.kept = true;
			--handed->second.readers;
		}
		it = readers.erase(it);
	}
}
} // namespace qx_quorlan
