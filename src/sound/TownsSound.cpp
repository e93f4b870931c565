/*
 * Connects the guest's sound ports to the FM chip, the PCM chip and a sampling input. Register
 * writes go to a chip first and are then passed to the VGM recorder, which ignores them unless
 * recording is enabled and opens its log on the first write that counts. Reads return status, or a
 * sample taken from samplingWave at the guest's sampling rate. UpdateTimersAndIRQ runs the FM
 * timers and merges both chips' interrupt causes into one line. Loading a state works on copies
 * and swaps them in at the end.
 */
#include "sound/TownsSound.h"

#include <algorithm>
#include <cstdio>

#include "foundation/util/FrameConsole.h"
#include "vm/FMTownsCommon.h"

// Counts sample periods, not single values: 4000 bytes of 16-bit stereo give 1000. A wave with no
// format set counts as empty, which also avoids dividing by zero.
uint64_t SamplingWave::NumSamples(void) const
{
	if(0 == bitsPerSample)
	{
		return 0;
	}
	return static_cast<uint64_t>(byteSize) * 8 / bitsPerSample / NumChannels();
}

// Returns a value centred on 0, or 0 for a missing channel, a position past the end or a depth
// other than 8 or 16 bits.
int32_t SamplingWave::GetSample(unsigned int channel, uint64_t index) const
{
	if(NumChannels() <= channel)
	{
		return 0;
	}
	// The declared size may exceed the data really held, so the smaller one bounds the reads.
	const uint64_t size = std::min<uint64_t>(byteSize, bytes.size());
	const unsigned int s = (1 == stereo ? 1 : 0);
	if(16 == bitsPerSample)
	{
		const uint64_t at = (index << s) * 2 + channel * 2;
		// Demands the whole frame, so a cut-off stereo frame is silent on both sides. Stereo index
		// 10, channel 1 sits at byte 20 * 2 + 2 = 42 and needs 44 bytes. The size < 2 test comes
		// first because size - 2 is unsigned.
		if(size < 2 || size - 2 < at || size < ((index << s) + NumChannels()) * 2)
		{
			return 0;
		}
		const unsigned int word = bytes[at] | (bytes[at + 1] << 8);
		return (1 == isSigned ? static_cast<int16_t>(word) : static_cast<int32_t>(word) - 0x8000);
	}
	if(8 == bitsPerSample)
	{
		const uint64_t at = (index << s) + channel;
		if(size <= at || size < (index << s) + NumChannels())
		{
			return 0;
		}
		const int32_t v = (1 == isSigned ? static_cast<int8_t>(bytes[at]) : static_cast<int32_t>(bytes[at]) - 0x80);
		// Scales 127 to 32767. A signed -128 gives -33025, which no longer fits 16 bits, so
		// callers must keep the result in 32 bits.
		return v * 32767 / 127;
	}
	return 0;
}

TownsSound::TownsSound(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
	// With deferred at 0, PCM register writes take effect inside the port write itself.
	ym2612.deferred = 1;
	rf5c68.deferred = 0;
}

void TownsSound::OnPowerOn(void)
{
	ym2612.PowerOn();
	rf5c68.Clear();
	// Both chips and the output stay silent until the guest opens 4D5h and 4ECh.
	mute = 0;
	audio = 0;
	addrLatch[0] = addrLatch[1] = 0;
}

void TownsSound::ResetDevice(void)
{
	// A reset is as thorough as power-on: the PCM wave RAM is filled with loop markers again.
	OnPowerOn();
}

unsigned int TownsSound::YM2612Status(void) const
{
	// Bit 0 is timer A and bit 1 timer B; bits 2 to 6 read as 1.
	return 0x7C | (ym2612.TimerBUp() << 1) | ym2612.TimerAUp();
}

void TownsSound::WriteIOByte(unsigned int ioport, unsigned int data)
{
	data &= 0xFF;
	const uint64_t now = static_cast<uint64_t>(townsPtr->townsTime);
	switch(ioport)
	{
	case IO_MUTE:
		mute = data & 3;
		break;
	case IO_STATUS_ADDRESS0:
		// The latch holds its value, so repeated data writes go to the same register until a new
		// address is written.
		addrLatch[0] = data;
		break;
	case IO_DATA0:
		ym2612.WriteRegister(0, addrLatch[0], data, now);
		RecordYM2612Write(0, addrLatch[0], data);
		break;
	case IO_ADDRESS1:
		addrLatch[1] = data;
		break;
	case IO_DATA1:
		// The second bank is 3 in the chip's call but part 1 in the recorder's.
		ym2612.WriteRegister(3, addrLatch[1], data, now);
		RecordYM2612Write(1, addrLatch[1], data);
		break;
	case IO_SAMPLING_FLAGS:
		nextSamplingTime = now + (samplingRate <= 10000000 ? 10000000 / samplingRate : 0);
		break;
	case IO_PCM_INT_MASK:
		rf5c68.SetIRQMask(data);
		break;
	case IO_AUDIO:
		audio = data;
		break;
	default:
		if(IO_PCM_FIRST <= ioport && ioport <= IO_PCM_LAST)
		{
			rf5c68.WriteRegister(ioport - IO_PCM_FIRST, data, now);
			RecordRF5C68Write(ioport - IO_PCM_FIRST, data);
		}
		break;
	}
}

unsigned int TownsSound::ReadIOByte(unsigned int ioport)
{
	switch(ioport)
	{
	case IO_MUTE:
		return mute;
	case IO_STATUS_ADDRESS0:
	case IO_ADDRESS1:
		return YM2612Status();
	case IO_SAMPLING_DATA:
		// This read has side effects: it moves through the wave and sets the time of the next
		// sample.
		return ReadSamplingData();
	case IO_SAMPLING_FLAGS:
		return (static_cast<uint64_t>(townsPtr->townsTime) >= nextSamplingTime ? 1 : 0);
	case IO_INT_REASON:
		return (0 != ym2612.TimerAUp() || 0 != ym2612.TimerBUp() ? INT_REASON_TIMER : 0) | (0 != rf5c68.IRQBank ? INT_REASON_PCM : 0);
	case IO_PCM_INT_MASK:
		return rf5c68.IRQBankMask;
	case IO_PCM_INT:
	{
		// Reading acknowledges all bank interrupts at once, so the value is copied before it is
		// cleared. The interrupt line follows at the next UpdateTimersAndIRQ.
		const unsigned int status = rf5c68.IRQBank;
		rf5c68.IRQBank = 0;
		return status;
	}
	case IO_AUDIO:
		return audio;
	default:
		return 0xFF;
	}
}

unsigned int TownsSound::ReadSamplingData(void)
{
	// Without a wave, or past its end, the loopback level alone is sampled.
	int32_t level = loopbackLevel;
	const unsigned int channels = samplingWave.NumChannels();
	if(samplingIndex < samplingWave.NumSamples() && 0 < channels)
	{
		int32_t sum = 0;
		for(unsigned int c = 0; c < channels; ++c)
		{
			sum += samplingWave.GetSample(c, samplingIndex);
		}
		level = sum / static_cast<int32_t>(channels) + loopbackLevel;
		// Steps through the wave by the ratio of the two rates: a 44100 Hz wave read at 19200 Hz
		// moves two samples and carries 5700 over. The test for a nonzero rate keeps the loop from
		// running forever.
		samplingAccumulator += samplingWave.SampleRate();
		while(0 < samplingRate && samplingRate <= samplingAccumulator)
		{
			samplingAccumulator -= samplingRate;
			++samplingIndex;
		}
	}
	// Offset binary 2-254 around 128.
	const int32_t v = level * samplingGain * 126;
	// At a gain of 1, level 16384 gives 16384 * 126 / 32768 = 63 and so byte 191. Division
	// truncates toward zero, so anything from -4161535 up yields at least -126; lower values are
	// pinned to 2.
	const unsigned int byte = (v < -4161535 ? 2 : static_cast<unsigned int>(128 + std::min(v / 32768, 126)));

	const uint64_t now = static_cast<uint64_t>(townsPtr->townsTime);
	const uint64_t step = (samplingRate <= 1000000000 && 0 < samplingRate ? 1000000000 / samplingRate : 0);
	// Counting from the previous due time keeps the pace even when the guest reads slightly late;
	// if it has fallen more than a period behind, the schedule restarts from now.
	nextSamplingTime += step;
	if(nextSamplingTime < now)
	{
		nextSamplingTime = now + step;
	}
	return byte;
}

void TownsSound::UpdateTimersAndIRQ(int64_t townsTime)
{
	// Timers run first so that one expiring now raises the line in the same call.
	ym2612.RunTimers(static_cast<uint64_t>(townsTime));
	townsPtr->pic.SetIRQLine(SOUND_IRQ, 0 != ym2612.TimerAUp() || 0 != ym2612.TimerBUp() || 0 != rf5c68.IRQBank);
}

// Opens the log on the first recorded write. Clear has to precede the texts and dumps, and the
// dumps give a player both chips' present state, since earlier register writes are not in the log.
void TownsSound::BeginRecordingIfDue(void)
{
	if(vgmRecorder.started)
	{
		return;
	}
	const uint64_t now = static_cast<uint64_t>(townsPtr->townsTime);
	vgmRecorder.Clear();
	vgmRecorder.texts[VGMRecorder::TEXT_SYSTEM] = "FM Towns";
	vgmRecorder.texts[VGMRecorder::TEXT_NOTES] = "Recorded using FM TOWNS Emulator Quorlan.";
	vgmRecorder.started = true;
	vgmRecorder.DumpYM2612State(now, ym2612);
	vgmRecorder.DumpRF5C68State(now, rf5c68);
	ConsolePrintf("VGM Recording Started.\n");
}

void TownsSound::RecordYM2612Write(unsigned int part, unsigned int reg, unsigned int value)
{
	if(0 == vgmEnabled)
	{
		return;
	}
	// A timer write alone does not start a recording.
	if(!vgmRecorder.started && 0x24 <= reg && reg <= 0x27)
	{
		return;
	}
	// Once a recording is running, timer writes are logged like the others.
	BeginRecordingIfDue();
	// Registers below 30h are global whichever bank wrote them, but players obey them only as
	// part-0 writes.
	const uint8_t kind = static_cast<uint8_t>(reg < 0x30 ? static_cast<unsigned int>(VGMRecorder::KIND_YM2612_PART0) : part);
	// A write to 28h through the second bank is logged as part 0, while one to 30h or above keeps
	// its part.
	vgmRecorder.AddRegisterWrite(static_cast<uint64_t>(townsPtr->townsTime), kind, static_cast<int32_t>(reg), static_cast<uint8_t>(value));
}

void TownsSound::RecordRF5C68Write(unsigned int reg, unsigned int value)
{
	if(0 == vgmEnabled)
	{
		return;
	}
	// Unlike the FM side, any PCM register write can start the recording.
	BeginRecordingIfDue();
	vgmRecorder.AddRegisterWrite(static_cast<uint64_t>(townsPtr->townsTime), VGMRecorder::KIND_RF5C68_REG, static_cast<int32_t>(reg),
	                             static_cast<uint8_t>(value));
}

// Arms the recorder without starting it, so the wait before the first note is left out. Calling it
// during a recording makes the next qualifying write clear the log and begin again.
void TownsSound::StartVGMRecording(void)
{
	vgmEnabled = 1;
	vgmRecorder.started = false;
}

void TownsSound::StopVGMRecording(void)
{
	vgmEnabled = 0;
	// An end time is set only if something was recorded. The log itself stays until the next
	// recording clears it.
	if(vgmRecorder.started)
	{
		vgmRecorder.endTime = static_cast<uint64_t>(townsPtr->townsTime);
	}
	vgmRecorder.started = false;
}

void TownsSound::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	AppendUint32(data, mute);
	AppendUint32(data, audio);
	AppendUint32(data, addrLatch[0]);
	AppendUint32(data, addrLatch[1]);
	ym2612.SaveState(data);
	// The record holds the PCM chip as it is once every queued write has landed.
	RF5C68 applied(rf5c68);
	applied.FlushQueuedWrites();
	applied.SaveState(data);
}

bool TownsSound::LoadDeviceState(StateCursor &data, std::string, uint32_t version)
{
	const uint32_t loadedMute = TakeUint32(data);
	// Records before version 2 have no audio word; reading one would shift the fields after it, so
	// output is taken as on.
	const uint32_t loadedAudio = (2 <= version ? TakeUint32(data) : static_cast<uint32_t>(AUDIO_OUTPUT_ON));
	const uint32_t loadedAddr0 = TakeUint32(data);
	const uint32_t loadedAddr1 = TakeUint32(data);
	// The latched addresses index the chip's 256-byte register copies.
	if(!data.Ok() || 0xFF < loadedAddr0 || 0xFF < loadedAddr1)
	{
		return false;
	}
	// Both chips load into copies so that a record refused halfway changes nothing.
	YM2612 fm(ym2612);
	RF5C68 pcm(rf5c68);
	// The order matches SaveDeviceState: the FM record comes first, and the PCM record starts
	// where it ends.
	if(!fm.LoadState(data, version) || !pcm.LoadState(data))
	{
		return false;
	}
	ym2612 = std::move(fm);
	rf5c68 = std::move(pcm);
	mute = loadedMute;
	audio = loadedAudio;
	addrLatch[0] = loadedAddr0;
	addrLatch[1] = loadedAddr1;
	// A time of 0 makes the sampling port report ready at once, and the next sample read restarts
	// the pace from the current time.
	nextSamplingTime = 0;
	return true;
}
