/*
 * Stores what the debugger knows about addresses and interrupts and turns it into text for
 * listings. Symbols are keyed by segment and offset, and the setters create an entry on first use,
 * while look-ups never add one and answer null or an empty string when nothing is known. Interrupt
 * names are kept separately, by number and by number plus function. Operand labels pass through
 * two symbols: the one at the instruction's own address permits the label, and the one at the
 * operand's offset supplies it.
 */
#include "debugger/DebugSymbolTable.h"

std::string DebugSymbol::FormatText(bool showLeadText, bool showLabel, bool showParameter) const
{
	std::string text;
	if(!prefixText.empty())
	{
		text = prefixText + " ";
	}
	if(showLeadText)
	{
		text += leadText;
		// The separator depends on what was asked for, not on whether the label has any text.
		if(showLabel || showParameter)
		{
			text += " ";
		}
	}
	if(showLabel)
	{
		text += label;
		if(KIND_JUMP_DESTINATION == kind)
		{
			text += ":";
		}
	}
	// Only kinds numbered below KIND_JUMP_DESTINATION show parameters, so the order of the kind
	// constants matters here.
	if(kind < KIND_JUMP_DESTINATION && showParameter)
	{
		text += "(" + parameterText + ")";
	}
	return text;
}

// One function map for each of the 256 possible interrupt numbers.
DebugSymbolTable::DebugSymbolTable() : interruptFunctionLabels(256)
{
}

const DebugSymbol *DebugSymbolTable::LookUp(uint32_t segment, uint32_t offset) const
{
	auto found = symbols.find(DebugSymbolKey{segment, offset});
	return symbols.end() != found ? &found->second : nullptr;
}

DebugSymbol *DebugSymbolTable::LookUp(uint32_t segment, uint32_t offset)
{
	auto found = symbols.find(DebugSymbolKey{segment, offset});
	return symbols.end() != found ? &found->second : nullptr;
}

// The bool is true when the entry is new; an existing symbol is returned unchanged.
std::pair<DebugSymbol *, bool> DebugSymbolTable::FindOrInsert(const DebugSymbolKey &key)
{
	auto result = symbols.try_emplace(key);
	return {&result.first->second, result.second};
}

DebugSymbol &DebugSymbolTable::SetLabel(const DebugSymbolKey &key, const std::string &label)
{
	// Only the label is replaced, so a comment or flag already set at this address survives.
	auto &symbol = *FindOrInsert(key).first;
	symbol.label = label;
	return symbol;
}

DebugSymbol &DebugSymbolTable::SetComment(const DebugSymbolKey &key, const std::string &comment)
{
	auto &symbol = *FindOrInsert(key).first;
	symbol.comment = comment;
	return symbol;
}

void DebugSymbolTable::SetInterruptLabel(uint32_t INTNum, const std::string &label)
{
	interruptLabels[INTNum] = label;
}

void DebugSymbolTable::SetInterruptFunctionLabel(uint32_t INTNum, uint32_t function, const std::string &label)
{
	// Numbers of 256 and above are dropped silently.
	if(INTNum < interruptFunctionLabels.size())
	{
		interruptFunctionLabels[INTNum][function] = label;
	}
}

void DebugSymbolTable::RecordVxDEntryPoint(uint32_t vxdId, uint32_t segment, uint32_t offset)
{
	vxdEntryPoints[vxdId] = DebugSymbolKey{segment, offset};
}

std::string DebugSymbolTable::InterruptLabel(uint32_t INTNum) const
{
	auto found = interruptLabels.find(INTNum);
	return interruptLabels.end() != found ? found->second : std::string();
}

std::string DebugSymbolTable::InterruptFunctionLabel(uint32_t INTNum, uint32_t function) const
{
	if(interruptFunctionLabels.size() <= INTNum)
	{
		return std::string();
	}
	const auto &labels = interruptFunctionLabels[INTNum];
	auto found = labels.find(function);
	return labels.end() != found ? found->second : std::string();
}

std::string DebugSymbolTable::LabelTextOfOffset(uint32_t value) const
{
	// The first symbol with that offset decides, whatever its segment; a nameless one ends the search.
	for(const auto &entry : symbols)
	{
		if(entry.first.offset != value)
		{
			continue;
		}
		const auto &symbol = entry.second;
		if(!symbol.label.empty())
		{
			return "(" + symbol.label + ")";
		}
		if(!symbol.prefixText.empty())
		{
			return "(" + symbol.prefixText + ")";
		}
		return std::string();
	}
	return std::string();
}

std::string DebugSymbolTable::ImmediateLabelText(uint32_t segment, uint32_t offset, uint32_t value) const
{
	// Segment and offset locate the instruction, value is its immediate. Without a symbol there,
	// or with its flag off, a number that merely equals some offset gets no label.
	const auto *own = LookUp(segment, offset);
	if(nullptr == own || 0 == own->immediateLabelFlag)
	{
		return std::string();
	}
	return LabelTextOfOffset(value);
}

std::string DebugSymbolTable::AddressLabelText(uint32_t segment, uint32_t offset, uint32_t value) const
{
	// Works like ImmediateLabelText but obeys offsetLabelFlag, so the two kinds of label can be
	// switched separately.
	const auto *own = LookUp(segment, offset);
	if(nullptr == own || 0 == own->offsetLabelFlag)
	{
		return std::string();
	}
	return LabelTextOfOffset(value);
}
