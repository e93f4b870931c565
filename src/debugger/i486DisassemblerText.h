// Debugger text helpers shared by the disassembler and the listing line: segment-override and
// string-source texts, the character and I/O-port annotations, and the register-name tables.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class DebugSymbolTable;

// "ES:" ... "GS:" for a segment-override prefix byte; empty for 0 or any other byte.
std::string SegmentOverridePrefixText(unsigned int segOverride);
// Empty without an override; otherwise the override text and "[SI]" or "[ESI]".
std::string StringSourceOperandText(unsigned int segOverride, unsigned int addressSize);
// "('AB')" when the symbol at the instruction asks for characters; count is 1, 2 or 4.
std::string CharacterImmediateText(uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols, uint32_t value,
                                   unsigned int count);
// " (NAME)" when the symbol at the instruction marks its immediate as a port the map names.
std::string IOPortLabelText(uint32_t selector, uint32_t EIP, const DebugSymbolTable &symbols,
                            const std::map<uint32_t, std::string> &ioPortNames, uint32_t port);
// Name by register number 0-33; a fixed "?" for any other number.
const char *DisassemblerRegisterName(int reg);
