/*
 * Provides the default behaviour of an emulated device, its saved state record, and the machine's
 * chain of scheduled devices. Wide port accesses are split into byte accesses, so a device that
 * overrides only the byte handlers also answers words and dwords. SaveState and LoadState handle a
 * common header and leave the rest of the record to the device's own hooks. The chain is linked by
 * indexes into allDevices with entry 0 as its head, so NumberDevices has to run before
 * ScheduleDevice can link a device.
 */
#include "foundation/device/Device.h"
#include "foundation/util/FrameConsole.h"

#include <cstring>

Device::Device(VMBase *vmPtr)
    : vmPtr(vmPtr), noScheduleTime(-1), deviceIndex(-1), prevScheduledIndex(-1), nextScheduledIndex(-1),
      commonStateWord(0), scheduleTime(-1), nameFieldWidth(32)
{
}

void Device::OnPowerOn(void) { ResetDevice(); }
void Device::ResetDevice(void) {}
void Device::OnScheduledTime(int64_t) { scheduleTime = noScheduleTime; }
void Device::WriteIOByte(unsigned int, unsigned int) {}

void Device::WriteIOWord(unsigned int ioport, unsigned int data)
{
	// The low byte goes to the lower port, and goes first: 0x1234 written to port 0x40 sends 0x34
	// to 0x40, then 0x12 to 0x41.
	WriteIOByte(ioport, data & 0xFF);
	WriteIOByte(ioport + 1, (data >> 8) & 0xFF);
}

void Device::WriteIODword(unsigned int ioport, unsigned int data)
{
	WriteIOByte(ioport, data & 0xFF);
	WriteIOByte(ioport + 1, (data >> 8) & 0xFF);
	WriteIOByte(ioport + 2, (data >> 16) & 0xFF);
	WriteIOByte(ioport + 3, (data >> 24) & 0xFF);
}

unsigned int Device::ReadIOByte(unsigned int) { return 0xFF; }

unsigned int Device::ReadIOWord(unsigned int ioport)
{
	unsigned int lo = ReadIOByte(ioport);
	unsigned int hi = ReadIOByte(ioport + 1);
	return lo | (hi << 8);
}

unsigned int Device::ReadIODword(unsigned int ioport)
{
	// Separate statements fix the order of the reads. Inside one expression C++ would leave it
	// open, and a port read may change device state.
	unsigned int b0 = ReadIOByte(ioport);
	unsigned int b1 = ReadIOByte(ioport + 1);
	unsigned int b2 = ReadIOByte(ioport + 2);
	unsigned int b3 = ReadIOByte(ioport + 3);
	return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

// LoadState refuses a record with this version, so a device that keeps the default can be saved
// but not loaded.
uint32_t Device::StateVersion(void) const { return 0xFFFFFFFF; }
void Device::SaveDeviceState(std::vector<unsigned char> &, std::string) const {}
bool Device::LoadDeviceState(StateCursor &, std::string, uint32_t) { return false; }

void Device::Abort(std::string message)
{
	// A device built without a machine, such as the port map's NullDevice, drops the message.
	if(nullptr != vmPtr)
	{
		vmPtr->Abort(GetName(), message);
	}
}

std::vector<unsigned char> Device::SaveState(std::string stateFName) const
{
	std::vector<unsigned char> data;
	const char *name = GetName();
	auto nameLen = std::strlen(name);
	if(31 < nameLen)
	{
		ConsoleOut() << "Device Name exceeds 31 letters." << std::endl;
		return data;
	}
	// 32 bytes of name and 4 of version. The zero fill supplies the NUL that LoadState looks for,
	// which is why a name may have at most 31 letters.
	data.resize(36, 0);
	std::memcpy(data.data(), name, nameLen);
	auto version = StateVersion();
	for(int i = 0; i < 4; ++i)
	{
		data[nameFieldWidth + i] = static_cast<unsigned char>(version >> (8 * i));
	}
	// Byte length of the two 64-bit fields that follow; LoadState accepts no other value.
	AppendUint32(data, 16);
	AppendUint64(data, commonStateWord);
	AppendInt64(data, scheduleTime);
	SaveDeviceState(data, stateFName);
	return data;
}

bool Device::LoadState(const std::vector<unsigned char> &record, std::string stateFName)
{
	// The name field must hold a NUL inside its 32 bytes, and the header must be complete.
	const size_t headerSize = nameFieldWidth + 4 + 4 + 16;
	if(record.size() < headerSize)
	{
		return false;
	}
	// Without a NUL inside the field, building storedName would read on into the rest of the
	// record or past it.
	auto nul = std::memchr(record.data(), 0, nameFieldWidth);
	if(nullptr == nul)
	{
		return false;
	}
	std::string storedName(reinterpret_cast<const char *>(record.data()));
	if(storedName != GetName())
	{
		return false;
	}
	ConsoleOut() << "De-serializing " << storedName << std::endl;

	StateCursor cursor(record.data() + nameFieldWidth, record.data() + record.size());
	auto version = TakeUint32(cursor);
	if(0xFFFFFFFF == version)
	{
		return false;
	}
	if(16 != TakeUint32(cursor))
	{
		return false;
	}
	// From here on a refusal leaves these two fields already changed. The chain links are not part
	// of the record and stay as they are.
	commonStateWord = TakeUint64(cursor);
	scheduleTime = TakeInt64(cursor);
	// A loader that ran out of record did not take it, whatever it answered.
	return LoadDeviceState(cursor, stateFName, version) && cursor.Ok();
}

// The placeholder must be the first entry, because the scheduler uses allDevices[0] as the head of
// its chain.
VMBase::VMBase() : device0(new Device0(this))
{
	allDevices.push_back(device0.get());
}

void VMBase::Abort(std::string devName, std::string abortReason)
{
	// Only raises the flag and ends the burst; control returns to the caller. A second abort
	// overwrites the name and reason, and ClearAbort leaves both texts in place.
	vmFlags |= VMFLAG_ABORT;
	EndBurst();
	this->abortingDeviceName = devName;
	this->abortReason = abortReason;
}

void VMBase::ClearAbort(void) { vmFlags &= ~VMFLAG_ABORT; }

void VMBase::SetDebugBreakFlag(bool flag)
{
	if(flag)
	{
		vmFlags |= VMFLAG_DEBUG_BREAK;
		EndBurst();
	}
	else
	{
		vmFlags &= ~VMFLAG_DEBUG_BREAK;
	}
}

void VMBase::NumberDevices(void)
{
	for(size_t i = 0; i < allDevices.size(); ++i)
	{
		allDevices[i]->deviceIndex = static_cast<int32_t>(i);
	}
	firedInWalk.assign(allDevices.size(), 0);
}

void VMBase::ScheduleDevice(Device *device, int64_t time)
{
	device->scheduleTime = time;
	// A previous index of 0 or more means the device is already linked, so only its time changes.
	// A device without a number stores the time but stays out of the chain.
	if(0 <= device->prevScheduledIndex || device->deviceIndex < 0)
	{
		return;
	}
	auto head = allDevices[0];
	// Insertion is directly behind the head, so the chain is not sorted by time.
	device->prevScheduledIndex = 0;
	device->nextScheduledIndex = head->nextScheduledIndex;
	head->nextScheduledIndex = device->deviceIndex;
	if(0 <= device->nextScheduledIndex)
	{
		allDevices[device->nextScheduledIndex]->prevScheduledIndex = device->deviceIndex;
	}
}

void VMBase::CancelSchedule(Device *device)
{
	device->scheduleTime = device->noScheduleTime;
	if(device->prevScheduledIndex < 0)
	{
		return;
	}
	allDevices[device->prevScheduledIndex]->nextScheduledIndex = device->nextScheduledIndex;
	if(0 <= device->nextScheduledIndex)
	{
		allDevices[device->nextScheduledIndex]->prevScheduledIndex = device->prevScheduledIndex;
	}
	device->prevScheduledIndex = -1;
	device->nextScheduledIndex = -1;
}

int VMBase::RunScheduledTasks(int64_t townsTime)
{
	if(firedInWalk.size() != allDevices.size())
	{
		firedInWalk.assign(allDevices.size(), 0);
	}
	// A new serial makes the marks of earlier walks stale without clearing the vector. It is
	// raised before use, so it starts at 1 and differs from the initial marks of 0.
	++walkSerial;
	int fired = 0;
	auto index = allDevices[0]->nextScheduledIndex;
	while(0 <= index && static_cast<size_t>(index) < allDevices.size())
	{
		auto dev = allDevices[index];
		// The unsigned compare turns the "no schedule" value -1 into the largest number, which
		// keeps such a device from being due at an ordinary VM time.
		if(static_cast<uint64_t>(dev->scheduleTime) <= static_cast<uint64_t>(townsTime) &&
		   firedInWalk[index] != walkSerial)
		{
			firedInWalk[index] = walkSerial;
			// Unlinking comes before the call because it also resets scheduleTime; done
			// afterwards, it would wipe out a new time set by the handler.
			CancelSchedule(dev);
			dev->OnScheduledTime(townsTime);
			++fired;
		}
		index = dev->nextScheduledIndex;
	}
	return fired;
}
