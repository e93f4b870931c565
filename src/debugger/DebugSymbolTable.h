// DebugSymbolTable: names and annotations of guest code addresses (symbols), the labels of the
// software interrupts and of their functions, and the API entry points recorded for VxDs.
// Files: DebugSymbolTable.cpp (the table), DebugSymbolTableDos.cpp and DebugSymbolTableBios.cpp
// (the built-in interrupt labels).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A code address: a real-mode segment or a selector, then the 32-bit offset.
struct DebugSymbolKey
{
	uint32_t segment = 0;
	uint32_t offset = 0;

	bool operator<(const DebugSymbolKey &other) const
	{
		return segment != other.segment ? segment < other.segment : offset < other.offset;
	}
	bool operator==(const DebugSymbolKey &other) const { return segment == other.segment && offset == other.offset; }
};

// What the disassembler shows for one code address.
struct DebugSymbol
{
	// The kind decides how FormatText ends the text.
	enum : uint32_t
	{
		KIND_PROCEDURE = 0, // the parameter text follows in parentheses (kinds 0 and 1)
		KIND_JUMP_DESTINATION = 2, // a colon follows the label
		KIND_DATA = 3,
		KIND_VXD_SERVICE_WORD = 4, // the service dword after INT 20h
	};

	uint8_t ioPortFlag = 0;         // the immediate operand is an I/O port number
	uint8_t immediateLabelFlag = 0; // an immediate is shown as the symbol with that offset
	uint8_t characterFlag = 0;      // immediates are also shown as characters
	uint8_t offsetLabelFlag = 0;    // a displacement or far offset is shown as the symbol with that offset
	uint32_t kind = 0;
	std::string leadText;
	std::string label;
	std::string comment;
	std::string parameterText;
	std::string prefixText;
	uint32_t dataByteCount = 0;

	// The symbol's formatted name: prefix, lead text, label (":" for kind 2), "(parameter)" for kinds 0 and 1.
	std::string FormatText(bool showLeadText, bool showLabel, bool showParameter) const;
};

class DebugSymbolTable
{
public:
	std::map<DebugSymbolKey, DebugSymbol> symbols;
	std::map<uint32_t, std::string> interruptLabels;
	// One map per INT number 0-255, from the function value (AH, or AX for the DOS extender) to its label.
	std::vector<std::map<uint32_t, std::string>> interruptFunctionLabels;
	std::map<uint32_t, DebugSymbolKey> vxdEntryPoints;

	DebugSymbolTable();

	// The symbol at segment:offset, or null.
	const DebugSymbol *LookUp(uint32_t segment, uint32_t offset) const;
	DebugSymbol *LookUp(uint32_t segment, uint32_t offset);
	// The symbol at the key, inserted with default fields when missing; second = inserted.
	std::pair<DebugSymbol *, bool> FindOrInsert(const DebugSymbolKey &key);
	DebugSymbol &SetLabel(const DebugSymbolKey &key, const std::string &label);
	DebugSymbol &SetComment(const DebugSymbolKey &key, const std::string &comment);

	void SetInterruptLabel(uint32_t INTNum, const std::string &label);
	// Ignored for an INT number of 256 or more.
	void SetInterruptFunctionLabel(uint32_t INTNum, uint32_t function, const std::string &label);
	void RecordVxDEntryPoint(uint32_t vxdId, uint32_t segment, uint32_t offset);
	// Empty text when there is no label.
	std::string InterruptLabel(uint32_t INTNum) const;
	std::string InterruptFunctionLabel(uint32_t INTNum, uint32_t function) const;

	// "(label)" of the first symbol, in key order, whose offset equals the value, when the symbol
	// of the instruction at segment:offset asks for it (its immediate-label flag); else empty.
	std::string ImmediateLabelText(uint32_t segment, uint32_t offset, uint32_t value) const;
	// The same for displacements and far offsets, governed by the offset-label flag.
	std::string AddressLabelText(uint32_t segment, uint32_t offset, uint32_t value) const;

	// The built-in labels, stored once by the machine's constructor.
	void FillDosFunctionNames(void);
	void FillBiosFunctionNames(void);

private:
	std::string LabelTextOfOffset(uint32_t value) const;
};
