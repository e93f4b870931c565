// CD-ROM targets of the SCSI controller: READ SUB-CHANNEL, READ TOC, the play commands and the
// CD-DA wave that the session's mixer pulls every frame.
#include <algorithm>
#include <cstdio>

#include "foundation/util/FrameConsole.h"
#include "storage/TownsSCSI.h"
#include "vm/FMTownsCommon.h"

namespace
{
constexpr uint32_t kCddaRate = 44100;
// Two 16-bit channels. It must stay a power of two, because AddWaveForNumSamples builds a bit mask
// from it.
constexpr int64_t kStereoSampleBytes = 4;

CdMsf MsfFromBytes(const uint8_t *b)
{
	CdMsf m;
	m.min = b[0];
	m.sec = b[1];
	m.frm = b[2];
	return m;
}

// The play position reached after `bytes` of wave from `start`: whole frames only.
CdMsf PositionInWave(CdMsf start, int64_t bytes)
{
	return start + LbaToMsf((uint32_t)(bytes / CdRawSectorLength));
}

void PutMsf(std::vector<unsigned char> &d, size_t at, CdMsf m)
{
	d[at] = (unsigned char)m.min;
	d[at + 1] = (unsigned char)m.sec;
	d[at + 2] = (unsigned char)m.frm;
}

void PutBigEndian32(std::vector<unsigned char> &d, uint32_t v)
{
	d.push_back((unsigned char)(v >> 24));
	d.push_back((unsigned char)(v >> 16));
	d.push_back((unsigned char)(v >> 8));
	d.push_back((unsigned char)v);
}

// The range is symmetric, so a sum of -32768 comes out as -32767. Callers add in 32 bits first,
// since two 16-bit samples can exceed the 16-bit range before the clamp.
int16_t ClampSample(int32_t v)
{
	return (int16_t)(v < -32767 ? -32767 : (32767 < v ? 32767 : v));
}
} // namespace

// Disc addresses count the two-second lead-in, positions in the image do not. One carry is enough
// while the seconds are below 60: 0:59:10 becomes 1:01:10.
CdMsf TownsSCSI::AddTwoSeconds(CdMsf msf)
{
	msf.sec = (int16_t)(msf.sec + 2);
	if(60 <= msf.sec)
	{
		msf.sec = (int16_t)(msf.sec - 60);
		++msf.min;
	}
	return msf;
}

// Inverse of AddTwoSeconds, borrowing a minute when needed: 1:01:10 becomes 0:59:10.
CdMsf TownsSCSI::RemoveTwoSeconds(CdMsf msf)
{
	if(msf.sec < 2)
	{
		msf.sec = (int16_t)(msf.sec + 58);
		--msf.min;
	}
	else
	{
		msf.sec = (int16_t)(msf.sec - 2);
	}
	return msf;
}

void TownsSCSI::StartPlay(Target &t, CdMsf start, CdMsf end)
{
	t.cddaState = CdDaPlaying;
	// The pointer is a byte offset from cddaStart and must be reset before LoadCDDAWindow, which
	// reads the wave around it.
	t.cddaPlayPointer = 0;
	t.cddaStart = start;
	t.cddaEnd = end;
	LoadCDDAWindow(t);
}

void TownsSCSI::LoadCDDAWindow(Target &t)
{
	// cddaLength covers the whole range from start to end, while cddaWave holds just a window of
	// it that begins at cddaWaveOffset. The clamp to zero keeps a negative pointer from turning
	// into a huge unsigned offset.
	t.cddaLength = t.cdImage.AudioLength(t.cddaStart, t.cddaEnd);
	if(!t.cdImage.ReadAudioWindowHolding(t.cddaStart, t.cddaEnd, (uint64_t)std::max<int64_t>(0, t.cddaPlayPointer),
	                                     t.cddaWave, t.cddaWaveOffset))
	{
		ReportCDDAFailure(t);
	}
}

void TownsSCSI::ReportCDDAFailure(Target &t)
{
	// A range the image does not hold (or a target without a disc) is no file's fault.
	const std::string problem = (0 == t.cdImage.TrackCount() ? std::string() : t.cdImage.DataFileProblem());
	if(!problem.empty())
	{
		ReportTargetProblem(t, problem, "SCSI target " + std::to_string(TargetId(t)) + " CD-DA play failed: " + problem);
	}
}

void TownsSCSI::ExecutePlayCommand(void)
{
	Target &t = SelectedTarget();
	const uint8_t *c = state.commandBuffer;
	switch(c[0])
	{
	case CMD_PLAY_AUDIO_MSF:
		// Bytes 3 to 5 and 6 to 8 are disc addresses with the lead-in counted, so it is taken off
		// both ends.
		StartPlay(t, RemoveTwoSeconds(MsfFromBytes(c + 3)), RemoveTwoSeconds(MsfFromBytes(c + 6)));
		break;
	case CMD_PLAY_AUDIO10:
	{
		// Big-endian block address, already without the lead-in. The casts keep a high first byte
		// from being shifted into the sign bit of an int.
		const uint32_t lba = ((uint32_t)c[2] << 24) | ((uint32_t)c[3] << 16) | ((uint32_t)c[4] << 8) | c[5];
		const uint32_t length = ((uint32_t)c[7] << 8) | c[8];
		StartPlay(t, LbaToMsf(lba), LbaToMsf(lba + length));
		break;
	}
	default: // PAUSE/RESUME
		// Bit 0 set resumes, clear pauses. Only a paused play resumes and only a running one
		// pauses; in other states the command changes nothing and still ends good.
		if(0 != (c[8] & 1))
		{
			t.cddaState = (CdDaPaused == t.cddaState ? CdDaPlaying : t.cddaState);
		}
		else
		{
			t.cddaState = (CdDaPlaying == t.cddaState ? CdDaPaused : t.cddaState);
		}
		break;
	}
	state.senseKey = SENSEKEY_NO_SENSE;
	EndGood();
}

std::vector<unsigned char> TownsSCSI::SubChannelData(Target &t)
{
	std::vector<unsigned char> d(48, 0);
	d[2] = 0x00;
	// 44 bytes follow the four-byte header, which makes the 48 allocated above.
	d[3] = 0x2C;
	CdMsf pos;
	switch(t.cddaState)
	{
	case CdDaPlaying:
	case CdDaPaused:
		d[1] = (CdDaPlaying == t.cddaState ? 0x11 : 0x12);
		pos = PositionInWave(t.cddaStart, t.cddaPlayPointer);
		break;
	// The end is reported once as still playing, at the end position, and the state then drops to
	// stopped. The next query therefore answers 0x13, so this call is not a pure read.
	case CdDaEnded:
		d[1] = 0x11;
		pos = t.cddaEnd;
		t.cddaState = CdDaStopped;
		break;
	default:
		d[1] = 0x13;
		return d;
	}
	const CdTrackPosition where = t.cdImage.FindTrackAtMsf(pos);
	d[6] = (unsigned char)where.track;
	// The absolute address gets the lead-in back; the track-relative one never had it.
	PutMsf(d, 9, AddTwoSeconds(pos));
	PutMsf(d, 13, where.relative);
	return d;
}

bool TownsSCSI::TocData(const Target &t, std::vector<unsigned char> &d) const
{
	const uint8_t *c = state.commandBuffer;
	const uint32_t startTrack = c[6];
	const size_t allocLength = ((size_t)c[7] << 8) | c[8];
	const bool msfForm = (0 != (c[1] & 0x02));
	const uint32_t trackCount = t.cdImage.TrackCount();
	// 0xAA asks for the lead-out and is exempt from the track limit.
	if(0xAA != startTrack && trackCount < startTrack)
	{
		return false;
	}
	d = {0, 0, 0x01, (unsigned char)trackCount};
	if(0xAA == startTrack)
	{
		d.insert(d.end(), {0, 0, 0, 0});
		if(msfForm)
		{
			d.push_back(0);
			// 150 frames are the two-second lead-in at 75 frames a second.
			const CdMsf m = LbaToMsf(t.cdImage.SectorCount() + 150);
			d.insert(d.end(), {(unsigned char)m.min, (unsigned char)m.sec, (unsigned char)m.frm});
		}
		else
		{
			PutBigEndian32(d, t.cdImage.SectorCount());
		}
	}
	else
	{
		const auto &tracks = t.cdImage.TrackTable();
		// Start track 0 means from track 1. Each entry adds eight bytes, so the last may overshoot
		// the allocation: with 16 allowed, the size goes 4, 12, 20 and is cut to 16 below.
		for(uint32_t n = (0 == startTrack ? 1 : startTrack); n <= trackCount && d.size() < allocLength; ++n)
		{
			const CdTrack &track = tracks[n - 1];
			d.insert(d.end(), {0, (unsigned char)(CdTrackAudio == track.type ? 0x00 : 0x14), (unsigned char)n, 0});
			// The entry points past the pregap, to where the track's own content begins.
			const CdMsf at = track.start + track.preGap;
			if(msfForm)
			{
				const CdMsf m = AddTwoSeconds(at);
				d.insert(d.end(), {0, (unsigned char)m.min, (unsigned char)m.sec, (unsigned char)m.frm});
			}
			else
			{
				PutBigEndian32(d, (uint32_t)MsfToLba(at));
			}
		}
	}
	if(allocLength < d.size())
	{
		d.resize(allocLength);
	}
	d[0] = (unsigned char)(d.size() >> 8);
	d[1] = (unsigned char)d.size();
	return true;
}

bool TownsSCSI::AnyCDDAPlaying(void) const
{
	for(const auto &t : state.targets)
	{
		if(TARGET_CDROM == t.kind && CdDaPlaying == t.cddaState)
		{
			return true;
		}
	}
	return false;
}

// Adds to what the buffer already holds, so samples must contain 2 * numSamples initialised
// values. When a play ends partway, the rest of the buffer keeps its other sound.
void TownsSCSI::AddWaveForNumSamples(int16_t *samples, unsigned int numSamples, unsigned int rate)
{
	if(kCddaRate != rate)
	{
		for(auto &t : state.targets)
		{
			ConsolePrintf("TownsSCSI::AddWaveForNumSamples does not support other than %uHz\n", kCddaRate);
			t.cddaState = CdDaEnded;
		}
		return;
	}
	for(auto &t : state.targets)
	{
		// Whole stereo samples only: a wave of odd length is never read past its end.
		const int64_t length = (int64_t)t.cddaLength & ~(kStereoSampleBytes - 1);
		if(0 == t.cddaLength)
		{
			t.cddaState = CdDaEnded;
			continue;
		}
		for(unsigned int i = 0; i < numSamples && 0 <= t.cddaPlayPointer && t.cddaPlayPointer + kStereoSampleBytes <= length; ++i)
		{
			const uint64_t at = (uint64_t)t.cddaPlayPointer;
			// The window is refilled only when the next sample lies outside it. The second check
			// catches a read that succeeded but came back too short, before the pointer below is
			// formed.
			if(!CdWindowHoldsSample(t.cddaWaveOffset, t.cddaWave.size(), at) &&
			   (!t.cdImage.ReadAudioWindowHolding(t.cddaStart, t.cddaEnd, at, t.cddaWave, t.cddaWaveOffset) ||
			    !CdWindowHoldsSample(t.cddaWaveOffset, t.cddaWave.size(), at)))
			{
				// The image can no longer be read (or holds less than the range): the play ends there.
				ReportCDDAFailure(t);
				// Moving the pointer to the end makes the check after the loop mark the play as
				// ended.
				t.cddaPlayPointer = length;
				break;
			}
			const unsigned char *w = t.cddaWave.data() + (at - t.cddaWaveOffset);
			const int16_t left = (int16_t)(uint16_t)(w[0] | (w[1] << 8));
			const int16_t right = (int16_t)(uint16_t)(w[2] | (w[3] << 8));
			samples[2 * i] = ClampSample((int32_t)samples[2 * i] + left);
			samples[2 * i + 1] = ClampSample((int32_t)samples[2 * i + 1] + right);
			t.cddaPlayPointer += kStereoSampleBytes;
		}
		// Compared with the rounded length: a cddaLength of 10 gives 8, reached after two samples.
		// Against 10 the play would never end.
		if(length <= t.cddaPlayPointer)
		{
			t.cddaState = CdDaEnded;
		}
	}
}

// LoadDeviceState restores the range and pointer but clears the wave and its length. This must run
// before the next mix, which would take the zero length as the end of the play.
void TownsSCSI::ReloadCDDAWave(void)
{
	for(auto &t : state.targets)
	{
		if(TARGET_CDROM == t.kind && (CdDaPlaying == t.cddaState || CdDaPaused == t.cddaState))
		{
			LoadCDDAWindow(t);
		}
	}
}
