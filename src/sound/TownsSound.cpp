#include "sound/TownsSound.h"

#include "vm/FMTownsCommon.h"

TownsSound::TownsSound(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
	ym2612.deferred = 1;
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
	OnPowerOn();
}

unsigned int TownsSound::YM2612Status(void) const
{
	return 0x7C | (ym2612.TimerBUp() << 1) | ym2612.TimerAUp();
}

void TownsSound::WriteIOByte(unsigned int ioport, unsigned int data)
{
	data &= 0xFF;
	switch(ioport)
	{
	case IO_MUTE:
		mute = data & 3;
		break;
	case IO_STATUS_ADDRESS0:
		addrLatch[0] = data;
		break;
	case IO_DATA0:
		ym2612.WriteRegister(0, addrLatch[0], data, static_cast<uint64_t>(townsPtr->townsTime));
		RecordYM2612Write(0, addrLatch[0], data);
		break;
	case IO_ADDRESS1:
		addrLatch[1] = data;
		break;
	case IO_DATA1:
		ym2612.WriteRegister(3, addrLatch[1], data, static_cast<uint64_t>(townsPtr->townsTime));
		RecordYM2612Write(1, addrLatch[1], data);
		break;
	case IO_AUDIO:
		audio = data;
		break;
	default:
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
	case IO_INT_REASON:
		return (0 != ym2612.TimerAUp() || 0 != ym2612.TimerBUp() ? 1 : 0);
	case IO_AUDIO:
		return audio;
	default:
		return 0xFF;
	}
}

void TownsSound::UpdateTimersAndIRQ(int64_t townsTime)
{
	ym2612.RunTimers(static_cast<uint64_t>(townsTime));
	townsPtr->pic.SetIRQLine(SOUND_IRQ, 0 != ym2612.TimerAUp() || 0 != ym2612.TimerBUp());
}

void TownsSound::RecordYM2612Write(unsigned int, unsigned int, unsigned int)
{
	if(0 == vgmEnabled)
	{
		return;
	}
}

void TownsSound::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	AppendUint32(data, mute);
	AppendUint32(data, audio);
	AppendUint32(data, addrLatch[0]);
	AppendUint32(data, addrLatch[1]);
	ym2612.SaveState(data);
}

bool TownsSound::LoadDeviceState(StateCursor &data, std::string, uint32_t version)
{
	const uint32_t loadedMute = TakeUint32(data);
	const uint32_t loadedAudio = (2 <= version ? TakeUint32(data) : static_cast<uint32_t>(AUDIO_OUTPUT_ON));
	const uint32_t loadedAddr0 = TakeUint32(data);
	const uint32_t loadedAddr1 = TakeUint32(data);
	// The latched addresses index the chip's 256-byte register copies.
	if(!data.Ok() || 0xFF < loadedAddr0 || 0xFF < loadedAddr1 || !ym2612.LoadState(data, version))
	{
		return false;
	}
	mute = loadedMute;
	audio = loadedAudio;
	addrLatch[0] = loadedAddr0;
	addrLatch[1] = loadedAddr1;
	return true;
}
