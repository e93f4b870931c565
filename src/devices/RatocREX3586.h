// RatocREX3586: the RATOC REX-3586 Ethernet card at 7000h-7010h (and 7100h-7110h).  The guest's
// frames go to the virtual network's router; its answers wait in the receive buffer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/VirtualNetwork.h"
#include "foundation/device/Device.h"

class FMTownsCommon;

class RatocREX3586 : public Device, public VirtualNetwork::PacketReceiver
{
public:
	enum
	{
		IO_BASE = 0x7000,
		IO_ALIAS_BASE = 0x7100,
		IO_LAST_OFFSET = 0x10,

		REG_TX_STATUS = 0,
		REG_RX_STATUS = 1,
		REG_TX_INTEN = 2,
		REG_RX_INTEN = 3,
		REG_TX_MODE = 4,
		REG_RX_MODE = 5,
		REG_CONFIG0 = 6,
		REG_CONFIG1 = 7,
		REG_BUFFMEMPORT_L = 8,
		REG_BUFFMEMPORT_H = 9,
		REG_TX_START = 0x0A,
		REG_ROM = 0x10,

		NUM_BANKS = 4,
		BANK_BYTES = 32,
		BUFFER_BANK = 2,
	};
	static constexpr uint64_t HARDWARE_ADDRESS = 0x00C0D0350582;
	// Neither buffer grows past this; a frame that would not fit the receive buffer is dropped.
	static constexpr size_t MAX_BUFFER_BYTES = 65536;
	static constexpr unsigned int STATUS_DONE = 0x80;

	FMTownsCommon *townsPtr;
	// When false the state record holds only this flag; only a record that has it set sets it.
	bool fullState = false;
	uint32_t romIndex = 0;
	std::array<std::array<uint8_t, BANK_BYTES>, NUM_BANKS> registerFile{};
	uint64_t hardwareAddress = HARDWARE_ADDRESS;
	uint8_t CONFIG0 = 0, CONFIG1 = 0;
	bool txInterruptEnable = false, rxInterruptEnable = false;
	uint8_t interruptLine = 4;
	uint8_t txStatus = 0, rxStatus = 0;
	std::vector<unsigned char> txBuffer, rxBuffer;
	// Frames printed with a hex dump; off unless someone looks.
	bool txTrace = false, rxTrace = false;
	VirtualNetwork::Router router;
	std::unique_ptr<VirtualNetwork::HostSide> hostSide;

	explicit RatocREX3586(FMTownsCommon *townsPtr);
	~RatocREX3586();

	const char *GetName(void) const override { return "REX3586"; }
	void OnPowerOn(void) override;
	void ResetDevice(void) override;
	void WriteIOByte(unsigned int ioport, unsigned int data) override;
	unsigned int ReadIOByte(unsigned int ioport) override;
	unsigned int ReadIOWord(unsigned int ioport) override;
	uint32_t StateVersion(void) const override { return 0; }
	void SaveDeviceState(std::vector<unsigned char> &data, std::string stateFName) const override;
	bool LoadDeviceState(StateCursor &data, std::string stateFName, uint32_t version) override;

	void DeliverFrame(size_t length, const unsigned char *bytes) override;
	bool IsRxBufferEmpty(void) const override { return rxBuffer.empty(); }
	uint64_t GetHardwareAddress(void) const override { return hardwareAddress; }

	void ResetVirtualNetwork(void);

private:
	unsigned int Bank(void) const { return (CONFIG1 >> 2) & 3; }
	bool BufferBankSelected(void) const { return BUFFER_BANK == Bank(); }
	void UpdateIRQ(void);
	// Lowers the line the card leaves and drives the new one.
	void MoveInterruptLine(uint8_t line);
	void Transmit(unsigned int command);
	unsigned int TakeReceivedByte(void);
	unsigned int ReadROMBit(void);
	unsigned int LineFlag(void) const;
};
