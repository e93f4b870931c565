// The machine frame over small real-mode programs: debug breaks, reset kinds and the frame's
// sound from the interval timer's beeper.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "HostTestUtil.h"
#include "vm/FMTownsTemplate.h"

namespace
{
// Runs tiny guest programs from a patched system ROM one machine frame at a time, then checks the
// machine's clock, the audio ring and the returned samples. StartWithCode builds the ROM directory
// and hands back a started session whose deleter destroys it. StepFrame then fills the ring, and
// Drain and Peak turn its contents into a loudness to compare. Ring counts are single 16-bit
// values, while ReadAudio counts stereo frames, hence the factors of two throughout.
struct SessionDeleter
{
	void operator()(QuorlanSession *s) const { QuorlanSession::Destroy(s); }
};
using SessionPtr = std::unique_ptr<QuorlanSession, SessionDeleter>;

SessionPtr StartWithCode(const ScratchDir &roms, const std::vector<uint8_t> &code, const std::string &options = "")
{
	WriteRomSet(roms.Str());
	// Must follow WriteRomSet, which would otherwise put its own system ROM over the test's code.
	WriteBytes(roms.Sub("FMT_SYS.ROM"), SysRomWithCode(code));
	SessionPtr s(CreateSession({.systemDir = roms.Str(), .options = options}));
	// EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
	// one.
	EXPECT_EQ(0, QuorlanSession::Start(s.get())) << s->lastError;
	return s;
}

// Counter 2 as a 400 Hz square wave (reload 768), beeper switch on, then spin.
const std::vector<uint8_t> kBeep = {0xB0, 0xB6, 0xE6, 0x46, 0xB8, 0x00, 0x03, 0xE6, 0x44, 0x88, 0xE0,
                                    0xE6, 0x44, 0xB0, 0x04, 0xE6, 0x60, 0xEB, 0xFE};

std::vector<int16_t> Drain(QuorlanSession *s)
{
	// The size comes from an unguarded look at ringFill, so call this only while no other thread
	// uses the ring.
	std::vector<int16_t> out(s->ringFill);
	const int32_t frames = QuorlanSession::ReadAudio(s, out.data(), static_cast<int32_t>(out.size() / 2));
	out.resize(static_cast<size_t>(frames) * 2);
	return out;
}

int Peak(const std::vector<int16_t> &v)
{
	int peak = 0;
	for(int16_t x : v)
	{
		// Widening to int first lets -32768 yield 32768, which int16_t cannot hold.
		peak = std::max(peak, std::abs(static_cast<int>(x)));
	}
	return peak;
}
} // namespace

TEST(FrameLoop, SessionFrameEndsAtADebugBreakAndTheNextFrameClearsIt)
{
	ScratchDir roms("break");
	// out 0EAh, al; then spin.
	auto s = StartWithCode(roms, {0xB0, 0x01, 0xE6, 0xEA, 0xEB, 0xFE});
	ASSERT_EQ(0, QuorlanSession::StepFrame(s.get()));
	auto &towns = *s->machine;
	EXPECT_TRUE(towns.DebugBreakRequested());
	// A full frame is a sixtieth of a second, 16,666,666 ns; the break cuts this one short.
	EXPECT_LT(towns.townsTime, 16666666);
	const int64_t before = towns.townsTime;
	ASSERT_EQ(0, QuorlanSession::StepFrame(s.get()));
	EXPECT_FALSE(towns.DebugBreakRequested());
	EXPECT_GE(towns.townsTime, before + 16666666);
	EXPECT_EQ(2u, s->framesRun);
}

TEST(FrameLoop, ResetKindsKeepTheSessionRunning)
{
	ScratchDir roms("reset");
	auto s = StartWithCode(roms, {0xEB, 0xFE});
	for(int32_t kind : {0, 1, 2, 3, 7})
	{
		EXPECT_EQ(0, QuorlanSession::Reset(s.get(), kind)) << kind;
		// From the second kind on, the previous pass has left a frame of sound here, so zero shows
		// that the reset emptied the ring.
		EXPECT_EQ(0u, s->ringFill);
		EXPECT_EQ(0, QuorlanSession::StepFrame(s.get())) << kind;
	}
	EXPECT_EQ(-1, QuorlanSession::Reset(nullptr, 0));
}

TEST(FrameLoop, BeeperReachesTheRingAtEveryRate)
{
	ScratchDir roms("beep");
	auto s = StartWithCode(roms, kBeep);
	ASSERT_EQ(0, QuorlanSession::StepFrame(s.get()));
	ASSERT_EQ(0, QuorlanSession::StepFrame(s.get()));
	auto samples = Drain(s.get());
	// At 44,100 Hz a frame holds 44,100 / 60 = 735 stereo pairs; two frames give 2,940 values.
	ASSERT_EQ(2u * 735 * 2, samples.size());
	EXPECT_EQ(4096, Peak(samples));
	for(size_t i = 0; i < samples.size(); i += 2)
	{
		ASSERT_EQ(samples[i], samples[i + 1]);
	}

	// The beeper follows the master volume only, and muting silences it while time goes on.
	QuorlanSession::SetOption(s.get(), "vol_fm", "0");
	QuorlanSession::SetOption(s.get(), "vol_pcm", "0");
	QuorlanSession::SetMasterVolume(s.get(), 0.5f);
	QuorlanSession::StepFrame(s.get());
	EXPECT_EQ(2048, Peak(Drain(s.get())));
	QuorlanSession::SetMuted(s.get(), 1);
	QuorlanSession::StepFrame(s.get());
	auto muted = Drain(s.get());
	EXPECT_EQ(735u * 2, muted.size());
	EXPECT_EQ(0, Peak(muted));

	// 22,050 / 60 is 367.5: the first frame delivers 368 pairs, while the reported format holds
	// the whole-number quotient, 367.
	for(auto [rate, frames] : {std::pair{"48000", 800u}, std::pair{"22050", 368u}})
	{
		ScratchDir other("rate");
		auto r = StartWithCode(other, kBeep, std::string("{\"sample_rate\":\"") + rate + "\"}");
		QuorlanSession::StepFrame(r.get());
		EXPECT_EQ(frames * 2, r->ringFill) << rate;
		CoreAudioFormat format{};
		ASSERT_EQ(0, QuorlanSession::GetAudioFormat(r.get(), &format));
		EXPECT_EQ(static_cast<uint32_t>(std::stoi(rate)) / 60, format.samplesPerFrame);
	}
}

TEST(FrameLoop, RingKeepsTheNewestSamplesWhenNobodyReads)
{
	ScratchDir roms("ring");
	auto s = StartWithCode(roms, kBeep);
	// 70 frames make 70 * 1,470 = 102,900 values, more than the 96,000 the ring holds.
	for(int i = 0; i < 70; ++i)
	{
		ASSERT_EQ(0, QuorlanSession::StepFrame(s.get()));
	}
	EXPECT_EQ(96000u, s->ringFill);
	// Filled with ones so that the zeros ReadAudio writes past the 735 pairs it had can be told
	// from untouched memory.
	std::vector<int16_t> buf(2000, 1);
	s->ClearRing();
	QuorlanSession::StepFrame(s.get());
	EXPECT_EQ(735, QuorlanSession::ReadAudio(s.get(), buf.data(), 1000));
	EXPECT_TRUE(std::all_of(buf.begin() + 1470, buf.end(), [](int16_t v) { return 0 == v; }));
	EXPECT_EQ(0, QuorlanSession::ReadAudio(s.get(), buf.data(), 0));
}

// The host's audio thread drains the ring while frames run on another thread.
TEST(FrameLoop, AudioIsReadWhileFramesRun)
{
	ScratchDir roms("threads");
	auto s = StartWithCode(roms, kBeep);
	std::atomic<bool> done{false};
	uint64_t pulled = 0;
	std::thread reader([&]() {
		std::vector<int16_t> buf(512);
		while(!done.load())
		{
			pulled += static_cast<uint64_t>(QuorlanSession::ReadAudio(s.get(), buf.data(), 256));
			CoreVideoFrame frame{};
			QuorlanSession::GetVideoFrame(s.get(), &frame);
		}
	});
	for(int i = 0; i < 10; ++i)
	{
		EXPECT_EQ(0, QuorlanSession::StepFrame(s.get()));
	}
	done = true;
	// Join before touching pulled, which is not atomic, and before Drain collects what the reader
	// left. Ten frames are 14,700 values, well under the ring's limit, so the total must match
	// exactly.
	reader.join();
	pulled += static_cast<uint64_t>(Drain(s.get()).size() / 2);
	EXPECT_EQ(10u * 735, pulled);
}
