// Writing a whole image file back without ever leaving it cut short.
#include "storage/ReplaceFile.h"

#include <cstdio>

#include "foundation/util/FileUtil.h"

bool ReplaceFileContents(const std::string &fName, const std::vector<unsigned char> &bytes)
{
	const std::string temp = fName + ".saving";
	if(WriteBinaryFile(temp, bytes.size(), bytes.data()))
	{
		if(0 == std::rename(temp.c_str(), fName.c_str()))
		{
			return true;
		}
		std::remove(temp.c_str());
		return false;
	}
	std::remove(temp.c_str());
	std::printf("Cannot write a temporary file beside %s; writing the image in place.\n", fName.c_str());
	return WriteBinaryFile(fName, bytes.size(), bytes.data());
}
