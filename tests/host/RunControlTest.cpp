/*
 * Checks how elapsed host time becomes whole frames of 1/60 second. The accumulator is first
 * driven alone with a counting callback, then through a session that has no machine, where speed
 * limits and early returns can be seen without running a guest.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "HostTestUtil.h"

TEST(RunControl, AccumulatorTurnsHostTimeIntoFrames)
{
	struct Case
	{
		float speed;
		double dt;
		int frames;
		double remainder;
	} cases[] = {
	    {1.0f, 0.05, 3, 0.05 - 3 * (1.0 / 60.0)},
	    {1.0f, 0.04, 2, 0.04 - 2 * (1.0 / 60.0)},
	    {1.0f, 1.0, 4, 0.0},  // clamped to 0.1; the rest just above two frames is dropped
	    {8.0f, 0.1, 4, 0.0},  // 0.8 s: four frames, then the backlog goes
	    {0.5f, 1.0 / 60.0, 0, 0.5 / 60.0},
	    {2.0f, 1.0 / 60.0, 2, 0.0},
	};
	for(const auto &c : cases)
	{
		double acc = 0.0;
		int calls = 0;
		// For 0.04 s at speed 1 two frames run and about 0.0067 s stays in acc for the next call.
		const int32_t frames = RunAccumulated(acc, c.speed, c.dt, [&calls]() { ++calls; return 0; });
		EXPECT_EQ(c.frames, frames) << c.speed << " " << c.dt;
		EXPECT_EQ(c.frames, calls);
		EXPECT_NEAR(c.remainder, acc, 1e-12) << c.speed << " " << c.dt;
	}
}

TEST(RunControl, FailingFrameKeepsItsTime)
{
	double acc = 0.0;
	int calls = 0;
	// The second frame fails, so one is counted and only its 1/60 s is taken off.
	EXPECT_EQ(1, RunAccumulated(acc, 1.0f, 0.04, [&calls]() { return ++calls == 2 ? -1 : 0; }));
	EXPECT_NEAR(0.04 - 1.0 / 60.0, acc, 1e-12);
}

TEST(RunControl, SpeedAndUnusableElapsedTime)
{
	std::unique_ptr<QuorlanSession, void (*)(QuorlanSession *)> s(CreateSession({}), QuorlanSession::Destroy);
	struct
	{
		// Zero, negative and NaN speeds become 4; others are clamped to 0.1 through 8.
		float in, out;
	} speeds[] = {{0.0f, 4.0f}, {-1.0f, 4.0f}, {0.05f, 0.1f}, {20.0f, 8.0f}, {2.5f, 2.5f}, {std::nanf(""), 4.0f}};
	for(const auto &c : speeds)
	{
		QuorlanSession::SetSpeed(s.get(), c.in);
		EXPECT_FLOAT_EQ(c.out, s->speed) << c.in;
	}
	// A started flag without a machine: bad elapsed times return before touching anything.
	s->started = 1;
	s->timeAccumulator = 0.01;
	for(double dt : {0.0, -0.5, std::numeric_limits<double>::infinity(), std::nan("")})
	{
		EXPECT_EQ(0, QuorlanSession::RunFor(s.get(), dt));
		EXPECT_EQ(0.01, s->timeAccumulator);
	}
	s->started = 0;
	// An unstarted session runs no frames and reports 0, but a null one is an error.
	EXPECT_EQ(0, QuorlanSession::RunFor(s.get(), 0.05));
	EXPECT_EQ(-1, QuorlanSession::RunFor(nullptr, 0.05));
	EXPECT_EQ(-1, QuorlanSession::StepFrame(s.get()));
	EXPECT_EQ(-1, QuorlanSession::Reset(s.get(), 0));
}
