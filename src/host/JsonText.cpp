#include "host/JsonText.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qx_quorlan
{
namespace
{
bool IsBlank(char c)
{
	return ' ' == c || (9 <= c && c <= 13);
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
			++p;
			switch(*p)
			{
			case 'n': out.push_back('\n'); break;
			case 'r': out.push_back('\r'); break;
			case 't': out.push_back('\t'); break;
			default: out.push_back(*p); break;
			}
		}
		else
		{
			out.push_back(*p);
		}
	}
	return out;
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
			else
			{
				out.push_back(static_cast<char>(c));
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
	if(res.ec != std::errc())
	{
		return 0.0f;
	}
	return value;
}
} // namespace qx_quorlan
