// Path texts: joining, splitting, extensions, normalising, full and relative paths.
#pragma once

#include <string>
#include <vector>

/* Paths are byte strings in which both '/' and '\\' separate components (and ':'
   as well where a function says so).  Nothing is case-folded. */

// The directory, a '/' unless it already ends in '/' or '\\', and the name.
std::string JoinPath(const std::string &dir, const std::string &name);
// Splits after the last '/', ':' or '\\'; the directory part keeps that character.
void SplitDirectoryAndFileName(std::string &dir, std::string &file, const std::string &path);
// False only when the path starts with '/' or '\\'.
bool IsRelativePath(const std::string &path);
// From the last '.' of the whole path to its end, dot included; empty without a dot.
std::string FileExtension(const std::string &path);
// The text before the last '.'; the whole text without one.
std::string RemoveExtension(const char *name);
// Removes "." and "name/.." components and repeated separators, in place.
void NormalizePath(std::string &path);
// An absolute path with '/' separators, relative ones taken from the working directory.
std::string MakeFullPath(const std::string &path);
// The path relative to the base directory (both made full first).
std::string MakeRelativePath(const std::string &path, const std::string &baseDir);
// The first existing file among the path itself, the path in each directory,
// and the path's file part in each directory; empty when none exists.
std::string FindFileInSearchDirs(const std::string &path, const std::vector<std::string> &searchDirs);
