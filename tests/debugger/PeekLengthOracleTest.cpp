// The peek decoder's instruction lengths against objdump over a corpus made from the operand-kind
// table: every opcode with every ModR/M byte (SIB bytes in 32-bit code), 66h and 67h prefixes,
// every FPU escape with every second byte, in 16- and 32-bit code; one instruction per 16-byte slot
// padded with NOPs, so a disagreement cannot spill into the next entry.  Also the peek decoder's
// own guarantees: absent pages, the 16-bit wrap and the 15-byte cut.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "cpu/CPURig.h"
#include "foundation/util/FileUtil.h"

namespace
{
enum
{
	SLOT = 16,
};

bool IsPrefix(unsigned int b)
{
	return 0x26 == b || 0x2E == b || 0x36 == b || 0x3E == b || 0x64 == b || 0x65 == b || 0x66 == b || 0x67 == b || 0xF0 == b ||
	       0xF2 == b || 0xF3 == b || 0x9B == b || 0x0F == b;
}

// The two-byte opcodes the i486 defines without operand bytes (kind 0 in the table).
bool IsI486PlainTwoByte(unsigned int op)
{
	return 0x06 == op || 0x08 == op || 0x09 == op || 0xA0 == op || 0xA1 == op || 0xA2 == op || 0xA8 == op || 0xA9 == op ||
	       (0xC8 <= op && op <= 0xCF);
}

struct Entry
{
	std::vector<unsigned char> bytes;
};

std::vector<Entry> MakeCorpus(unsigned int codeSize)
{
	const uint8_t *kinds = i486DXCommon::OperandKindTable();
	std::vector<Entry> corpus;
	auto add = [&corpus](std::vector<unsigned char> b) { corpus.push_back(Entry{std::move(b)}); };
	for(unsigned int op = 0; op < 0x200; ++op)
	{
		if(op < 0x100 && IsPrefix(op)) continue;
		const bool twoByte = (0x100 <= op);
		if(twoByte && 0 == kinds[op] && !IsI486PlainTwoByte(op & 0xFF)) continue;
		std::vector<unsigned char> head;
		if(twoByte) head.push_back(0x0F);
		head.push_back((unsigned char)op);
		// Every ModR/M byte (harmless for opcodes that take none: the byte is then the next NOP's
		// place and the slot's NOP padding follows).
		for(unsigned int modRM = 0; modRM < 256; ++modRM)
		{
			auto b = head;
			b.push_back((unsigned char)modRM);
			// A SIB byte that walks every base and index over the corpus.
			b.push_back((unsigned char)((modRM * 37 + op) & 0xFF));
			add(b);
			if(0 == kinds[op]) break;
			const unsigned int reg = (modRM >> 3) & 7;
			if(0 == reg || 1 == reg || 6 == reg)
			{
				for(unsigned char prefix : {0x66, 0x67})
				{
					auto p = b;
					p.insert(p.begin(), prefix);
					add(p);
				}
			}
		}
	}
	if(32 == codeSize)
	{
		// Every SIB byte under every mod.
		for(unsigned int mod = 0; mod < 3; ++mod)
		{
			for(unsigned int sib = 0; sib < 256; ++sib) add({0x8B, (unsigned char)((mod << 6) | 4), (unsigned char)sib});
		}
	}
	// Operand-size and address-size prefixes on the instructions whose length they change.
	for(unsigned char op : {0x05, 0x68, 0x69, 0x81, 0xA1, 0xB8, 0xC7, 0xE8, 0xE9, 0x9A, 0xEA, 0xF7})
	{
		for(unsigned char prefix : {0x66, 0x67})
		{
			add({prefix, op, 0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
			add({prefix, prefix, op, 0x06, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
		}
	}
	return corpus;
}

// What the comparison leaves out, each with its reason.
struct Exclusion
{
	const char *reason;
	bool (*applies)(const std::vector<unsigned char> &bytes, const std::string &oracleText);
};

unsigned int OpcodeIndex(const std::vector<unsigned char> &b)
{
	size_t i = 0;
	while(i < b.size() && (0x66 == b[i] || 0x67 == b[i])) ++i;
	return i;
}

const Exclusion exclusions[] = {
    {"undefined opcodes: the oracle says (bad), the i486 raises #UD before length matters",
     [](const std::vector<unsigned char> &, const std::string &t) { return std::string::npos != t.find("(bad)"); }},
    {"forms the oracle decodes as later CPUs' instructions (FISTTP, FCMOVcc, FCOMI, FUCOMI, SERIALIZE...)",
     [](const std::vector<unsigned char> &, const std::string &t) {
	     const auto tab = t.rfind('\t');
	     const std::string mnemonic = t.substr(std::string::npos == tab ? 0 : tab + 1);
	     for(const char *m : {"fisttp", "fcmov", "fcomi", "fucomi", "serialize"})
	     {
		     // After the prefix words objdump prints (data32, addr32, ...).
		     if(0 == mnemonic.rfind(m, 0) || std::string::npos != mnemonic.find(std::string(" ") + m)) return true;
	     }
	     return false;
     }},
    {"VEX and EVEX prefixes: C4h, C5h and 62h with a register ModR/M form are no LES, LDS or BOUND on the i486 (#UD)",
     [](const std::vector<unsigned char> &b, const std::string &) {
	     const auto i = OpcodeIndex(b);
	     return i + 1 < b.size() && (0xC4 == b[i] || 0xC5 == b[i] || 0x62 == b[i]) && 0xC0 <= b[i + 1];
     }},
};

// Bytes per slot as objdump reads them: slot offset -> (byte count, text).
std::map<uint32_t, std::pair<unsigned int, std::string>> OracleLengths(const std::string &file, unsigned int codeSize)
{
	std::map<uint32_t, std::pair<unsigned int, std::string>> out;
	const std::string cmd = std::string("objdump -D -z -b binary -m ") + (16 == codeSize ? "i8086" : "i386") +
	                        " -M intel --insn-width=16 '" + file + "'";
	FILE *pp = popen(cmd.c_str(), "r");
	if(nullptr == pp) return out;
	char buf[1024];
	while(nullptr != std::fgets(buf, sizeof(buf), pp))
	{
		unsigned int addr;
		char colon;
		if(2 != std::sscanf(buf, " %x%c", &addr, &colon) || ':' != colon || 0 != addr % SLOT) continue;
		const char *p = std::strchr(buf, '\t');
		if(nullptr == p) continue;
		++p;
		unsigned int count = 0;
		while(std::isxdigit((unsigned char)p[0]) && std::isxdigit((unsigned char)p[1]) && ' ' == p[2])
		{
			++count;
			p += 3;
		}
		std::string text = buf;
		while(!text.empty() && ('\n' == text.back() || '\r' == text.back())) text.pop_back();
		out[addr] = {count, text};
	}
	pclose(pp);
	return out;
}
} // namespace

TEST(PeekDecoder, LengthsMatchObjdumpOverTheOperandKindCorpus)
{
	for(unsigned int codeSize : {16u, 32u})
	{
		const auto corpus = MakeCorpus(codeSize);
		std::vector<unsigned char> image(corpus.size() * SLOT, 0x90);
		for(size_t i = 0; i < corpus.size(); ++i)
		{
			std::copy(corpus[i].bytes.begin(), corpus[i].bytes.end(), image.begin() + i * SLOT);
		}
		const std::string file = testing::TempDir() + "peek_corpus_" + std::to_string(getpid()) + "_" + std::to_string(codeSize) + ".bin";
		ASSERT_TRUE(WriteBinaryFile(file, image.size(), image.data()));
		const auto oracle = OracleLengths(file, codeSize);
		std::filesystem::remove(file);
		ASSERT_EQ(corpus.size(), oracle.size()) << "objdump (binutils) missing or unreadable output";

		CPURig rig;
		ASSERT_LE(image.size(), rig.ram.bytes.size());
		std::copy(image.begin(), image.end(), rig.ram.bytes.begin());
		std::map<std::string, unsigned int> excluded;
		unsigned int compared = 0, mismatches = 0;
		for(size_t i = 0; i < corpus.size(); ++i)
		{
			const uint32_t at = (uint32_t)(i * SLOT);
			const auto &[want, text] = oracle.at(at);
			const Exclusion *skip = nullptr;
			for(const auto &e : exclusions)
			{
				if(e.applies(corpus[i].bytes, text))
				{
					skip = &e;
					break;
				}
			}
			if(nullptr != skip)
			{
				++excluded[skip->reason];
				continue;
			}
			i486DXCommon::LoadedSegment cs;
			cs.baseLinearAddr = (16 == codeSize ? (at & 0xFFFF0000) : 0);
			cs.addressSize = cs.operandSize = codeSize;
			i486DXCommon::PageWindow window;
			i486Instruction inst{};
			rig.cpu.PeekInstruction(window, inst, cs, 16 == codeSize ? (at & 0xFFFF) : at, rig.mem, codeSize, codeSize);
			++compared;
			if(want != inst.numBytes && ++mismatches <= 400)
			{
				ADD_FAILURE() << codeSize << "-bit: peek " << (unsigned int)inst.numBytes << " bytes, objdump " << want << ": " << text;
			}
		}
		EXPECT_EQ(0u, mismatches) << codeSize << "-bit";
		EXPECT_LT(corpus.size() / 2, compared);
		for(const auto &[reason, count] : excluded) std::cout << codeSize << "-bit, left out " << count << ": " << reason << std::endl;
	}
}

TEST(PeekDecoder, NeverFaultsOnAbsentPagesWrapsAndCutsPrefixRuns)
{
	CPURig rig;
	auto &st = rig.cpu.state;
	auto peek = [&rig](const i486DXCommon::LoadedSegment &cs, uint32_t EIP, unsigned int size) {
		i486DXCommon::PageWindow window;
		i486Instruction inst{};
		rig.cpu.PeekInstruction(window, inst, cs, EIP, rig.mem, size, size);
		return inst;
	};
	i486DXCommon::LoadedSegment cs16;
	cs16.baseLinearAddr = 0x30000;

	// 16-bit code wraps at FFFFh: JMP $ with its displacement at offset 0000h.
	rig.ram.bytes[0x3FFFF] = 0xEB;
	rig.ram.bytes[0x30000] = 0xFE;
	auto inst = peek(cs16, 0xFFFF, 16);
	EXPECT_EQ(2u, inst.numBytes);
	EXPECT_EQ(0xEBu, inst.opCode);
	EXPECT_EQ(0xFEu, inst.EvalUimm8());

	// A whole 16-bit segment of prefix bytes: the decoder stops at 15 bytes instead of circling.
	std::fill(rig.ram.bytes.begin() + 0x30000, rig.ram.bytes.begin() + 0x40000, 0x26);
	inst = peek(cs16, 0xFFF8, 16);
	EXPECT_EQ(15u, inst.numBytes);
	EXPECT_EQ(0x26u, inst.segOverride);

	// Paging on, every page absent: the bytes come from the bottom of physical memory.
	rig.ram.bytes[0] = 0xB8;
	rig.ram.bytes[1] = 0x78;
	rig.ram.bytes[2] = 0x56;
	rig.ram.bytes[3] = 0x34;
	rig.ram.bytes[4] = 0x12;
	st.CR[3] = 0x80000; // a page directory of zeros
	st.CR[0] |= 0x80000001;
	i486DXCommon::LoadedSegment cs32;
	cs32.baseLinearAddr = 0x00400000;
	cs32.addressSize = cs32.operandSize = 32;
	inst = peek(cs32, 0, 32);
	EXPECT_EQ(5u, inst.numBytes);
	EXPECT_EQ(0xB8u, inst.opCode);
	EXPECT_EQ(0x12345678u, inst.EvalUimm32());
	EXPECT_FALSE(st.pendingFault.pending);
}
