// InOut: the 65,536-entry I/O port map that routes the guest's port accesses to devices.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "foundation/device/Device.h"

// An access runs the beforeAccess hook, cuts the port to 16 bits, calls the device mapped there
// and then counts the access if countAccess is set. The map starts out full of pointers to the
// object's own nullDevice, so the accessors need no null test for unclaimed ports, and a copied
// map would point into the other object.
class InOut
{
public:
	// Keeps Device's default handlers, so reads give 0xFF, 0xFFFF or 0xFFFFFFFF by width, and
	// writes have no effect.
	class NullDevice : public Device
	{
	public:
		NullDevice() : Device(nullptr) {}
		~NullDevice() = default;
		const char *GetName(void) const override { return "DummyDevice"; }
	};

	struct PortAccessCount
	{
		uint32_t byteRead = 0, wordRead = 0, dwordRead = 0;
		uint32_t byteWrite = 0, wordWrite = 0, dwordWrite = 0;
	};

	std::vector<Device *> ioMap;
	NullDevice nullDevice;
	bool countAccess = false;
	// Called before every port access while set: the machine brings VM time up to the
	// instruction that makes the access, so that the device sees the time it would have.
	void (*beforeAccess)(void *context) = nullptr;
	void *beforeAccessContext = nullptr;
	// A wide access counts once, under its first port.
	std::map<uint16_t, PortAccessCount> accessCount;

	InOut();
	InOut(const InOut &) = delete;
	InOut &operator=(const InOut &) = delete;

	void MapPort(Device *device, uint32_t port);
	void MapPortRange(Device *device, uint32_t first, uint32_t last);

	inline unsigned int ReadPortByte(uint32_t port)
	{
		if(nullptr != beforeAccess) beforeAccess(beforeAccessContext);
		// Keeps the index inside the 65,536 entries: port 0x10040 becomes 0x40.
		port &= 0xFFFF;
		auto v = ioMap[port]->ReadIOByte(port);
		if(countAccess) ++accessCount[static_cast<uint16_t>(port)].byteRead;
		return v;
	}
	inline unsigned int ReadPortWord(uint32_t port)
	{
		if(nullptr != beforeAccess) beforeAccess(beforeAccessContext);
		port &= 0xFFFF;
		// The device at the first port handles the whole word, even if the next port is mapped to
		// another device; the dword and write forms work the same way.
		auto v = ioMap[port]->ReadIOWord(port);
		if(countAccess) ++accessCount[static_cast<uint16_t>(port)].wordRead;
		return v;
	}
	inline unsigned int ReadPortDword(uint32_t port)
	{
		if(nullptr != beforeAccess) beforeAccess(beforeAccessContext);
		port &= 0xFFFF;
		auto v = ioMap[port]->ReadIODword(port);
		if(countAccess) ++accessCount[static_cast<uint16_t>(port)].dwordRead;
		return v;
	}
	inline void WritePortByte(uint32_t port, uint32_t data)
	{
		if(nullptr != beforeAccess) beforeAccess(beforeAccessContext);
		port &= 0xFFFF;
		ioMap[port]->WriteIOByte(port, data);
		if(countAccess) ++accessCount[static_cast<uint16_t>(port)].byteWrite;
	}
	inline void WritePortWord(uint32_t port, uint32_t data)
	{
		if(nullptr != beforeAccess) beforeAccess(beforeAccessContext);
		port &= 0xFFFF;
		ioMap[port]->WriteIOWord(port, data);
		if(countAccess) ++accessCount[static_cast<uint16_t>(port)].wordWrite;
	}
	inline void WritePortDword(uint32_t port, uint32_t data)
	{
		if(nullptr != beforeAccess) beforeAccess(beforeAccessContext);
		port &= 0xFFFF;
		ioMap[port]->WriteIODword(port, data);
		if(countAccess) ++accessCount[static_cast<uint16_t>(port)].dwordWrite;
	}
};
