// Whole host files as text, for the tests that build a shared folder and read back what the
// guest left in it.
#pragma once

#include <filesystem>
#include <string>

#include "foundation/util/FileUtil.h"

inline std::string ReadText(const std::filesystem::path &p)
{
	auto bytes = ReadBinaryFile(p.string());
	return std::string(bytes.begin(), bytes.end());
}

// Creates the folders on the way.
inline void WriteText(const std::filesystem::path &p, const std::string &text)
{
	std::filesystem::create_directories(p.parent_path());
	WriteBinaryFile(p.string(), text.size(), (const unsigned char *)text.data());
}
