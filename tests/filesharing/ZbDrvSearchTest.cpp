// Directory searches of the network drive: a guest find-first/find-next loop (the stub's search
// kind) over a host folder, compared with the folder as read at test time, names through iconv.
#include <gtest/gtest.h>

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "filesharing/ZbDrvGuest.h"
#include "foundation/util/FileUtil.h"

using namespace zbdrv_guest;
namespace fs = std::filesystem;

namespace
{
// The text in the other code; false when iconv cannot convert all of it.
bool Iconv(const char *to, const char *from, const std::string &text, std::string &out)
{
	iconv_t cd = iconv_open(to, from);
	EXPECT_NE((iconv_t)-1, cd) << "iconv has no CP932";
	if((iconv_t)-1 == cd)
	{
		return false;
	}
	std::string in = text;
	out.assign(text.size() * 2 + 4, '\0');
	char *src = in.data(), *dst = out.data();
	size_t srcLeft = in.size(), dstLeft = out.size();
	const bool ok = ((size_t)-1 != iconv(cd, &src, &srcLeft, &dst, &dstLeft));
	iconv_close(cd);
	out.resize(out.size() - dstLeft);
	return ok;
}

// The guest (CP932) form of a host name; false when there is none that converts back to the name.
bool ToCP932(const std::string &utf8, std::string &cp932)
{
	std::string back;
	return Iconv("CP932", "UTF-8", utf8, cp932) && Iconv("UTF-8", "CP932", cp932, back) && back == utf8;
}

void WriteBytes(const fs::path &p, size_t n)
{
	const std::string text(n, 'z');
	WriteBinaryFile(p.string(), text.size(), (const unsigned char *)text.data());
}

// What a DOS directory entry of the search shows: the 8.3 name in 11 characters, attribute, size.
struct Listed
{
	std::string name;
	unsigned int attr;
	uint32_t size;
	bool operator<(const Listed &o) const { return name < o.name; }
	bool operator==(const Listed &o) const { return name == o.name && attr == o.attr && size == o.size; }
	friend std::ostream &operator<<(std::ostream &os, const Listed &l)
	{
		return os << "{" << l.name << " " << l.attr << " " << l.size << "}";
	}
};

std::string Fcb(const std::string &cp932)
{
	const size_t dot = cp932.find('.');
	std::string base = cp932.substr(0, dot), ext = (std::string::npos == dot) ? "" : cp932.substr(dot + 1);
	base.resize(8, ' ');
	ext.resize(3, ' ');
	return base + ext;
}

// The folder as the guest should see it, filtered by the search attribute (files always).
std::vector<Listed> Expected(const fs::path &folder, unsigned int attr, const std::string &ext)
{
	std::vector<Listed> v;
	if(0 != (attr & 0x10) && ext.empty())
	{
		v.push_back({".          ", 0x10, 0});
		v.push_back({"..         ", 0x10, 0});
	}
	for(auto &e : fs::directory_iterator(folder))
	{
		const std::string name = e.path().filename().string();
		std::string cp932;
		if(std::string::npos != name.find('\\') || !ToCP932(name, cp932))
		{
			continue; // a host name the guest cannot use
		}
		const std::string fcb = Fcb(cp932);
		const bool dir = e.is_directory();
		if((dir && 0 == (attr & 0x10)) || (!ext.empty() && fcb.substr(8) != ext))
		{
			continue;
		}
		v.push_back({fcb, dir ? 0x10u : 0u, dir ? 0u : (uint32_t)e.file_size()});
	}
	std::sort(v.begin(), v.end());
	return v;
}
} // namespace

class ZbDrvSearch : public ::testing::TestWithParam<uint16_t>
{
protected:
	fs::path share;
	std::unique_ptr<DosGuest> g;

	void SetUp() override
	{
		share = fs::path(testing::TempDir()) / ("zbdrv_search_" + std::to_string(getpid()) + "_" +
		                                        std::to_string(GetParam()));
		fs::remove_all(share);
		const auto list = share / "LIST";
		fs::create_directories(list / "SUB1");
		fs::create_directories(list / "SUB2");
		WriteBytes(list / "A.TXT", 10);
		WriteBytes(list / "B.DAT", 300);
		WriteBytes(list / "C.TXT", 0);
		WriteBytes(list / "BIG.BIN", 70000);
		WriteBytes(list / "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.TXT", 7); // 日本語.TXT
		WriteBytes(list / "BACK\\SL.TXT", 5);
		WriteBytes(list / "CAF\xC3\x89.TXT", 3);  // CAFÉ.TXT: no Shift-JIS form
		WriteBytes(list / "\xC3\xA9T\xC3\xA9.TXT", 3); // éTé.TXT

		g = StartSharedDriveGuest(GetParam(), share.string());
		ASSERT_NE(nullptr, g);
	}
	void TearDown() override { fs::remove_all(share); }

	// The guest's find-first/find-next loop; the entries it collected, sorted.
	std::vector<Listed> Search(const std::string &fn1, unsigned int attr, Reply &last)
	{
		g->SetFn1(fn1);
		g->SetSearchAttribute(attr);
		Request r;
		r.bx = 0x111B;
		r.kind = 1;
		last = g->Run(r);
		std::vector<Listed> v;
		for(unsigned int i = 0; i < last.count; ++i)
		{
			const uint32_t e = MAIL + 0x100 + 32 * i;
			v.push_back({g->Bytes(e, 11), g->Byte(e + 0x0B), g->Dword(e + 0x1C)});
		}
		std::sort(v.begin(), v.end());
		return v;
	}
	bool AnySearchActive()
	{
		for(auto &s : g->towns->zbdrv.drives[0].searchSlots)
		{
			if(s.inUse)
			{
				return true;
			}
		}
		return false;
	}
};

INSTANTIATE_TEST_SUITE_P(Dos3AndDos4, ZbDrvSearch, ::testing::Values((uint16_t)DOS3, (uint16_t)DOS4));

TEST_P(ZbDrvSearch, ListingsMatchTheFolder)
{
	const struct
	{
		const char *fn1;
		unsigned int attr;
		const char *ext;
	} searches[] = {
	    {"Q:\\LIST\\????????.???", 0x10, ""},
	    {"Q:\\LIST\\????????.???", 0x00, ""},
	    {"q:\\list\\????????.TXT", 0x16, "TXT"},
	};
	for(auto &s : searches)
	{
		SCOPED_TRACE(s.fn1);
		Reply last;
		const auto got = Search(s.fn1, s.attr, last);
		EXPECT_EQ(Expected(share / "LIST", s.attr, s.ext), got);
		EXPECT_TRUE(last.CF());
		EXPECT_EQ(0x12u, last.AX()) << "find next after the last";
		EXPECT_EQ(0x80u + 17, g->Byte(DosGuest::Dta())) << "80h + drive Q (A = 1)";
		EXPECT_EQ(s.attr, g->Byte(DosGuest::Dta() + 0x0C));
	}
	EXPECT_FALSE(AnySearchActive()) << "searches run to their end free their slots";

	Reply last;
	EXPECT_TRUE(Search("Q:\\LIST\\????????.XYZ", 0x16, last).empty());
	EXPECT_EQ(2u, last.AX());
	Search("Q:\\NOWHERE\\????????.???", 0x16, last);
	EXPECT_EQ(2u, last.AX());
	Search("Q:\\LIST\\..\\????????.???", 0x16, last);
	EXPECT_EQ(5u, last.AX());
	EXPECT_FALSE(AnySearchActive());

	// The volume label, without a host search.
	g->Text(DosGuest::Dta() + 0x15, std::string(32, '#'), false);
	g->SetFn1("Q:\\????????.???");
	g->SetSearchAttribute(0x08);
	Request label;
	label.bx = 0x111B;
	last = g->Run(label);
	EXPECT_FALSE(last.CF());
	EXPECT_EQ("QUORLANDRIV", g->Bytes(DosGuest::Dta() + 0x15, 11));
	EXPECT_EQ(0x08u, g->Byte(DosGuest::Dta() + 0x15 + 0x0B));
	EXPECT_EQ(std::string(6, '\0'), g->Bytes(DosGuest::Dta() + 0x2B, 6));
	EXPECT_EQ('#', (char)g->Byte(DosGuest::Dta() + 0x15 + 0x0C)) << "the rest of the entry stays";
	EXPECT_FALSE(AnySearchActive());

	// Searches of local drives are not the device's.
	Search("C:\\????????.???", 0x16, last);
	EXPECT_TRUE(last.PF());
	g->Byte(DosGuest::Dta(), 0x03);
	Request next;
	next.bx = 0x111C;
	EXPECT_TRUE(g->Run(next).PF());
}
