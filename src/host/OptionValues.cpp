// Which option texts the session keeps: a host may send anything, and the option map is echoed
// into the status JSON and read by every start.
#include <climits>
#include <cstdint>
#include <string>

#include "host/CoreRegistry.h"
#include "host/JsonText.h"
#include "host/QuorlanSession.h"

namespace
{
// Folder and file paths (system_dir, soundfont_path...) are at most a path's length.
constexpr size_t kMaxPathText = 4096;
// "false" is the longest text a switch is given.
constexpr size_t kMaxBoolText = 5;
constexpr size_t kMaxKeyText = 64;
// What of a refused value its error quotes.
constexpr size_t kMaxQuotedValue = 64;

/* Whether a value the session reads as a number (LeadingDecimal: blanks, a sign, the digits up
   to the first other character) gives one: empty (the option's default), or a leading number
   that fits the option's 32-bit integer. Text after the number is not read. */
bool IsNumberText(const std::string &text)
{
	if(text.empty())
	{
		return true;
	}
	size_t i = 0;
	while(i < text.size() && qx_quorlan::IsBlank(text[i]))
	{
		++i;
	}
	const bool negative = (i < text.size() && '-' == text[i]);
	i += (i < text.size() && ('-' == text[i] || '+' == text[i]) ? 1 : 0);
	if(text.size() <= i || text[i] < '0' || '9' < text[i])
	{
		return false;
	}
	const int64_t limit = (negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX);
	int64_t value = 0;
	for(; i < text.size() && '0' <= text[i] && text[i] <= '9'; ++i)
	{
		value = value * 10 + (text[i] - '0');
		if(limit < value)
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
	case 3: // integer: clamped where it is used
		return IsNumberText(value);
	default:
		break;
	}
	// A list of numbers (RAM size, CD speed, sample rate) is read like an integer, so it takes any
	// number, in the list or not, and is clamped where it is used.
	bool numericList = (0 < def->choiceCount);
	for(uint32_t i = 0; i < def->choiceCount && numericList; ++i)
	{
		numericList = ('0' <= def->choices[i].value[0] && def->choices[i].value[0] <= '9');
	}
	if(numericList)
	{
		return IsNumberText(value);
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

std::string qx_quorlan::InvalidValueText(const std::string &what, const std::string &value)
{
	if(value.size() <= kMaxQuotedValue)
	{
		return "Invalid value for " + what + ": \"" + value + "\".";
	}
	// Cut before a character, not inside one.
	size_t cut = kMaxQuotedValue;
	while(0 < cut && 0x80 == (static_cast<unsigned char>(value[cut]) & 0xC0))
	{
		--cut;
	}
	return "Invalid value for " + what + ": \"" + value.substr(0, cut) + "...\".";
}

std::string InvalidOptionText(const std::string &key, const std::string &value)
{
	return qx_quorlan::InvalidValueText("option " + key.substr(0, kMaxKeyText), value);
}
