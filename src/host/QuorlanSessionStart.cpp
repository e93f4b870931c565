// ROM search and content-path media choice of the session start.
#include <algorithm>
#include <filesystem>

#include "foundation/memory/TownsPhysicalMemory.h"
#include "foundation/util/FileUtil.h"
#include "host/QuorlanSession.h"
#include "storage/CdImage.h"

namespace fs = std::filesystem;

namespace
{
// Finds the ROM images and picks the disc, floppy and hard disk images to mount. ReadRomSet tries
// each ROM name across an ordered folder list, matching file names without regard to case, and
// fills a RomImages that RomSizeErrorText can then check for the required sizes.
// ChooseContentMedia works separately: it turns one content path, a file or a folder, into drive
// assignments by extension, neighbouring sheet and size. Nothing is kept between calls, and a
// failed lookup shows up as an empty buffer, string or list.
constexpr uint64_t kFloppyMaxBytes = 2097152;
// Sizes strictly between the two limits fit neither drive: a 3,000,000-byte raw image is left
// unmounted, while exactly 2097152 bytes is a floppy and exactly 4194304 a hard disk.
constexpr uint64_t kHardDiskMinBytes = 4194304;

// A regular file no larger than the largest valid one of its name; a larger one is not read.
bool ReadWholeFile(const fs::path &path, const std::string &name, std::vector<uint8_t> &out)
{
	// The size limit is looked up by the requested name, not by the spelling found on disk.
	ReadRegularFile(path.string(), TownsPhysicalMemory::RomFileSizeLimit(name), out);
	return !out.empty();
}

std::string LowerExtension(const fs::path &path)
{
	return AsciiLower(path.extension().string());
}

// An empty or unreadable copy does not end the search, so a good copy in a later folder is still
// used. Earlier folders win otherwise.
bool ReadFromFolders(const std::vector<std::string> &folders, const char *name, std::vector<uint8_t> &out)
{
	for(const auto &folder : folders)
	{
		if(ReadFileIgnoringCase(folder, name, out))
		{
			return true;
		}
	}
	out.clear();
	return false;
}

// Compares component by component, so a folder's contents stay together: "a/z" sorts before
// "a-b/c", though as plain strings '-' comes before '/' and would reverse them.
bool PathLess(const fs::path &a, const fs::path &b)
{
	return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
	    [](const fs::path &x, const fs::path &y) { return x.native() < y.native(); });
}
} // namespace

bool ReadFileIgnoringCase(const std::string &folder, const std::string &name, std::vector<uint8_t> &out)
{
	out.clear();
	if(folder.empty())
	{
		return false;
	}
	std::error_code ec;
	const fs::path direct = fs::path(folder) / name;
	if(fs::is_regular_file(direct, ec))
	{
		// An exact-case match is final: if it can't be read, other spellings in this folder are
		// not tried.
		return ReadWholeFile(direct, name, out);
	}
	if(!fs::is_directory(fs::path(folder), ec))
	{
		return false;
	}
	const std::string lowerName = AsciiLower(name);
	fs::directory_iterator it(fs::path(folder), ec);
	for(; !ec && it != fs::directory_iterator(); it.increment(ec))
	{
		// Kept apart from ec, which the loop condition tests; an entry whose type can't be read is
		// skipped instead of ending the scan.
		std::error_code fileEc;
		if(!it->is_regular_file(fileEc))
		{
			continue;
		}
		if(AsciiLower(it->path().filename().string()) == lowerName)
		{
			return ReadWholeFile(it->path(), name, out);
		}
	}
	return false;
}

void ReadRomSet(const std::vector<std::string> &folders, RomImages &out)
{
	ReadFromFolders(folders, "FMT_SYS.ROM", out.sys);
	ReadFromFolders(folders, "FMT_DOS.ROM", out.dos);
	ReadFromFolders(folders, "FMT_FNT.ROM", out.font);
	ReadFromFolders(folders, "FMT_F20.ROM", out.font20);
	ReadFromFolders(folders, "FMT_DIC.ROM", out.dic);
	ReadFromFolders(folders, "MYTOWNS.ROM", out.serial);
	std::vector<uint8_t> banks[4];
	static const char *const bankNames[4] = {"MAR_EX0.ROM", "MAR_EX1.ROM", "MAR_EX2.ROM", "MAR_EX3.ROM"};
	for(int i = 0; i < 4; ++i)
	{
		ReadFromFolders(folders, bankNames[i], banks[i]);
	}
	// The combined file's entries take the place of the separate files they name.
	std::vector<uint8_t> all;
	if(ReadFromFolders(folders, "FMT_ALL.ROM", all))
	{
		TownsPhysicalMemory::ExtractRomArchive(
		    all, {&out.sys, &out.dos, &out.font, &out.font20, &out.dic, &out.serial, &banks[0], &banks[1], &banks[2], &banks[3]},
		    false);
	}

	// Must follow the archive step, which may still replace banks. The four are joined in order
	// only if each has the exact part size; otherwise marty stays empty, never partial.
	out.marty.clear();
	for(const auto &bank : banks)
	{
		if(bank.size() != TownsPhysicalMemory::MARTY_EXROM_PART_SIZE)
		{
			return;
		}
	}
	for(const auto &bank : banks)
	{
		out.marty.insert(out.marty.end(), bank.begin(), bank.end());
	}
}

// Returns an empty string when the four required images have their exact sizes. A missing file has
// size 0 and is listed like a wrong-sized one; font20, serial and marty are not checked.
std::string RomSizeErrorText(const std::string &systemDir, const RomImages &roms)
{
	std::vector<std::string> items;
	if(roms.sys.size() != 262144)
	{
		items.push_back("FMT_SYS.ROM (256 KB)");
	}
	if(roms.dos.size() != 524288)
	{
		items.push_back("FMT_DOS.ROM (512 KB)");
	}
	if(roms.font.size() != 262144)
	{
		items.push_back("FMT_FNT.ROM (256 KB)");
	}
	if(roms.dic.size() != 524288)
	{
		items.push_back("FMT_DIC.ROM (512 KB)");
	}
	if(items.empty())
	{
		return std::string();
	}
	std::string text = "Missing or invalid FM Towns ROM files in system_dir (";
	text += (systemDir.empty() ? "<unset>" : systemDir);
	text += "): ";
	for(size_t i = 0; i < items.size(); ++i)
	{
		if(0 != i)
		{
			text += ", ";
		}
		text += items[i];
	}
	return text;
}

std::vector<MediaChoice> ChooseContentMedia(const std::string &contentPath)
{
	std::vector<MediaChoice> chosen;
	if(contentPath.empty())
	{
		return chosen;
	}
	std::error_code ec;
	const fs::path content(contentPath);
	const fs::file_status status = fs::status(content, ec);
	if(ec)
	{
		return chosen;
	}
	if(fs::is_regular_file(status))
	{
		const std::string ext = LowerExtension(content);
		if(".cue" == ext || ".iso" == ext || ".mds" == ext || ".ccd" == ext)
		{
			chosen.push_back({"cd0", contentPath, 1});
		}
		else if(".d77" == ext || ".d88" == ext || ".rdd" == ext || ".hdm" == ext || ".fdi" == ext || ".xdf" == ext)
		{
			chosen.push_back({"fdd0", contentPath, 0});
		}
		else if(".h0" == ext || ".h1" == ext || ".h2" == ext || ".h3" == ext || ".h4" == ext || ".hd" == ext || ".hdd" == ext)
		{
			chosen.push_back({"hdd0", contentPath, 0});
		}
		else if((".bin" == ext || ".img" == ext) && !CdSheetBeside(contentPath).empty())
		{
			// A track of a CUE sheet: the disc is mounted through its sheet, read-only.
			chosen.push_back({"cd0", CdSheetBeside(contentPath), 1});
		}
		else if(".bin" == ext || ".img" == ext || ".raw" == ext)
		{
			// Reached only without a sheet beside the file, so size alone decides between floppy
			// and hard disk.
			const uintmax_t size = fs::file_size(content, ec);
			if(!ec && size <= kFloppyMaxBytes)
			{
				chosen.push_back({"fdd0", contentPath, 0});
			}
			else if(!ec && size >= kHardDiskMinBytes)
			{
				chosen.push_back({"hdd0", contentPath, 0});
			}
		}
		return chosen;
	}
	if(!fs::is_directory(status))
	{
		return chosen;
	}

	std::vector<fs::path> cdA, cdB, floppies, hardDisks;
	int counted = 0;
	fs::recursive_directory_iterator it(content, fs::directory_options::skip_permission_denied, ec);
	for(; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
	{
		const fs::directory_entry &entry = *it;
		const std::string name = entry.path().filename().string();
		std::error_code typeEc;
		if(entry.is_directory(typeEc) && !entry.is_symlink(typeEc))
		{
			// Depth counts from 0 for direct children, so a/b/c/d/x.cue is found but
			// a/b/c/d/e/x.cue is not: e sits at depth 4 and is not entered.
			if(it.depth() > 3 || (!name.empty() && '.' == name[0]) || "__MACOSX" == name)
			{
				it.disable_recursion_pending();
			}
			continue;
		}
		if(!entry.is_regular_file(typeEc) || (!name.empty() && '.' == name[0]))
		{
			continue;
		}
		const std::string ext = LowerExtension(entry.path());
		if(".cue" == ext || ".mds" == ext || ".ccd" == ext)
		{
			cdA.push_back(entry.path());
		}
		else if(".iso" == ext)
		{
			cdB.push_back(entry.path());
		}
		else if(".img" == ext && !CdSheetBeside(entry.path().string()).empty())
		{
			// A track of a CUE sheet the walk finds as well.
		}
		else if(".d77" == ext || ".d88" == ext || ".rdd" == ext || ".hdm" == ext || ".fdi" == ext || ".xdf" == ext || ".img" == ext)
		{
			std::error_code sizeEc;
			const uintmax_t size = entry.file_size(sizeEc);
			if(!sizeEc && size <= kFloppyMaxBytes)
			{
				floppies.push_back(entry.path());
			}
			else if(!sizeEc && size >= kHardDiskMinBytes)
			{
				hardDisks.push_back(entry.path());
			}
		}
		else if(".h0" == ext || ".h1" == ext || ".h2" == ext || ".hd" == ext || ".hdd" == ext)
		{
			hardDisks.push_back(entry.path());
		}
		// Every visible regular file counts, whatever its extension, which bounds the walk in huge
		// folders. The 256th is still classified before the loop stops.
		if(++counted >= 256)
		{
			break;
		}
	}
	for(auto *list : {&cdA, &cdB, &floppies, &hardDisks})
	{
		// Directory iteration order is unspecified; sorting makes the picks below repeatable for
		// the files collected.
		std::sort(list->begin(), list->end(), PathLess);
	}
	// Sheet-type images win over a plain .iso: with game.cue and game.iso both present, cd0 gets
	// game.cue.
	if(!cdA.empty())
	{
		chosen.push_back({"cd0", cdA[0].string(), 1});
	}
	else if(!cdB.empty())
	{
		chosen.push_back({"cd0", cdB[0].string(), 1});
	}
	if(!floppies.empty())
	{
		chosen.push_back({"fdd0", floppies[0].string(), 0});
	}
	// The second floppy in sorted order goes into the second drive, so "disk1.d88" and "disk2.d88"
	// land in fdd0 and fdd1; further ones are ignored.
	if(floppies.size() >= 2)
	{
		chosen.push_back({"fdd1", floppies[1].string(), 0});
	}
	if(!hardDisks.empty())
	{
		chosen.push_back({"hdd0", hardDisks[0].string(), 0});
	}
	return chosen;
}
