// The I/O-port name table: a label for every port that has one, and notes on the
// CMOS RAM bytes seen through its window at 3000h-3FFFh.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Built once by the machine's constructor and moved into the debugger.
std::map<uint32_t, std::string> MakeIOPortLabelTable(void);
