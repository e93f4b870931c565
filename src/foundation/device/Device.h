// Device: the base of every emulated device; VMBase: the machine's base with the
// device list and the scheduler chain of devices waiting for a VM time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/device/DeviceState.h"

class VMBase;

// Empty base kept for the class layout devices rely on.
class DeviceUtil
{
};

class Device : public DeviceUtil
{
public:
	VMBase *vmPtr;
	int64_t noScheduleTime;
	int32_t deviceIndex;
	int32_t prevScheduledIndex;
	int32_t nextScheduledIndex;
	uint64_t commonStateWord;
	int64_t scheduleTime;
	uint32_t nameFieldWidth;

	explicit Device(VMBase *vmPtr);
	// Devices are owned by value and never deleted through this base.
	Device(const Device &) = delete;
	Device &operator=(const Device &) = delete;

	virtual const char *GetName(void) const = 0;
	virtual void OnPowerOn(void);
	virtual void ResetDevice(void);
	virtual void OnScheduledTime(int64_t townsTime);
	virtual void WriteIOByte(unsigned int ioport, unsigned int data);
	virtual void WriteIOWord(unsigned int ioport, unsigned int data);
	virtual void WriteIODword(unsigned int ioport, unsigned int data);
	virtual unsigned int ReadIOByte(unsigned int ioport);
	virtual unsigned int ReadIOWord(unsigned int ioport);
	virtual unsigned int ReadIODword(unsigned int ioport);
	virtual uint32_t StateVersion(void) const;
	virtual void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const;
	virtual bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version);

	void Abort(std::string message);

	std::vector<unsigned char> SaveState(std::string stateFName) const;
	bool LoadState(const std::vector<unsigned char> &record, std::string stateFName);

protected:
	~Device() = default;
};

class VMBase
{
public:
	enum
	{
		VMFLAG_ABORT = 1,
		VMFLAG_DEBUG_BREAK = 2,
	};

	class Device0 final : public Device
	{
	public:
		explicit Device0(VMBase *vmPtr) : Device(vmPtr) {}
		~Device0() = default;
		const char *GetName(void) const override { return "PlaceHolderForTaskScheduledDevicesChain"; }
	};

	uint8_t vmFlags = 0;
	// The frame loop's instruction burst: clocks run and not yet turned into VM time, and the
	// count at which the burst stops to look at its end conditions again.  Whatever ends a
	// burst early (an abort, a break, a device reading or moving the time) sets the limit to 0.
	uint64_t burstClocks = 0;
	uint64_t burstClockLimit = 0;
	void EndBurst(void) { burstClockLimit = 0; }
	std::unique_ptr<Device0> device0;
	std::vector<Device *> allDevices;
	std::string abortingDeviceName;
	std::string abortReason;

	VMBase();
	VMBase(const VMBase &) = delete;
	VMBase &operator=(const VMBase &) = delete;

	virtual void Abort(std::string devName, std::string abortReason);
	// Powers the machine off the way a guest does; a machine without power control ignores it.
	virtual void RequestPowerOff(void) {}
	void ClearAbort(void);
	void SetDebugBreakFlag(bool flag);
	bool IsAborted(void) const { return 0 != (vmFlags & VMFLAG_ABORT); }
	bool DebugBreakRequested(void) const { return 0 != (vmFlags & VMFLAG_DEBUG_BREAK); }

	void NumberDevices(void);
	void ScheduleDevice(Device *device, int64_t time);
	void CancelSchedule(Device *device);

	/* Walks the chain once at VM time townsTime and fires the due devices.
	   A device fires at most once per walk: two devices that keep rescheduling
	   themselves for a time already due would otherwise keep the walk going
	   forever.  A device that fires again is left linked for the next walk.
	   Returns the number of devices fired. */
	int RunScheduledTasks(int64_t townsTime);

protected:
	~VMBase() = default;

private:
	uint64_t walkSerial = 0;
	std::vector<uint64_t> firedInWalk;
};
