// The run loop's inline handlers: each must be a handler the dispatch table hands out, or the
// loop would never run it inline (the table's copy would run instead, silently slower).
#include <gtest/gtest.h>

#include <set>

#include "cpu/i486DXInlineHandlers.h"

TEST(InlineHandlers, EachIsOneTheDispatchTableGives)
{
	const auto &table = i486Exec::Handlers();
	std::set<i486Exec::Handler> given;
	for(const auto &bySize : table.byOpCode)
	{
		for(const auto &byForm : bySize) given.insert(std::begin(byForm), std::end(byForm));
	}
	for(const auto &bySize : table.byMember)
	{
		for(const auto &byForm : bySize)
		{
			for(unsigned int row = 0; row < table.numMemberGroups; ++row) given.insert(std::begin(byForm[row]), std::end(byForm[row]));
		}
	}
	namespace forms = i486Exec::inlineForms;
	for(size_t i = 0; i < forms::COUNT; ++i)
	{
		EXPECT_TRUE(given.count(forms::runs[i])) << "inline handler " << i;
		EXPECT_EQ(i + 1, forms::IndexOf(forms::runs[i]));
	}
	EXPECT_EQ(0, forms::IndexOf(table.byOpCode[1][0][0x9C])); // PUSHFD: the table's alone
}
