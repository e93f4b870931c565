#include "host/JsonText.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace qx_quorlan
{
namespace
{
// Whether the decimal number in [p, end) (digits, a point, an exponent; no sign) is at least 1
// in magnitude, also when it is too large or too small for any floating type.
bool DecimalMagnitudeAtLeastOne(const char *p, const char *end)
{
	// The power of ten of the first digit that is not 0.
	int64_t lead = 0;
	bool found = false, point = false;
	for(; p < end && (('0' <= *p && *p <= '9') || '.' == *p); ++p)
	{
		if('.' == *p)
		{
			point = true;
		}
		else if(found)
		{
			lead += (point ? 0 : 1);
		}
		else
		{
			// A zero after the point, or the first other digit there, moves the lead down by one.
			found = ('0' != *p);
			lead -= (point ? 1 : 0);
		}
	}
	if(!found)
	{
		return false;
	}
	int64_t exponent = 0;
	if(p < end && ('e' == *p || 'E' == *p))
	{
		++p;
		const bool negative = (p < end && '-' == *p);
		p += (p < end && ('-' == *p || '+' == *p) ? 1 : 0);
		for(; p < end && '0' <= *p && *p <= '9'; ++p)
		{
			exponent = std::min<int64_t>(exponent * 10 + (*p - '0'), INT32_MAX);
		}
		exponent = (negative ? -exponent : exponent);
	}
	return 0 <= lead + exponent;
}

// Position just after `"key"` and its colon (blanks skipped both sides), or null.
const char *FindFieldValue(const char *text, const char *key)
{
	if(nullptr == text || nullptr == key)
	{
		return nullptr;
	}
	const std::string pattern = std::string("\"") + key + "\"";
	const char *p = std::strstr(text, pattern.c_str());
	if(nullptr == p)
	{
		return nullptr;
	}
	p += pattern.size();
	while(IsBlank(*p))
	{
		++p;
	}
	if(':' != *p)
	{
		return nullptr;
	}
	++p;
	while(IsBlank(*p))
	{
		++p;
	}
	return p;
}
} // namespace

std::string JsonStringField(const char *text, const char *key)
{
	std::string out;
	const char *p = FindFieldValue(text, key);
	if(nullptr == p || '"' != *p)
	{
		return out;
	}
	for(++p; 0 != *p && '"' != *p; ++p)
	{
		if('\\' == *p)
		{
			if(0 == p[1])
			{
				// A backslash that ends the text stands for itself.
				out.push_back('\\');
				break;
			}
			p = DecodeJsonEscape(p + 1, out) - 1;
		}
		else
		{
			out.push_back(*p);
		}
	}
	return out;
}

namespace
{
// The value of four hex digits at p, or -1.
int32_t Hex4(const char *p)
{
	int32_t v = 0;
	for(int i = 0; i < 4; ++i)
	{
		const char c = p[i];
		int d;
		if('0' <= c && c <= '9')
		{
			d = c - '0';
		}
		else if('a' <= (c | 0x20) && (c | 0x20) <= 'f')
		{
			d = (c | 0x20) - 'a' + 10;
		}
		else
		{
			return -1; // also stops at the NUL, so nothing past the text is read
		}
		v = v * 16 + d;
	}
	return v;
}

void AppendUtf8(std::string &out, uint32_t cp)
{
	if(cp < 0x80)
	{
		out.push_back(static_cast<char>(cp));
	}
	else if(cp < 0x800)
	{
		out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
		out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
	}
	else if(cp < 0x10000)
	{
		out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
		out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
		out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
	}
	else
	{
		out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
		out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
		out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
		out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
	}
}
} // namespace

const char *DecodeJsonEscape(const char *p, std::string &out)
{
	switch(*p)
	{
	case 'n': out.push_back('\n'); return p + 1;
	case 'r': out.push_back('\r'); return p + 1;
	case 't': out.push_back('\t'); return p + 1;
	case 'b': out.push_back('\b'); return p + 1;
	case 'f': out.push_back('\f'); return p + 1;
	case 'u': break;
	default: out.push_back(*p); return p + 1;
	}
	const int32_t unit = Hex4(p + 1);
	if(unit <= 0)
	{
		out.push_back('u');
		return p + 1;
	}
	uint32_t cp = static_cast<uint32_t>(unit);
	const char *next = p + 5;
	if(0xD800 <= cp && cp <= 0xDBFF)
	{
		const int32_t low = ('\\' == next[0] && 'u' == next[1] ? Hex4(next + 2) : -1);
		if(0xDC00 <= low && low <= 0xDFFF)
		{
			cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<uint32_t>(low - 0xDC00);
			next += 6;
		}
		else
		{
			cp = 0xFFFD;
		}
	}
	else if(0xDC00 <= cp && cp <= 0xDFFF)
	{
		cp = 0xFFFD;
	}
	AppendUtf8(out, cp);
	return next;
}

std::string JsonObjectFieldText(const char *text, const char *key)
{
	const char *start = FindFieldValue(text, key);
	if(nullptr == start || '{' != *start)
	{
		return std::string();
	}
	int depth = 0;
	bool inString = false;
	for(const char *p = start; 0 != *p; ++p)
	{
		if(inString)
		{
			if('\\' == *p)
			{
				if(0 == p[1])
				{
					break; // The text ends inside an escape: no closing brace.
				}
				++p;
			}
			else if('"' == *p)
			{
				inString = false;
			}
		}
		else if('"' == *p)
		{
			inString = true;
		}
		else if('{' == *p)
		{
			++depth;
		}
		else if('}' == *p)
		{
			if(0 == --depth)
			{
				return std::string(start, p + 1);
			}
		}
	}
	return std::string();
}

void JsonReadOnlyField(const char *text, uint8_t &flag)
{
	const char *p = FindFieldValue(text, "read_only");
	if(nullptr == p)
	{
		return;
	}
	if(0 == std::strncmp(p, "true", 4))
	{
		flag = 1;
	}
	else if(0 == std::strncmp(p, "false", 5))
	{
		flag = 0;
	}
}

namespace
{
// The length of the valid UTF-8 sequence at p (1 to 4), or 0 when the byte there begins none:
// a stray continuation byte, an overlong form, a surrogate, a value past U+10FFFF or a cut
// sequence.
size_t Utf8SequenceLength(const unsigned char *p)
{
	const unsigned char c = p[0];
	if(c < 0x80)
	{
		return 1;
	}
	size_t n = 0;
	unsigned char lo = 0x80, hi = 0xBF;
	if(0xC2 <= c && c <= 0xDF)
	{
		n = 2;
	}
	else if(0xE0 <= c && c <= 0xEF)
	{
		n = 3;
		lo = (0xE0 == c ? 0xA0 : 0x80);
		hi = (0xED == c ? 0x9F : 0xBF);
	}
	else if(0xF0 <= c && c <= 0xF4)
	{
		n = 4;
		lo = (0xF0 == c ? 0x90 : 0x80);
		hi = (0xF4 == c ? 0x8F : 0xBF);
	}
	else
	{
		return 0;
	}
	if(p[1] < lo || hi < p[1])
	{
		return 0;
	}
	for(size_t i = 2; i < n; ++i)
	{
		if(p[i] < 0x80 || 0xBF < p[i])
		{
			return 0;
		}
	}
	return n;
}
} // namespace

std::string WriteJsonEscaped(const char *text)
{
	std::string out;
	static const char hex[] = "0123456789abcdef";
	for(const char *p = text; nullptr != p && 0 != *p; ++p)
	{
		const unsigned char c = static_cast<unsigned char>(*p);
		switch(c)
		{
		case '\t': out += "\\t"; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '"': out += "\\\""; break;
		case '\\': out += "\\\\"; break;
		default:
			if(c < 32)
			{
				out += "\\u00";
				out.push_back(hex[c >> 4]);
				out.push_back(hex[c & 15]);
			}
			else if(c < 0x80)
			{
				out.push_back(static_cast<char>(c));
			}
			else
			{
				// Valid UTF-8 goes as it is; each byte of anything else becomes U+FFFD, so the text
				// stays JSON whatever bytes a path holds (the NUL ends a cut sequence).
				const size_t n = Utf8SequenceLength(reinterpret_cast<const unsigned char *>(p));
				if(0 == n)
				{
					out += "\\ufffd";
				}
				else
				{
					out.append(p, n);
					p += n - 1;
				}
			}
			break;
		}
	}
	return out;
}

std::string FormatShortReal(double value)
{
	char buf[64];
	const auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::general, 6);
	return std::string(buf, res.ptr);
}

float ParseFloatText(const char *text)
{
	if(nullptr == text)
	{
		return 0.0f;
	}
	while(IsBlank(*text))
	{
		++text;
	}
	if('+' == *text)
	{
		++text; // from_chars takes no plus sign.
	}
	float value = 0.0f;
	const auto res = std::from_chars(text, text + std::strlen(text), value);
	if(res.ec == std::errc::result_out_of_range)
	{
		// Beyond the float range: too large is infinity, as "inf" is; too small is zero.
		const bool negative = ('-' == *text);
		if(!DecimalMagnitudeAtLeastOne(negative ? text + 1 : text, res.ptr))
		{
			return 0.0f;
		}
		return (negative ? -HUGE_VALF : HUGE_VALF);
	}
	if(res.ec != std::errc())
	{
		return 0.0f;
	}
	return value;
}
} // namespace qx_quorlan
