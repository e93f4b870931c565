// Run control: host time to machine frames, pause, speed and single-frame step.
#include <cmath>

#include "host/QuorlanSession.h"

namespace
{
constexpr double kFrameStep = 1.0 / 60.0;
constexpr double kMaxElapsed = 0.1;
constexpr int kMaxFramesPerCall = 4;
constexpr double kDropThreshold = 2.0 / 60.0;
} // namespace

int32_t QuorlanSession::RunFor(QuorlanSession *s, double seconds)
{
	if(nullptr == s)
	{
		return -1;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	if(s->ReportFailedStart())
	{
		return -1;
	}
	if(0 == s->started || 0 != s->paused || !std::isfinite(seconds) || !(seconds > 0.0))
	{
		return 0;
	}
	return RunAccumulated(s->timeAccumulator, s->speed, seconds, [s]() { return s->RunOneFrame(); });
}

int32_t RunAccumulatedImpl(double &acc, float speed, double seconds, int32_t (*runOne)(void *), void *ctx)
{
	acc += static_cast<double>(speed) * (seconds < kMaxElapsed ? seconds : kMaxElapsed);
	int32_t frames = 0;
	while(acc >= kFrameStep)
	{
		if(0 != runOne(ctx))
		{
			break;
		}
		acc -= kFrameStep;
		if(++frames >= kMaxFramesPerCall)
		{
			break;
		}
	}
	// Time the machine could not catch up with is dropped rather than run later in a burst.
	if(acc > kDropThreshold)
	{
		acc = 0.0;
	}
	return frames;
}

int32_t QuorlanSession::StepFrame(QuorlanSession *s)
{
	if(nullptr == s)
	{
		return -1;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	if(s->ReportFailedStart())
	{
		return -1;
	}
	return s->RunOneFrame();
}

void QuorlanSession::SetPaused(QuorlanSession *s, int32_t flag)
{
	if(nullptr == s)
	{
		return;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	s->paused = (0 != flag ? 1 : 0);
}

void QuorlanSession::SetSpeed(QuorlanSession *s, float factor)
{
	if(nullptr == s)
	{
		return;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	if(!(factor > 0.0f))
	{
		// Also catches NaN, which would otherwise poison the accumulator.
		s->speed = 4.0f;
	}
	else
	{
		s->speed = (factor > 8.0f ? 8.0f : (factor < 0.1f ? 0.1f : factor));
	}
}
