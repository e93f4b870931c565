// Reads I/O ports through a guest's IN instructions (tests/guest/dev_port_probe.asm).
#pragma once

#include <vector>

#include "devices/InputMachine.h"

// Hands the guest the number of ports at 600h and the ports from 602h, clears the flag at 500h so
// an old AAh cannot end the wait, then collects one byte per port from 800h.
inline std::vector<unsigned int> ProbePorts(InputMachine &m, const std::vector<unsigned int> &ports)
{
	m.PutWord(0x600, (unsigned int)ports.size());
	for(size_t i = 0; i < ports.size(); ++i)
	{
		m.PutWord(0x602 + 2 * (uint32_t)i, ports[i]);
	}
	m.RAM()[0x500] = 0;
	EXPECT_TRUE(m.Load("dev_port_probe", 0x100));
	EXPECT_TRUE(m.RunUntil([&] { return 0xAA == m.RAM()[0x500]; }, 2));
	std::vector<unsigned int> values;
	for(size_t i = 0; i < ports.size(); ++i)
	{
		values.push_back(m.RAM()[0x800 + i]);
	}
	return values;
}
