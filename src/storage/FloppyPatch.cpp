/*
 * Turns a text of sector patches into records, then applies those records to a disk image in
 * memory. Load reads the file and hands its text to LoadText, which splits it into lines, breaks
 * each into tokens and appends one record per accepted line. Nothing reaches a disk until Apply
 * runs, and Apply leaves the records as they are, so one set can serve several images. Loading
 * again adds to the records already held.
 */
#include "storage/FloppyPatch.h"

#include <cstdio>

#include "foundation/util/FileUtil.h"
#include "foundation/util/FrameConsole.h"
#include "storage/FloppyImage.h"

namespace
{
std::vector<std::string> Tokens(std::string line)
{
	// Cuts the remark first, so a line that holds nothing else yields no tokens and LoadText skips
	// it.
	const auto comment = line.find("//");
	if(std::string::npos != comment)
	{
		line.resize(comment);
	}
	std::vector<std::string> tokens;
	std::string cur;
	for(char ch : line)
	{
		unsigned char c = (unsigned char)ch;
		// Spaces, tabs, a carriage return and bytes above 0x7F all end a token. Letters are folded
		// to upper case, so "s 1 0 3" gives S, 1, 0, 3.
		if(0x21 <= c && c <= 0x7F)
		{
			cur.push_back((char)('a' <= c && c <= 'z' ? c - 0x20 : c));
		}
		else if(!cur.empty())
		{
			tokens.push_back(cur);
			cur.clear();
		}
	}
	if(!cur.empty())
	{
		tokens.push_back(cur);
	}
	return tokens;
}

// A leading sign and digits; no digits reads 0.  Held within 32 bits.
int32_t Number(const std::string &t, size_t from = 0)
{
	size_t i = from;
	bool neg = false;
	if(i < t.size() && ('-' == t[i] || '+' == t[i]))
	{
		neg = ('-' == t[i]);
		++i;
	}
	long long v = 0;
	for(; i < t.size() && '0' <= t[i] && t[i] <= '9'; ++i)
	{
		v = v * 10 + (t[i] - '0');
		// Capping at each digit keeps the next multiplication far from overflow, however long the
		// number is. "-9999999999" ends as -2147483648, the same digits without the sign as
		// 2147483647.
		if(v > 0x80000000LL)
		{
			v = 0x80000000LL;
		}
	}
	v = (neg ? -v : v);
	return (int32_t)(v > 0x7FFFFFFFLL ? 0x7FFFFFFFLL : v);
}
} // namespace

int FloppyPatch::Load(const std::string &fileName)
{
	std::vector<unsigned char> bytes;
	if(FileReadResult::Ok != ReadRegularFile(fileName, FloppyMaxPatchFileBytes, bytes))
	{
		return LOAD_CANNOT_OPEN;
	}
	return LoadText(std::string(bytes.begin(), bytes.end()));
}

int FloppyPatch::LoadText(const std::string &text)
{
	size_t pos = 0;
	while(pos < text.size())
	{
		size_t end = text.find('\n', pos);
		if(std::string::npos == end)
		{
			end = text.size();
		}
		const auto tok = Tokens(text.substr(pos, end - pos));
		pos = end + 1;
		// Tokens are never empty, so the first character can be read. It alone decides: any first
		// word starting with S opens a record.
		if(tok.empty() || 'S' != tok[0][0])
		{
			continue;
		}
		if(tok.size() < 4)
		{
			return LOAD_SYNTAX_ERROR;
		}
		FloppyPatchRecord rec;
		// "P5 0 2" sets C to 5 and makes Apply take R as a position; "5 0 2" looks the sector up
		// by its R.
		if('P' == tok[1][0])
		{
			rec.lookup = FloppyPatchRecord::LOOKUP_BY_POSITION;
			rec.C = Number(tok[1], 1);
		}
		else
		{
			rec.C = Number(tok[1]);
		}
		rec.H = Number(tok[2]);
		rec.R = Number(tok[3]);
		for(size_t i = 4; i < tok.size(); ++i)
		{
			if("NSBYTE" == tok[i])
			{
				if(tok.size() <= i + 1)
				{
					return LOAD_SYNTAX_ERROR;
				}
				rec.nsPerByte = (uint32_t)Number(tok[i + 1]);
				// The value token is looked at again, so "NSBYTE USBYTE 1 2" still adds a range.
			}
			else if("USBYTE" == tok[i])
			{
				if(tok.size() <= i + 2)
				{
					return LOAD_SYNTAX_ERROR;
				}
				rec.unstableRanges.push_back({Number(tok[i + 1]), Number(tok[i + 2])});
				i += 2;
			}
		}
		records.push_back(std::move(rec));
	}
	return LOAD_OK;
}

void FloppyPatch::Apply(FloppyImage &disk) const
{
	for(auto &rec : records)
	{
		FloppySector *s = (FloppyPatchRecord::LOOKUP_BY_POSITION == rec.lookup ? disk.FindSectorByIndex(rec.C, rec.H, rec.R)
		                                                                         : disk.FindSector(rec.C, rec.H, rec.R));
		if(nullptr == s)
		{
			continue;
		}
		if(0 != rec.nsPerByte)
		{
			s->nsPerByte = rec.nsPerByte;
			ConsolePrintf("NSBYTE applied to %d %d %d\n", rec.C, rec.H, rec.R);
		}
		for(auto &range : rec.unstableRanges)
		{
			if(s->unstable.size() < s->data.size())
			{
				s->unstable.resize(s->data.size(), false);
			}
			// Only the sector's own flags: a negative start or a huge count is cut to them.
			const long long len = (long long)s->unstable.size();
			long long from = range.first;
			// Added in 64 bits, so a large start plus a large count cannot wrap. Start -2 with
			// count 5 marks bytes 0 to 2.
			long long to = (long long)range.first + range.second;
			from = (from < 0 ? 0 : from);
			to = (to > len ? len : to);
			for(long long i = from; i < to; ++i)
			{
				s->unstable[(size_t)i] = true;
			}
			ConsolePrintf("USBYTE applied to %d %d %d\n", rec.C, rec.H, rec.R);
		}
	}
}
