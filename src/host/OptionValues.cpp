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
	case 3: // integer: a sign and digits only, clamped where it is used
		return IsIntegerText(value);
	default:
		break;
	}
	// A list of numbers (RAM size, CD speed, sample rate) is read like an integer, so it takes any
	// integer, in the list or not, and is clamped where it is used.
	bool numericList = (0 < def->choiceCount);
	for(uint32_t i = 0; i < def->choiceCount && numericList; ++i)
	{
		numericList = IsIntegerText(def->choices[i].value);
	}
	if(numericList)
	{
		return IsIntegerText(value);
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

std::string InvalidOptionText(const std::string &key)
{
	// The key is cut so that a huge one does not fill the error.
	return "Invalid value for option " + key.substr(0, kMaxKeyText) + ".";
}
