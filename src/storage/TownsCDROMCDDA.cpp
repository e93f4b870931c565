// CD-DA of the CD-ROM drive: the reader thread that reads a play range's first window while the
// guest runs, the play takeover, the later windows, the per-frame state update and mixing into
// the host audio.
#include <cmath>
#include <cstdio>

#include "foundation/util/FrameConsole.h"
#include "storage/TownsCDROM.h"
#include "vm/FMTownsCommon.h"

TownsCDROM::CDDAReader::~CDDAReader()
{
	Join();
}

uint32_t TownsCDROM::CDDAReader::State(void)
{
	std::lock_guard<std::mutex> lock(mutex);
	return state;
}

void TownsCDROM::CDDAReader::WaitWhileReading(void)
{
	std::unique_lock<std::mutex> lock(mutex);
	changed.wait(lock, [this] { return READING != state; });
}

void TownsCDROM::CDDAReader::Join(void)
{
	if (thread.joinable())
	{
		thread.join();
	}
	std::lock_guard<std::mutex> lock(mutex);
	state = IDLE;
}

void TownsCDROM::CDDAReader::ThreadMain(void)
{
	std::vector<unsigned char> read;
	uint64_t length = 0;
	bool ok = false;
	// Nothing may leave the thread: a read that throws (out of memory) fails the play.
	try
	{
		length = image->AudioLength(from, to);
		ok = image->ReadAudioWindow(from, to, 0, kCDDAWindowBytes, read);
	}
	catch (...)
	{
		read = std::vector<unsigned char>();
	}
	std::lock_guard<std::mutex> lock(mutex);
	wave = std::move(read);
	waveLength = (ok ? length : 0);
	failed = !ok;
	state = WAVE_READY;
	changed.notify_all();
}

// Parameters 0-2 and 3-5 in BCD, moved back by the two seconds of lead-in.
void TownsCDROM::PlayRange(CdMsf &from, CdMsf &to) const
{
	auto take = [this](int first) {
		CdMsf m;
		int32_t min = (int32_t)BcdToBinary(params[first]), sec = (int32_t)BcdToBinary(params[first + 1]) - 2;
		if (sec < 0)
		{
			sec += 60;
			--min;
		}
		m.min = (int16_t)min;
		m.sec = (int16_t)sec;
		m.frm = (int16_t)BcdToBinary(params[first + 2]);
		return m;
	};
	from = take(0);
	to = take(3);
}

void TownsCDROM::StartCDDAReader(void)
{
	CdMsf from, to;
	PlayRange(from, to);
	if (CDDAReader::IDLE != cddaReader.State())
	{
		cddaReader.Join();
	}
	cddaReader.image = &disc;
	cddaReader.from = from;
	cddaReader.to = to;
	{
		std::lock_guard<std::mutex> lock(cddaReader.mutex);
		cddaReader.state = CDDAReader::READING;
	}
	cddaReader.thread = std::thread(&CDDAReader::ThreadMain, &cddaReader);
}

void TownsCDROM::WaitForCDDAReader(void)
{
	if (CDDAReader::IDLE != cddaReader.State())
	{
		cddaReader.Join();
	}
}

void TownsCDROM::ReportCDDAFailure(void)
{
	// An ejected disc (its play dropped) or a range the disc does not hold is no file's fault.
	const std::string problem = (0 == disc.TrackCount() ? std::string() : disc.DataFileProblem());
	if (!problem.empty())
	{
		QueueReasonOnce(pendingErrors, reportedProblems, problem, "CD-DA play failed: " + problem, kMaxPendingErrors);
	}
}

bool TownsCDROM::TakeOverPlay(void)
{
	CdMsf from, to;
	PlayRange(from, to);
	cddaReader.Join();
	playingWave = std::move(cddaReader.wave);
	cddaReader.wave = std::vector<unsigned char>();
	waveOffset = 0;
	playLength = cddaReader.waveLength;
	playPosition = 0;
	cddaState = (cddaReader.failed ? CdDaStopped : CdDaPlaying);
	playStart = from;
	playEnd = to;
	repeat = (0x01 == params[6]);
	if (cddaReader.failed)
	{
		ReportCDDAFailure();
	}
	return !cddaReader.failed;
}

bool TownsCDROM::FetchCDDAWindow(void)
{
	if (!disc.ReadAudioWindowHolding(playStart, playEnd, playPosition, playingWave, waveOffset))
	{
		waveOffset = 0;
		ReportCDDAFailure();
		return false;
	}
	return true;
}

void TownsCDROM::UpdateCDDAState(int64_t townsTime)
{
	nextCDDAUpdateTime = townsTime + kCDDAUpdateInterval;
	if (CdDaEnded == cddaState)
	{
		cddaState = CdDaEndedReported;
	}
	else if (CdDaPlaying == cddaState && playLength <= playPosition)
	{
		cddaState = CdDaEnded;
	}
}

namespace
{
float CdDaGain(bool enabled, bool attenuated, bool unity, int level)
{
	if (!enabled)
	{
		return 0.0f;
	}
	if (attenuated)
	{
		return 0.025f;
	}
	if (63 == level || unity)
	{
		return 1.0f;
	}
	return (float)std::pow(10.0, (double)(level - 63) * 0.5 / 20.0);
}

int16_t Clamp(int32_t v)
{
	return (int16_t)(v < -32767 ? -32767 : (32767 < v ? 32767 : v));
}
}  // namespace

void TownsCDROM::AddWaveForNumSamples(int16_t *samples, unsigned int numSamples, unsigned int rate)
{
	if (44100 != rate)
	{
		ConsolePrintf("TownsCDROM::int AddWaveForNumSamples does not support other than %dHz\n", 44100);
		cddaState = CdDaEnded;
		return;
	}
	// Whole sample frames only, so that no read goes past the wave's end.
	const uint64_t length = playLength & ~(uint64_t)3;
	if (0 == length)
	{
		cddaState = CdDaEnded;
		return;
	}
	const FMTownsCommon &t = *townsPtr;
	const float gainL = CdDaGain(t.CdVolumeLeftEnabled(), t.CdVolumeLeftAttenuated(), t.CdVolumeLeftUnity(), t.CdVolumeLeftLevel());
	const float gainR = CdDaGain(t.CdVolumeRightEnabled(), t.CdVolumeRightAttenuated(), t.CdVolumeRightUnity(), t.CdVolumeRightLevel());
	// The wave holds the disc's little-endian bytes; the buffer holds the host's own int16 values.
	for (unsigned int i = 0; i < numSamples && playPosition < length; ++i)
	{
		if (!CdWindowHoldsSample(waveOffset, playingWave.size(), playPosition) &&
		    (!FetchCDDAWindow() || !CdWindowHoldsSample(waveOffset, playingWave.size(), playPosition)))
		{
			// The image can no longer be read (or holds less than the range): the play ends there.
			cddaState = CdDaEnded;
			return;
		}
		const unsigned char *wave = playingWave.data() + (playPosition - waveOffset);
		int16_t *s = samples + 2 * i;
		const int16_t waveL = (int16_t)(wave[0] | (wave[1] << 8));
		const int16_t waveR = (int16_t)(wave[2] | (wave[3] << 8));
		s[0] = Clamp(s[0] + (int32_t)((float)waveL * gainL));
		s[1] = Clamp(s[1] + (int32_t)((float)waveR * gainR));
		playPosition += 4;
		if (repeat && length <= playPosition)
		{
			playPosition = 0;
		}
	}
	if (!repeat && length <= playPosition)
	{
		cddaState = CdDaEnded;
	}
}

// A load empties the wave; one that a refused load put back is kept.
void TownsCDROM::ReloadCDDAWave(void)
{
	if ((CdDaPlaying == cddaState || CdDaPaused == cddaState) && playingWave.empty())
	{
		// A window that cannot be read is tried again by the mix, which then ends the play.
		playLength = disc.AudioLength(playStart, playEnd);
		(void)FetchCDDAWindow();
	}
}
