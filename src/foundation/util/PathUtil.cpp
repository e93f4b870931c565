/*
 * Edits paths as plain text, and asks the system only for the working directory and whether a file
 * exists. MakeRelativePath runs both its paths through MakeFullPath, which puts a relative one
 * behind the working directory and has NormalizePath fold it. FindFileInSearchDirs builds its
 * candidates with JoinPath and FilePart and tests each in turn. No state is kept between calls.
 */
#include "foundation/util/PathUtil.h"

#include "foundation/util/FileUtil.h"

namespace
{
inline bool IsSeparator(char c)
{
	return '/' == c || '\\' == c;
}

inline bool IsSeparatorOrColon(char c)
{
	return '/' == c || '\\' == c || ':' == c;
}

// The part after the last '/', ':' or '\\'.
std::string FilePart(const std::string &path)
{
	for (auto i = path.size(); 0 < i; --i)
	{
		if (IsSeparatorOrColon(path[i - 1]))
		{
			return path.substr(i);
		}
	}
	return path;
}
} // namespace

std::string JoinPath(const std::string &dir, const std::string &name)
{
	if (!dir.empty() && IsSeparator(dir.back()))
	{
		return dir + name;
	}
	return dir + "/" + name;
}

void SplitDirectoryAndFileName(std::string &dir, std::string &file, const std::string &path)
{
	// `i` stands one past the character tested, so the unsigned count ends at 0 without wrapping.
	for (auto i = path.size(); 0 < i; --i)
	{
		if (IsSeparatorOrColon(path[i - 1]))
		{
			// `dir` is set before `path` is read again, so the two must not be the same string.
			dir = path.substr(0, i);
			file = path.substr(i);
			return;
		}
	}
	dir.clear();
	file = path;
}

bool IsRelativePath(const std::string &path)
{
	return path.empty() || !IsSeparator(path[0]);
}

std::string FileExtension(const std::string &path)
{
	auto dot = path.rfind('.');
	if (std::string::npos == dot)
	{
		return std::string();
	}
	return path.substr(dot);
}

std::string RemoveExtension(const char *name)
{
	if (nullptr == name)
	{
		return std::string();
	}
	std::string str(name);
	auto dot = str.rfind('.');
	if (std::string::npos != dot)
	{
		str.resize(dot);
	}
	return str;
}

void NormalizePath(std::string &path)
{
	// A leading separator gives an empty first component, a trailing one nothing,
	// and a run of separators counts as one.
	std::vector<std::string> comps;
	std::string cur;
	char joint = '/';
	for (size_t i = 0; i < path.size(); ++i)
	{
		if (IsSeparator(path[i]))
		{
			comps.push_back(cur);
			cur.clear();
			// The last run of separators decides the one used throughout the result: "a\b/c"
			// becomes "a/b/c".
			joint = path[i];
			while (i + 1 < path.size() && IsSeparator(path[i + 1]))
			{
				++i;
			}
		}
		else
		{
			cur.push_back(path[i]);
		}
	}
	if (!cur.empty())
	{
		comps.push_back(cur);
	}

	size_t i = 0;
	while (i < comps.size())
	{
		if ("." == comps[i])
		{
			comps.erase(comps.begin() + i);
		}
		else if (".." == comps[i] && 0 < i && ".." != comps[i - 1])
		{
			// A ".." behind another ".." climbs further up and must stay.
			comps.erase(comps.begin() + (i - 1), comps.begin() + (i + 1));
			// The pair is gone, so `i` steps back to what followed it, and chained ".." fold too:
			// "a/b/../../c" goes to "a/../c", then "c".
			--i;
		}
		else
		{
			++i;
		}
	}

	std::string joined;
	for (auto &c : comps)
	{
		joined += c;
		joined.push_back(joint);
	}
	if (!joined.empty())
	{
		joined.pop_back();
	}
	path = joined;
}

std::string MakeFullPath(const std::string &path)
{
	std::string full = path;
	for (auto &c : full)
	{
		if ('\\' == c)
		{
			c = '/';
		}
	}
	if (!full.empty() && '/' == full[0])
	{
		// An absolute path keeps its "." and ".." components, as NormalizePath runs only on the
		// joined path below.
		return full;
	}
	std::string cwd = CurrentWorkingDirectory();
	if (cwd.empty() || '/' != cwd.back())
	{
		cwd.push_back('/');
	}
	cwd += full;
	NormalizePath(cwd);
	return cwd;
}

std::string MakeRelativePath(const std::string &pathIn, const std::string &baseIn)
{
	std::string path = MakeFullPath(pathIn);
	std::string base = MakeFullPath(baseIn);
	if (base.empty())
	{
		return path;
	}
	if ('/' == base.back())
	{
		base.pop_back();
		if (base.empty())
		{
			// A base of "/" alone gives the full path back.
			return path;
		}
	}

	// Components of the base each begin at a '/' (or at 0); find where the first
	// one that the path does not share begins.
	size_t diverge = base.size();
	size_t start = 0;
	while (start < base.size())
	{
		size_t next = base.find('/', start + 1);
		if (std::string::npos == next)
		{
			next = base.size();
		}
		size_t len = next - start;
		// The match must end at a '/' or the path's end, or base "/a/b" would seem to contain
		// "/a/bc".
		bool shared = (start + len <= path.size() && 0 == path.compare(start, len, base, start, len) &&
		               (start + len == path.size() || '/' == path[start + len]));
		if (!shared)
		{
			diverge = start;
			break;
		}
		start = next;
	}

	std::string rel;
	// One "../" for each base component not shared: "/a/c/d" from base "/a/b" diverges at 2,
	// giving "../" and then "c/d".
	for (size_t i = diverge; i < base.size(); ++i)
	{
		if ('/' == base[i])
		{
			rel += "../";
		}
	}
	if (diverge + 1 < path.size())
	{
		rel += path.substr(diverge + 1);
	}
	return rel;
}

std::string FindFileInSearchDirs(const std::string &path, const std::vector<std::string> &searchDirs)
{
	if (FileExists(path))
	{
		return path;
	}
	for (auto &dir : searchDirs)
	{
		auto full = JoinPath(dir, path);
		if (FileExists(full))
		{
			return full;
		}
	}
	// Bare names come last, so the whole path in a later directory wins over the bare name in an
	// earlier one.
	auto file = FilePart(path);
	for (auto &dir : searchDirs)
	{
		auto full = JoinPath(dir, file);
		if (FileExists(full))
		{
			return full;
		}
	}
	return std::string();
}
