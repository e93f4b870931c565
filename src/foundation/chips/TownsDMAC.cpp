/*
 * Emulates a four-channel DMA controller that moves bytes between devices and guest memory. The
 * guest programs one selected channel at a time through the I/O ports. A device then asks for its
 * channel with GetUnmaskedChannel and hands the result, which may be null, to a transfer method.
 * The channel advances its own address and count, so a long transfer can be made in several calls.
 * Reaching the end of the count raises a flag that the guest collects from the status port.
 */
#include "foundation/chips/TownsDMAC.h"

#include <algorithm>

#include "foundation/memory/MemoryAccess.h"
#include "vm/FMTownsCommon.h"

namespace
{
// Byte 0 is the lowest: putting 0xAB into byte 1 of 0x12345678 gives 0x1234AB78.
inline uint32_t ReplaceByte(uint32_t value, unsigned int byteIndex, unsigned int data)
{
	const unsigned int shift = byteIndex * 8;
	return (value & ~(0xFFu << shift)) | ((data & 0xFFu) << shift);
}
inline unsigned int ByteOf(uint32_t value, unsigned int byteIndex) { return (value >> (byteIndex * 8)) & 0xFF; }
} // namespace

////////////////////////////////////////////////////////////

void TownsDMAC::Channel::Clear(void)
{
	// transferUnit is not reset here, so it keeps its value through Reset; the constructor gives
	// it its first one.
	baseCount = 0;
	currentCount = 0;
	baseAddr = 0;
	currentAddr = 0;
	modeCtrl = 0;
	terminalCount = false;
}

// The count register holds the number of transfers less one, so the transfer made at count 0 is
// the last. That step returns true and wraps the count to 0xFFFFFFFF.
bool TownsDMAC::Channel::CountDown(void)
{
	const bool wasZero = (0 == currentCount);
	--currentCount;
	return wasZero;
}

void TownsDMAC::Channel::AfterTransfer(bool terminalReached)
{
	if(terminalReached)
	{
		terminalCount = true;
	}
	// This value occurs only after CountDown has wrapped. An auto-initialising channel is then
	// ready for the next block at its base values; another keeps the wrapped count.
	if(0xFFFFFFFF == currentCount && IsAutoInitialize())
	{
		currentAddr = baseAddr;
		currentCount = baseCount;
	}
}

// Stops at the end of the count or of the data, whichever comes first, and returns the bytes
// moved. With count 3, two-byte units and 100 bytes offered, it moves 4 units, returns 8 and sets
// the terminal count. A last odd byte in two-byte mode is not moved.
unsigned int TownsDMAC::Channel::WriteMemory(MemoryMap &mem, size_t len, const unsigned char *data)
{
	if(1 != transferUnit && 2 != transferUnit)
	{
		return 0;
	}
	// Brings a count that wrapped to 0xFFFFFFFF back to the register's 16 bits, where it stands
	// for 65536 transfers.
	currentCount &= 0xFFFF;
	size_t moved = 0;
	bool terminalReached = false;
	if(nullptr == data || len < transferUnit)
	{
		return 0;
	}
	while(!terminalReached && transferUnit <= len - moved)
	{
		for(unsigned int b = 0; b < transferUnit; ++b)
		{
			// The memory device is looked up again for each byte, so a transfer may run across the
			// border between two devices.
			mem.At(currentAddr)->DMAStoreByte(currentAddr, data[moved]);
			++currentAddr;
			++moved;
		}
		terminalReached = CountDown();
	}
	AfterTransfer(terminalReached);
	return static_cast<unsigned int>(moved);
}

unsigned int TownsDMAC::Channel::WriteMemory(FMTownsCommon *townsPtr, size_t len, const unsigned char *data)
{
	return nullptr == townsPtr ? 0 : WriteMemory(townsPtr->memMap, len, data);
}

std::vector<unsigned char> TownsDMAC::Channel::ReadMemory(FMTownsCommon *townsPtr, size_t len)
{
	return nullptr == townsPtr ? std::vector<unsigned char>() : ReadMemory(townsPtr->memMap, len);
}

// Mirror of WriteMemory. With count 0x1FF, one-byte units and 2048 bytes wanted, it returns 512
// bytes.
std::vector<unsigned char> TownsDMAC::Channel::ReadMemory(MemoryMap &mem, size_t len)
{
	std::vector<unsigned char> data;
	if(1 != transferUnit && 2 != transferUnit)
	{
		return data;
	}
	// The mask also keeps currentCount + 1 below from overflowing to zero after a wrap; its
	// largest value is 0x10000.
	currentCount &= 0xFFFF;
	if(len < transferUnit)
	{
		return data;
	}
	// The count caps the transfer, so no more than this can ever be moved.
	data.resize(std::min<size_t>(len, static_cast<size_t>(currentCount + 1) * transferUnit), 0);
	size_t moved = 0;
	bool terminalReached = false;
	while(!terminalReached && transferUnit <= data.size() - moved)
	{
		for(unsigned int b = 0; b < transferUnit; ++b)
		{
			data[moved] = static_cast<unsigned char>(mem.At(currentAddr)->DMAFetchByte(currentAddr));
			++currentAddr;
			++moved;
		}
		terminalReached = CountDown();
	}
	AfterTransfer(terminalReached);
	// Drops the byte that makes no full unit: 5 bytes wanted in two-byte units return 4.
	data.resize(moved);
	return data;
}

////////////////////////////////////////////////////////////

TownsDMAC::TownsDMAC(FMTownsCommon *townsPtr) : Device(townsPtr), DebugBreakSource(townsPtr), townsPtr(townsPtr)
{
	if(nullptr != townsPtr)
	{
		memMap = &townsPtr->memMap;
	}
	for(auto &c : ch)
	{
		c.transferUnit = 1;
	}
	// Set here and not in Reset, so the user's break switch survives a reset by the guest.
	breakOnRequest = false;
	Reset();
}

void TownsDMAC::Reset(void)
{
	for(auto &c : ch)
	{
		c.Clear();
	}
	busWidth = 16;
	baseOnly = true;
	selectedCh = 0;
	deviceControlLow = 0;
	deviceControlHigh = 0;
	reserved[0] = 0;
	reserved[1] = 0;
	request = 0;
	// All four channels start masked, so no device gets one until the guest opens it.
	mask = 0x0F;
}

void TownsDMAC::OnPowerOn(void) { Reset(); }
void TownsDMAC::ResetDevice(void) { Reset(); }

// Count and address writes go to the selected channel, so IO_CHANNEL must be written first. With
// baseOnly set they change just the base registers; otherwise they set current and base together.
void TownsDMAC::WriteIOByte(unsigned int ioport, unsigned int data)
{
	data &= 0xFF;
	auto &c = ch[selectedCh & 3];
	switch(ioport)
	{
	case IO_INITIALIZE:
		if(0 != (data & 1))
		{
			Reset();
		}
		// Has to follow Reset, which would put the width back to 16.
		busWidth = (0 != (data & 2) ? 16 : 8);
		break;
	case IO_CHANNEL:
		baseOnly = (0 != (data & 4));
		selectedCh = data & 3;
		break;
	case IO_COUNT_LOW:
	case IO_COUNT_HIGH:
		if(baseOnly)
		{
			c.baseCount = ReplaceByte(c.baseCount, ioport - IO_COUNT_LOW, data);
		}
		else
		{
			// Cuts off a wrapped count's upper half before the byte goes in: 0xFFFFFFFF becomes
			// 0xFF34 after a low byte of 0x34, then 0x1234 after a high byte of 0x12.
			// Reprogramming also withdraws the old terminal count.
			c.currentCount = ReplaceByte(c.currentCount & 0xFFFF, ioport - IO_COUNT_LOW, data);
			c.baseCount = c.currentCount;
			c.terminalCount = false;
		}
		break;
	case IO_ADDRESS_LOWEST:
	case IO_ADDRESS_MIDLOW:
	case IO_ADDRESS_MIDHIGH:
	case IO_ADDRESS_HIGHEST:
		if(baseOnly)
		{
			c.baseAddr = ReplaceByte(c.baseAddr, ioport - IO_ADDRESS_LOWEST, data);
		}
		else
		{
			c.currentAddr = ReplaceByte(c.currentAddr, ioport - IO_ADDRESS_LOWEST, data);
			c.baseAddr = c.currentAddr;
		}
		break;
	case IO_DEVICE_CONTROL_LOW:
		deviceControlLow = static_cast<uint8_t>(data & 0x08);
		break;
	case IO_DEVICE_CONTROL_HIGH:
		deviceControlHigh = static_cast<uint8_t>(data);
		break;
	case IO_MODE_CONTROL:
		if(0 != (data & MODE_ADDRESS_DECREMENT))
		{
			// Transfers keep incrementing; the break only tells the user.
			Break("DMAC: ADIR bit not supported.");
		}
		c.modeCtrl = static_cast<uint8_t>(data);
		c.transferUnit = (0 != (data & MODE_WORD) ? 2 : 1);
		break;
	case IO_REQUEST:
		// The value is only stored; no transfer starts here, as the devices themselves call the
		// transfer methods.
		request = static_cast<uint8_t>(data);
		if(breakOnRequest)
		{
			Break("DMAC Received a Request");
		}
		break;
	case IO_MASK:
		mask = static_cast<uint8_t>(data);
		break;
	default: // status, temporary registers and unknown ports
		break;
	}
}

unsigned int TownsDMAC::ReadIOByte(unsigned int ioport)
{
	auto &c = ch[selectedCh & 3];
	switch(ioport)
	{
	case IO_CHANNEL:
		// The layout differs from the one written: the channel comes back as one bit of four and
		// baseOnly as bit 4. Channel 2 with baseOnly set reads as 0x14.
		return (baseOnly ? 0x10u : 0u) | (1u << (selectedCh & 3));
	case IO_COUNT_LOW:
	case IO_COUNT_HIGH:
		return ByteOf(baseOnly ? c.baseCount : c.currentCount, ioport - IO_COUNT_LOW);
	case IO_ADDRESS_LOWEST:
	case IO_ADDRESS_MIDLOW:
	case IO_ADDRESS_MIDHIGH:
	case IO_ADDRESS_HIGHEST:
		return ByteOf(baseOnly ? c.baseAddr : c.currentAddr, ioport - IO_ADDRESS_LOWEST);
	case IO_DEVICE_CONTROL_LOW:
		return deviceControlLow;
	case IO_DEVICE_CONTROL_HIGH:
		return deviceControlHigh & 0x03;
	case IO_MODE_CONTROL:
		return c.modeCtrl & 0xFD;
	// Reading has a side effect: the terminal count flags of all four channels are cleared, so a
	// second read returns 0 until another transfer ends.
	case IO_STATUS:
	{
		unsigned int status = 0;
		for(unsigned int i = 0; i < NUM_CHANNELS; ++i)
		{
			if(ch[i].terminalCount)
			{
				status |= (1u << i);
			}
			ch[i].terminalCount = false;
		}
		return status;
	}
	case IO_MASK:
		return mask;
	default: // initialise, temporary registers, request and unknown ports
		return 0xFF;
	}
}

// Returns null for a masked channel, which the transfer methods accept and answer with no data
// moved. With mask 0x0E only channel 0 is available. The pointer refers to the controller's own
// channel, so transfers update the registers the guest reads.
TownsDMAC::Channel *TownsDMAC::GetUnmaskedChannel(unsigned int chNum)
{
	chNum &= 3;
	if(0 != (mask & (1u << chNum)))
	{
		return nullptr;
	}
	return &ch[chNum];
}

void TownsDMAC::SetTerminalCount(unsigned int chNum) { ch[chNum & 3].terminalCount = true; }

unsigned int TownsDMAC::TransferToMemory(Channel *chPtr, const std::vector<unsigned char> &data)
{
	return TransferBufferToMemory(chPtr, data.size(), data.data());
}

// Returning 0 covers a masked channel and a controller built without a machine; the caller sees
// from the count how much of its data was taken.
unsigned int TownsDMAC::TransferBufferToMemory(Channel *chPtr, size_t len, const unsigned char *data)
{
	if(nullptr == chPtr || nullptr == memMap)
	{
		return 0;
	}
	return chPtr->WriteMemory(*memMap, len, data);
}

std::vector<unsigned char> TownsDMAC::TransferFromMemory(Channel *chPtr, size_t len)
{
	if(nullptr == chPtr || nullptr == memMap)
	{
		return {};
	}
	return chPtr->ReadMemory(*memMap, len);
}

// The order and widths here must match LoadDeviceState exactly. transferUnit is left out because
// it follows from modeCtrl, and breakOnRequest because it is the user's setting.
void TownsDMAC::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	AppendUint32(data, busWidth);
	AppendBool(data, baseOnly);
	AppendUint32(data, selectedCh);
	AppendUint16(data, deviceControlLow);
	AppendUint16(data, deviceControlHigh);
	AppendUint16(data, reserved[0]);
	AppendUint16(data, reserved[1]);
	AppendUint16(data, request);
	AppendUint16(data, mask);
	for(auto &c : ch)
	{
		AppendUint32(data, c.baseCount);
		AppendUint32(data, c.currentCount);
		AppendUint32(data, c.baseAddr);
		AppendUint32(data, c.currentAddr);
		AppendUint16(data, c.modeCtrl);
		AppendBool(data, c.terminalCount);
	}
}

// Reads everything into local values and copies them over only if the data was complete, so a
// failed load leaves the running controller unchanged.
bool TownsDMAC::LoadDeviceState(StateCursor &data, std::string, uint32_t)
{
	const auto loadedBusWidth = TakeUint32(data);
	const auto loadedBaseOnly = TakeBool(data);
	// The channel number only ever holds the port's two bits.
	const auto loadedSelectedCh = TakeUint32(data) & 3;
	const auto loadedDeviceControlLow = static_cast<uint8_t>(TakeUint16(data));
	const auto loadedDeviceControlHigh = static_cast<uint8_t>(TakeUint16(data));
	const auto loadedReserved0 = static_cast<uint8_t>(TakeUint16(data));
	const auto loadedReserved1 = static_cast<uint8_t>(TakeUint16(data));
	const auto loadedRequest = static_cast<uint8_t>(TakeUint16(data));
	const auto loadedMask = static_cast<uint8_t>(TakeUint16(data));
	Channel loadedCh[NUM_CHANNELS];
	for(auto &c : loadedCh)
	{
		c.baseCount = TakeUint32(data);
		c.currentCount = TakeUint32(data);
		c.baseAddr = TakeUint32(data);
		c.currentAddr = TakeUint32(data);
		c.modeCtrl = static_cast<uint8_t>(TakeUint16(data));
		c.terminalCount = TakeBool(data);
		// Works out the unit from the mode just as a write to IO_MODE_CONTROL does; the transfers
		// refuse to run with any value but 1 or 2.
		c.transferUnit = (0 != (c.modeCtrl & MODE_WORD) ? 2 : 1);
	}
	if(!data.Ok())
	{
		return false;
	}
	busWidth = loadedBusWidth;
	baseOnly = loadedBaseOnly;
	selectedCh = loadedSelectedCh;
	deviceControlLow = loadedDeviceControlLow;
	deviceControlHigh = loadedDeviceControlHigh;
	reserved[0] = loadedReserved0;
	reserved[1] = loadedReserved1;
	request = loadedRequest;
	mask = loadedMask;
	for(int i = 0; i < NUM_CHANNELS; ++i)
	{
		ch[i] = loadedCh[i];
	}
	return true;
}
