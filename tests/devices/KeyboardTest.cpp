// The keyboard controller seen by guest programs that read it as the system software does.
#include <gtest/gtest.h>

#include <vector>

#include "devices/InputMachine.h"

namespace
{
constexpr uint32_t COUNT = 0x500, IRQS = 0x502, READY = 0x505, MAILBOX = 0x510, BUFFER = 0x600;

struct KeyboardGuest : public InputMachine
{
	void SetUp() override
	{
		ASSERT_TRUE(Load("dev_keyboard_irq", 0x100));
		ASSERT_TRUE(RunUntil([&] { return 0xAA == RAM()[READY]; }, 2));
	}
	unsigned int Count(void) { return Word(COUNT); }
	std::vector<unsigned int> Received(unsigned int from)
	{
		std::vector<unsigned int> bytes;
		for(unsigned int i = from; i < Count(); ++i)
		{
			bytes.push_back(RAM()[BUFFER + i]);
		}
		return bytes;
	}
};
} // namespace

TEST_F(KeyboardGuest, KeysArriveInOrderAndABacklogIsPacedByTheReRaise)
{
	towns->keyboard.PushKeyCode(0xA0, 0x1E);
	towns->keyboard.PushKeyCode(0xB0, 0x1E);
	ASSERT_TRUE(RunFrames(1));
	EXPECT_EQ((std::vector<unsigned int>{0xA0, 0x1E, 0xB0, 0x1E}), Received(0));

	// Sixteen codes fill the FIFO; the seventeenth is dropped.
	std::vector<unsigned int> expected;
	for(unsigned int k = 1; k <= 16; ++k)
	{
		towns->keyboard.PushKeyCode(0xA0, k);
		expected.push_back(0xA0);
		expected.push_back(k);
	}
	towns->keyboard.PushKeyCode(0xA0, 0x50);
	EXPECT_EQ(32u, towns->keyboard.fifoLength);

	// One byte per interrupt, the next interrupt 833,333 ns after each read: about 20 bytes a frame.
	ASSERT_TRUE(RunFrames(1));
	EXPECT_LE(4u + 19, Count());
	EXPECT_GE(4u + 22, Count());
	ASSERT_TRUE(RunFrames(2));
	EXPECT_EQ(expected, Received(4));
	// Every interrupt found a byte: none is raised for an empty FIFO.
	EXPECT_EQ(Count(), Word(IRQS));
}

TEST_F(KeyboardGuest, ResetCommandsQueueTheirCodes)
{
	struct Step
	{
		unsigned int command;
		std::vector<unsigned int> queued;
	};
	const Step steps[] = {
	    {0xA0, {0xB0, 0x7F, 0xE8, 0x25}}, {0xA0, {0xB0, 0x7F, 0xE8, 0x25}}, {0xA1, {0xB0, 0x7F, 0xE8, 0x25}},
	    {0xA1, {0xB0, 0x7F}},             {0x55, {}},                       {0xA1, {0xB0, 0x7F}},
	};
	for(auto &s : steps)
	{
		const unsigned int before = Count();
		RAM()[MAILBOX] = (unsigned char)s.command;
		ASSERT_TRUE(RunFrames(1));
		EXPECT_EQ(s.queued, Received(before)) << std::hex << s.command;
	}
	// A1h at the data port empties the FIFO and queues both codes.
	towns->keyboard.PushKeyCode(0xA0, 0x02);
	towns->io.WritePortByte(0x600, 0xA1);
	const unsigned int before = Count();
	ASSERT_TRUE(RunFrames(1));
	EXPECT_EQ((std::vector<unsigned int>{0xB0, 0x7F, 0xE8, 0x25}), Received(before));
}

TEST_F(KeyboardGuest, TypedTextIsWrappedInShiftAndWaitsForAnEmptyFifo)
{
	// 01h has no key and leaves no trace.
	towns->keyboard.TypeText("A\x01" "b");
	// The capital A is queued at once; the b only once the guest has emptied the FIFO.
	EXPECT_EQ(8u, towns->keyboard.fifoLength);
	ASSERT_TRUE(RunFrames(2));
	EXPECT_EQ((std::vector<unsigned int>{0xA4, 0x53, 0xA4, 0x1E, 0xB4, 0x1E, 0xB0, 0x53, 0xA0, 0x2E, 0xB0, 0x2E}),
	          Received(0));
	EXPECT_EQ("", towns->keyboard.textToType);
}

TEST_F(KeyboardGuest, TypedTextSkipsLeadingCharactersWithoutAKey)
{
	// Nothing in the FIFO asks the guest to read: the keyless bytes must not hold the text back.
	towns->keyboard.TypeText("\xE9\x01" "a\xFF");
	ASSERT_TRUE(RunFrames(2));
	EXPECT_EQ((std::vector<unsigned int>{0xA0, 0x1E, 0xB0, 0x1E}), Received(0));
	EXPECT_EQ("", towns->keyboard.textToType);
}

TEST_F(InputMachine, FullFifoDropsTheKeyButStillRaisesIRQ1)
{
	auto &kb = towns->keyboard;
	kb.WriteIOByte(0x604, 1);
	for(unsigned int k = 1; k <= 16; ++k)
	{
		kb.PushKeyCode(0xA0, k);
	}
	struct Step
	{
		unsigned int reads;
		uint32_t lengthAfterPush;
	};
	// After one read 31 bytes wait and a key is still dropped; after two it fits.
	for(auto s : {Step{0, 32}, Step{1, 31}, Step{1, 32}})
	{
		for(unsigned int r = 0; r < s.reads; ++r)
		{
			kb.ReadIOByte(0x600);
		}
		EXPECT_FALSE(0 < s.reads && towns->pic.IsIRQRequested(1));
		kb.PushKeyCode(0xA0, 0x50);
		EXPECT_EQ(s.lengthAfterPush, kb.fifoLength);
		EXPECT_TRUE(towns->pic.IsIRQRequested(1));
		EXPECT_EQ(1u, kb.ReadIOByte(0x604));
	}
	EXPECT_EQ(0x50u, kb.fifo[31]);
}

TEST_F(InputMachine, BootKeySequencesAreReadByPollingUntilTheBootMediumIsRead)
{
	struct Case
	{
		uint32_t code;
		std::vector<unsigned int> keys; // the data reads 3, 5, ..., 27
	};
	const Case cases[] = {
	    {BOOT_KEYCOMB_CD, {0x20, 0x2C, 0x20, 0x2C, 0x20, 0x2C, 0x20, 0x2C, 0x20, 0x2C, 0x20, 0x2C, 0x20}},
	    {BOOT_KEYCOMB_F0, {0x0B, 0x21, 0x0B, 0x21, 0x0B, 0x21, 0x0B, 0x21, 0x0B, 0x21, 0x0B, 0x21, 0x0B}},
	    {BOOT_KEYCOMB_H0, {0x0B, 0x23, 0x0B, 0x23, 0x0B, 0x23, 0x0B, 0x23, 0x0B, 0x23, 0x0B, 0x23, 0x0B}},
	    {BOOT_KEYCOMB_ICM, {0x2C, 0x30, 0x18, 0x2C, 0x30, 0x18, 0x2C, 0x30, 0x18, 0x2C, 0x30, 0x18, 0x2C}},
	    {BOOT_KEYCOMB_DEBUG, {0x13, 0x2E, 0x17, 0x22, 0x20, 0x13, 0x2E, 0x17, 0x22, 0x20, 0x13, 0x2E, 0x17}},
	    {BOOT_KEYCOMB_PAD_RUN, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
	};
	auto poll = [&] {
		RAM()[0x505] = 0;
		EXPECT_TRUE(Load("dev_keyboard_poll", 0x100));
		EXPECT_TRUE(RunUntil([&] { return 0xAA == RAM()[0x505]; }, 2));
	};
	for(auto &c : cases)
	{
		towns->keyboard.SetBootKeys((BootKeyCode)c.code);
		poll();
		for(unsigned int i = 0; i < 28; ++i)
		{
			const unsigned int expected =
			    (0 == i % 2) ? (i < 12 ? 0xA0 : 0xF0) : (1 == i ? 0x7F : c.keys[(i - 3) / 2]);
			EXPECT_EQ(1, RAM()[0x600 + 2 * i]) << c.code << " read " << i;
			EXPECT_EQ(expected, RAM()[0x601 + 2 * i]) << c.code << " read " << i;
		}
	}
	// A pad combination is not the keyboard's: the code it holds stays.
	towns->keyboard.SetBootKeys(BOOT_KEYCOMB_PAD_A);
	EXPECT_EQ((uint32_t)BOOT_KEYCOMB_PAD_RUN, towns->keyboard.bootKeyCode);
	// The first read of a boot medium releases the keys: an empty FIFO reads 0 with status 0.
	towns->ReleaseBootKeys();
	poll();
	for(unsigned int i = 0; i < 56; ++i)
	{
		EXPECT_EQ(0, RAM()[0x600 + i]) << i;
	}
}
