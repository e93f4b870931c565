// .D7X patches: read times and unstable-byte ranges for sectors of a D77 image, from a text file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class FloppyImage;

class FloppyPatchRecord
{
public:
	enum
	{
		LOOKUP_BY_R,
		LOOKUP_BY_POSITION
	};
	int lookup = LOOKUP_BY_R;
	int32_t C = 0, H = 0, R = 0; // R holds the position for LOOKUP_BY_POSITION
	uint32_t nsPerByte = 0;
	std::vector<std::pair<int32_t, int32_t>> unstableRanges; // start, count
};

class FloppyPatch
{
public:
	enum
	{
		LOAD_OK = 0,
		LOAD_CANNOT_OPEN = 1,
		LOAD_SYNTAX_ERROR = 3
	};
	std::vector<FloppyPatchRecord> records;

	int Load(const std::string &fileName);
	// The text of a patch file; records of lines before a syntax error stay.
	int LoadText(const std::string &text);
	void Apply(FloppyImage &disk) const;
};
