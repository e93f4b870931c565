// Which option texts the session keeps: a host may send anything, and the option map is echoed
// into the status JSON and read by every start.
#include "host/CoreRegistry.h"
#include "host/QuorlanSession.h"

namespace
{
// Folder and file paths (system_dir, soundfont_path...) are at most a path's length.
constexpr size_t kMaxPathText = 4096;
// Sign and ten digits: every 32-bit integer.
constexpr size_t kMaxIntegerText = 11;
// "false" is the longest text a switch is given.
constexpr size_t kMaxBoolText = 5;
constexpr size_t kMaxKeyText = 64;

bool IsIntegerText(const std::string &text)
{
	size_t i = (!text.empty() && ('-' == text[0] || '+' == text[0]) ? 1 : 0);
	if(text.size() <= i || kMaxIntegerText < text.size())
	{
		return false;
	}
	for(; i < text.size(); ++i)
	{
		if(text[i] < '0' || '9' < text[i])
		{
			return false;
		}
	}
	return true;
}
} // namespace

bool OptionValueAccepted(const std::string &key, const std::string &value)
{
	if(key.empty() || kMaxKeyText < key.size())
	{
		return false;
	}
	const OptionDef *def = qx_quorlan::FindOptionDef(key);
	if(nullptr == def)
	{
		return value.size() <= kMaxPathText;
	}
	switch(def->type)
	{
	case 1: // switch: anything but the "true" texts is off
		return value.size() <= kMaxBoolText;
	case 3: // integer: read by its leading digits and clamped where it is used
		return value.size() <= kMaxIntegerText;
	default:
		break;
	}
	// A list of numbers (RAM size, CD speed, sample rate) is read like an integer and clamped.
	bool numericList = (0 < def->choiceCount);
	for(uint32_t i = 0; i < def->choiceCount && numericList; ++i)
	{
		numericList = IsIntegerText(def->choices[i].value);
	}
	if(numericList)
	{
		return value.size() <= kMaxIntegerText;
	}
	const std::string lower = AsciiLower(value);
	for(uint32_t i = 0; i < def->choiceCount; ++i)
	{
		if(lower == def->choices[i].value)
		{
			return true;
		}
	}
	// The one other name the model reader knows.
	return "model" == key && "fresh" == lower;
}
