// Writes the Shift-JIS pair table source to standard output:
//   sjis-table-gen > src/filesharing/SJISTable.cpp
#include <cstdio>

#include "SJISTableSource.h"

int main(void)
{
	const std::string text = sjistable::MakeSource();
	if(text.empty())
	{
		std::fprintf(stderr, "iconv does not know the charset %s\n", sjistable::Charset());
		return 1;
	}
	std::fwrite(text.data(), 1, text.size(), stdout);
	return 0;
}
