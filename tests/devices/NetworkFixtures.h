// Helpers of the virtual network tests: a receiver that keeps the router's answers, a pcap
// writer for the oracle runs, and frames built from hand-written header bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "devices/VirtualNetwork.h"

namespace net_test
{
struct Collector : public VirtualNetwork::PacketReceiver
{
	std::vector<std::vector<unsigned char>> frames;
	void DeliverFrame(size_t length, const unsigned char *bytes) override
	{
		frames.emplace_back(bytes, bytes + length);
	}
	bool IsRxBufferEmpty(void) const override { return frames.empty(); }
	uint64_t GetHardwareAddress(void) const override { return 0x00C0D0350582; }
};

// A router and its host side with a collector, the way the card uses them.
struct Network
{
	VirtualNetwork::Router router;
	VirtualNetwork::HostSide host;
	Collector rx;
	// Number of frames the router answered with.
	size_t Send(const std::vector<unsigned char> &frame)
	{
		const size_t before = rx.frames.size();
		router.ProcessFrameFromVM(frame.size(), frame.data(), rx, host);
		return rx.frames.size() - before;
	}
};

// Classic pcap with Ethernet link type.
inline bool WritePcap(const std::string &path, const std::vector<std::vector<unsigned char>> &frames)
{
	FILE *f = std::fopen(path.c_str(), "wb");
	if(nullptr == f)
	{
		return false;
	}
	auto u32 = [&](uint32_t v) {
		const unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
		                            (unsigned char)(v >> 24)};
		std::fwrite(b, 1, 4, f);
	};
	u32(0xA1B2C3D4);
	u32(0x00040002);
	u32(0);
	u32(0);
	u32(65535);
	u32(1);
	uint32_t t = 0;
	for(auto &fr : frames)
	{
		u32(1000);
		u32(++t);
		u32((uint32_t)fr.size());
		u32((uint32_t)fr.size());
		std::fwrite(fr.data(), 1, fr.size(), f);
	}
	return 0 == std::fclose(f);
}

inline std::vector<unsigned char> FromHex(const std::string &hex)
{
	std::vector<unsigned char> bytes;
	for(size_t i = 0; i + 1 < hex.size(); i += 2)
	{
		bytes.push_back((unsigned char)std::stoul(hex.substr(i, 2), nullptr, 16));
	}
	return bytes;
}

// Output of a command, empty when it cannot run.
inline std::string RunCommand(const std::string &command)
{
	std::string out;
	if(FILE *p = popen(command.c_str(), "r"))
	{
		char buf[4096];
		size_t n;
		while(0 < (n = std::fread(buf, 1, sizeof(buf), p)))
		{
			out.append(buf, n);
		}
		pclose(p);
	}
	return out;
}
} // namespace net_test
