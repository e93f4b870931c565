// The escape opcodes D8h-DFh in the interpreter (the x87 unit itself is FloatingPointUnit.h).
#pragma once

#include "cpu/i486DXOperandHelpers.h"

// Runs one x87 instruction on the CPU's unit; returns its clocks (0 for an encoding the unit
// does not implement, which stops the machine through the interpreter's zero-clock check).
unsigned int i486DXExecuteFpu(i486Exec::Layer &cpu, i486Exec::Ctx &ctx);
