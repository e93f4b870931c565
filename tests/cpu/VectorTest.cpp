// Runs the per-instruction vectors recorded on a real 80286 in real mode through the rig: one
// instruction each, comparing every register and the memory the vector lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "cpu/CPURig.h"

namespace
{
// A small JSON reader for the vector lines (objects, arrays, strings, integers).
struct JValue
{
	// The kind records what was parsed; true and false become NUM 1 and 0, and null leaves the
	// value as it was constructed.
	enum Kind
	{
		NUL,
		NUM,
		STR,
		ARR,
		OBJ
	} kind = NUL;
	long long num = 0;
	std::string str;
	std::vector<JValue> arr;
	// An object's members as two lists: a vector of pairs holding JValue would need JValue
	// complete where clang's standard library checks it.
	std::vector<std::string> keys;
	// values[i] belongs to keys[i], so the two lists must grow together.
	std::vector<JValue> values;

	// Searches in file order, so the first of two equal keys wins. The pointer leads into values
	// and is good only while that list is not changed; a missing key gives null.
	const JValue *Find(const char *key) const
	{
		for(size_t i = 0; i < keys.size(); ++i)
		{
			if(keys[i] == key) return &values[i];
		}
		return nullptr;
	}
	// A missing key reads as 0, the same as a stored 0; callers that must tell the two apart use
	// Find.
	long long Num(const char *key) const
	{
		auto *v = Find(key);
		return nullptr != v ? v->num : 0;
	}
};

// Recursive descent over one text: the methods share the index i, and each leaves it just after
// what it consumed. The text is held by reference and must outlive the parser. After a false
// return the value may be partly filled and should be dropped.
class JParser
{
public:
	explicit JParser(const std::string &text) : s(text) {}
	bool Parse(JValue &v)
	{
		return Value(v);
	}

private:
	const std::string &s;
	size_t i = 0;
	void Skip(void)
	{
		while(i < s.size() && (' ' == s[i] || '\t' == s[i] || '\r' == s[i] || '\n' == s[i])) ++i;
	}
	bool String(std::string &out)
	{
		if(i >= s.size() || '"' != s[i]) return false;
		++i;
		while(i < s.size() && '"' != s[i])
		{
			// Steps over the backslash and takes the next character as it stands, so an escaped
			// quote does not end the string.
			if('\\' == s[i] && i + 1 < s.size()) ++i;
			out.push_back(s[i++]);
		}
		if(i >= s.size()) return false;
		++i;
		return true;
	}
	bool Value(JValue &v)
	{
		Skip();
		if(i >= s.size()) return false;
		const char c = s[i];
		if('{' == c)
		{
			v.kind = JValue::OBJ;
			++i;
			Skip();
			// The empty object needs its own exit, because the loop below insists on a key. For
			// the same reason a comma straight before the closing brace is refused.
			if(i < s.size() && '}' == s[i])
			{
				++i;
				return true;
			}
			for(;;)
			{
				Skip();
				std::string key;
				if(!String(key)) return false;
				Skip();
				if(i >= s.size() || ':' != s[i]) return false;
				++i;
				JValue item;
				if(!Value(item)) return false;
				// Key and value are added only after the whole member has parsed, which keeps both
				// lists the same length.
				v.keys.push_back(std::move(key));
				v.values.push_back(std::move(item));
				Skip();
				if(i < s.size() && ',' == s[i])
				{
					++i;
					continue;
				}
				if(i < s.size() && '}' == s[i])
				{
					++i;
					return true;
				}
				return false;
			}
		}
		if('[' == c)
		{
			v.kind = JValue::ARR;
			++i;
			Skip();
			if(i < s.size() && ']' == s[i])
			{
				++i;
				return true;
			}
			for(;;)
			{
				JValue item;
				if(!Value(item)) return false;
				v.arr.push_back(std::move(item));
				Skip();
				if(i < s.size() && ',' == s[i])
				{
					++i;
					continue;
				}
				if(i < s.size() && ']' == s[i])
				{
					++i;
					return true;
				}
				return false;
			}
		}
		if('"' == c)
		{
			v.kind = JValue::STR;
			return String(v.str);
		}
		if('-' == c || ('0' <= c && c <= '9'))
		{
			v.kind = JValue::NUM;
			bool neg = ('-' == c);
			if(neg) ++i;
			// Reads integers only: for 12.5 it takes 12 and stops at the point, which the
			// enclosing list or object then refuses.
			long long n = 0;
			while(i < s.size() && '0' <= s[i] && s[i] <= '9') n = n * 10 + (s[i++] - '0');
			v.num = neg ? -n : n;
			return true;
		}
		if(0 == s.compare(i, 4, "null"))
		{
			i += 4;
			return true;
		}
		if(0 == s.compare(i, 4, "true") || 0 == s.compare(i, 5, "false"))
		{
			v.kind = JValue::NUM;
			v.num = ('t' == c) ? 1 : 0;
			i += ('t' == c) ? 4 : 5;
			return true;
		}
		return false;
	}
};

std::string VectorDir(void)
{
	if(const char *env = std::getenv("QUORLAN_CPU_VECTORS")) return env;
	return std::string(QUORLAN_SHARED_DIR) + "/cpu-vectors";
}

// Opcode files whose instructions are not built yet (the next CPU work shrinks this list).
const std::set<std::string> notBuiltYet = {
};

// Where this CPU deliberately differs from the 80286 in real mode: a whole file, or only its
// vectors that end in one exception.
struct Exclusion
{
	// The vector file's name without its suffix, matched whole: two hex digits of opcode, with a
	// group form's digit at index 3 where there is one, as in D3.4.
	const char *key;
	int exception; // -1: every vector of the file
	const char *reason;
};
const Exclusion exclusions[] = {
    {"D6", -1, "undefined opcode on this CPU (invalid-opcode exception), SALC on the 80286"},
    // When its word string access at offset FFFFh faults, the 80286 has already stepped SI or DI
    // (and CX under REP) for the faulting element; the 486 raises the fault with the instruction
    // restartable, its registers counting only the elements done.
    {"A5", 13, "MOVSW limit fault: SI/DI/CX count only the elements done on the 486"},
    {"A7", 13, "CMPSW limit fault: SI/DI/CX count only the elements done on the 486"},
    {"AB", 13, "STOSW limit fault: DI/CX count only the elements done on the 486"},
    {"AD", 13, "LODSW limit fault: SI/CX count only the elements done on the 486"},
    {"AF", 13, "SCASW limit fault: DI/CX count only the elements done on the 486"},
};

// The caller passes -1 for a vector that raises no exception, so an entry for exception 13 leaves
// the file's ordinary vectors in the comparison.
bool Excluded(const std::string &key, int exception)
{
	for(auto &e : exclusions)
	{
		if(key == e.key && (e.exception < 0 || e.exception == exception)) return true;
	}
	return false;
}

// Extra flag bits to ignore on a 486 (beyond the 80286 suite's masks).
uint32_t ExtraUndefinedFlags(const std::string &key, const JValue &vec, const std::vector<uint8_t> &bytes)
{
	uint32_t extra = 0;
	if("9D" == key || "CF" == key) extra |= 0xF000; // IOPL/NT load on the 486
	const std::string op = key.substr(0, 2);
	if("C0" == op || "C1" == op || "D0" == op || "D1" == op || "D2" == op || "D3" == op)
	{
		// Count as the instruction sees it.
		unsigned int count = 1;
		const auto &regs = *vec.Find("initial")->Find("regs");
		if("D2" == op || "D3" == op) count = regs.Num("cx") & 0xFF;
		else if("C0" == op || "C1" == op)
		{
			// The immediate is the last instruction byte.
			count = bytes.empty() ? 0 : bytes.back();
		}
		// The processor uses only the low five bits, so a CL of 21h shifts by one and its overflow
		// flag is still compared.
		count &= 31;
		if(1 < count) extra |= 0x0800;
		// Forms 4 to 6 are the left and logical right shifts. For D3.4 with CL = 10h the count is
		// 16 on a 16-bit operand, so overflow, auxiliary carry and carry are all ignored: 0811h.
		// With a count of 0 nothing is added, since the flags then stay as they were.
		const char reg = key.size() > 3 ? key[3] : '0';
		if('4' == reg || '5' == reg || '6' == reg)
		{
			if(0 != count) extra |= 0x0010;
			const unsigned int width = ("C0" == op || "D0" == op || "D2" == op) ? 8 : 16;
			if(width <= count) extra |= 0x0001;
		}
	}
	return extra;
}

// An unreadable file, a parse failure and a missing "masks" object all give an empty map, which
// the test treats as fatal.
std::map<std::string, uint32_t> LoadUndefinedMasks(const std::string &dir)
{
	std::map<std::string, uint32_t> masks;
	FILE *fp = std::fopen((dir + "/flags-masks.json").c_str(), "rb");
	if(nullptr == fp) return masks;
	std::string text;
	char buf[65536];
	size_t n;
	while(0 < (n = std::fread(buf, 1, sizeof(buf), fp))) text.append(buf, n);
	std::fclose(fp);
	JValue root;
	if(!JParser(text).Parse(root)) return masks;
	if(auto *m = root.Find("masks"))
	{
		for(size_t i = 0; i < m->keys.size(); ++i) masks[m->keys[i]] = (uint32_t)m->values[i].Num("undefined");
	}
	return masks;
}

// Two digits make one byte, so "0FA3" gives 0Fh, A3h. A pair that does not start with a hex digit
// makes stoi throw.
std::vector<uint8_t> HexBytes(const std::string &hex)
{
	std::vector<uint8_t> b;
	for(size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
	return b;
}

struct Tally
{
	// Compared counts the vectors that ran, passed or failed; skipped and excluded ones stay
	// outside it, so compared equal to passed means no failure.
	unsigned int compared = 0, passed = 0, skipped = 0, excluded = 0;
	std::vector<std::string> failures;
	std::map<std::string, unsigned int> failuresPerKey;
};

// Loads the initial state into the shared rig, runs the instruction, compares with the final state
// and zeroes the memory again. The vector must have "initial" and "final", each with "regs" and
// "ram", and "bytes" and "name", as these are used without a null check.
void RunVector(CPURig &rig, const std::string &key, const JValue &vec, uint32_t undefinedMask, Tally &tally)
{
	auto &cpu = rig.cpu;
	auto &st = cpu.state;
	const auto &init = *vec.Find("initial");
	const auto &fin = *vec.Find("final");
	const auto &ir = *init.Find("regs");
	const auto &fr = *fin.Find("regs");
	const auto *exc = vec.Find("exception");
	// This comes before the rig is touched, so an excluded vector leaves nothing to clean up.
	if(Excluded(key, nullptr != exc ? (int)exc->Num("number") : -1))
	{
		++tally.excluded;
		return;
	}
	const auto bytes = HexBytes(vec.Find("bytes")->str);

	// Real mode, no reset (a reset wipes 12 MB of translation cache).
	st.CR[0] = 0;
	st.mode = i486DXCommon::MODE_REAL;
	st.halt = false;
	st.pendingFault.pending = false;
	st.IDTR.linearBaseAddr = 0;
	st.IDTR.limit = 0x3FF;
	cpu.ClearPageWindows();
	st.EAX() = (uint32_t)ir.Num("ax");
	st.EBX() = (uint32_t)ir.Num("bx");
	st.ECX() = (uint32_t)ir.Num("cx");
	st.EDX() = (uint32_t)ir.Num("dx");
	st.ESP() = (uint32_t)ir.Num("sp");
	st.EBP() = (uint32_t)ir.Num("bp");
	st.ESI() = (uint32_t)ir.Num("si");
	st.EDI() = (uint32_t)ir.Num("di");
	st.EIP = (uint32_t)ir.Num("ip");
	st.EFLAGS = (uint32_t)ir.Num("flags");
	// The order must match the indices of sreg, since the loop pairs them by position.
	const char *segNames[] = {"es", "cs", "ss", "ds"};
	for(unsigned int s = 0; s < 4; ++s)
	{
		st.sreg[s].limit = 0xFFFF;
		cpu.LoadRealModeSegment(st.sreg[s], (unsigned int)ir.Num(segNames[s]));
	}
	// Each cell is an address and a byte. The instruction itself has to be among them: the "bytes"
	// field serves only the flag rules and the failure text.
	for(auto &cell : init.Find("ram")->arr) rig.ram.bytes[cell.arr[0].num] = (uint8_t)cell.arr[1].num;

	// A repeated string instruction runs in bursts and stays on itself until it is done.
	const uint32_t startEIP = st.EIP;
	const uint32_t startCS = st.CS().value;
	rig.Step();
	const bool stringOp = ('A' == key[0] && std::string("456789ABCDEF").find(key[1]) != std::string::npos && key[1] >= '4');
	// The CS test ends the loop when an exception's handler happens to start at the same EIP. The
	// cap turns an instruction that never finishes into a reported mismatch instead of a hang.
	for(unsigned int burst = 0; stringOp && burst < 1000 && st.EIP == startEIP && st.CS().value == startCS && !rig.vm.IsAborted(); ++burst)
	{
		rig.Step();
	}

	char line[512];
	bool ok = !rig.vm.IsAborted();
	std::string why = ok ? "" : ("abort: " + rig.vm.abortReason);
	// The reason is copied first; an abort left standing would fail every vector after this one.
	rig.vm.ClearAbort();
	const uint32_t flagMask = ~(undefinedMask | ExtraUndefinedFlags(key, vec, bytes)) & 0xFFFF;
	const struct
	{
		const char *name;
		uint32_t got;
	} regs[] = {
	    {"ax", st.EAX() & 0xFFFF}, {"bx", st.EBX() & 0xFFFF}, {"cx", st.ECX() & 0xFFFF}, {"dx", st.EDX() & 0xFFFF},
	    {"sp", st.ESP() & 0xFFFF}, {"bp", st.EBP() & 0xFFFF}, {"si", st.ESI() & 0xFFFF}, {"di", st.EDI() & 0xFFFF},
	    {"ip", st.EIP & 0xFFFF},   {"cs", st.CS().value},     {"ss", st.SS().value},     {"ds", st.DS().value},
	    {"es", st.ES().value},
	};
	for(auto &r : regs)
	{
		// A register absent from the final state would be expected to be 0, so the vectors must
		// list all thirteen.
		const uint32_t want = (uint32_t)fr.Num(r.name);
		if(want != r.got)
		{
			ok = false;
			std::snprintf(line, sizeof(line), " %s=%04X(want %04X)", r.name, r.got, want);
			why += line;
		}
	}
	if(((uint32_t)fr.Num("flags") & flagMask) != (st.EFLAGS & flagMask))
	{
		ok = false;
		std::snprintf(line, sizeof(line), " flags=%04X(want %04X)", st.EFLAGS & 0xFFFF, (unsigned int)fr.Num("flags"));
		why += line;
	}
	// The FLAGS image an exception pushed carries the same undefined bits.
	uint32_t flagImage = 0xFFFFFFFF;
	// An exception pushes FLAGS, CS and IP, so FLAGS lies four bytes above the final SP, wrapping
	// within the segment. With SS = 1000h and SP = FFFAh it is at 1FFFEh.
	if(nullptr != exc) flagImage = (uint32_t)(fr.Num("ss") * 16 + ((fr.Num("sp") + 4) & 0xFFFF));
	for(auto &cell : fin.Find("ram")->arr)
	{
		const uint32_t addr = (uint32_t)cell.arr[0].num;
		uint32_t want = (uint32_t)cell.arr[1].num, got = rig.ram.bytes[addr];
		if(addr == flagImage || addr == flagImage + 1)
		{
			const uint32_t m = (addr == flagImage) ? (flagMask & 0xFF) : (flagMask >> 8);
			want &= m;
			got &= m;
		}
		if(want != got)
		{
			ok = false;
			std::snprintf(line, sizeof(line), " [%06X]=%02X(want %02X)", addr, got, want);
			why += line;
		}
	}
	// Clean the pages this vector touched for the next one.
	for(auto *ram : {init.Find("ram"), fin.Find("ram")})
	{
		for(auto &cell : ram->arr) rig.ram.bytes[cell.arr[0].num] = 0;
	}
	const uint32_t stackBase = (uint32_t)(fr.Num("ss") * 16);
	// Also clears the stack from 8 bytes below the final SP to 7 above, wrapping at 64 KB, because
	// pushed bytes need not be listed in the vector.
	for(uint32_t o = 0; o < 16; ++o) rig.ram.bytes[stackBase + ((fr.Num("sp") + o - 8) & 0xFFFF)] = 0;

	++tally.compared;
	if(ok)
	{
		++tally.passed;
	}
	else if(++tally.failuresPerKey[key] <= 3)
	{
		// Only the first three failures of a key are kept as text; the count in failuresPerKey
		// goes on rising.
		tally.failures.push_back(key + " " + vec.Find("name")->str + " [" + vec.Find("bytes")->str + "]:" + why);
	}
}
} // namespace

TEST(CPUVectors, RealMode286VectorsMatch)
{
	const std::string dir = VectorDir();
	ASSERT_TRUE(std::filesystem::is_directory(dir)) << "no vector directory at " << dir << " (QUORLAN_CPU_VECTORS names another)";
	const auto masks = LoadUndefinedMasks(dir);
	// Without the masks, flags the 80286 leaves undefined would be compared and give false
	// failures.
	ASSERT_FALSE(masks.empty());

	CPURig rig;
	Tally tally;
	std::vector<std::string> keys;
	for(auto &entry : std::filesystem::directory_iterator(dir))
	{
		const std::string name = entry.path().filename().string();
		const std::string suffix = ".jsonl.gz";
		if(name.size() > suffix.size() && 0 == name.compare(name.size() - suffix.size(), suffix.size(), suffix))
		{
			keys.push_back(name.substr(0, name.size() - suffix.size()));
		}
	}
	// Directory order is unspecified; sorting keeps the run and its failure list in the same order
	// each time.
	std::sort(keys.begin(), keys.end());
	for(auto &key : keys)
	{
		if(notBuiltYet.count(key.substr(0, 2)))
		{
			tally.skipped += 200;
			continue;
		}
		const std::string cmd = "gzip -dc '" + dir + "/" + key + ".jsonl.gz'";
		FILE *pp = popen(cmd.c_str(), "r");
		ASSERT_NE(nullptr, pp);
		std::string text;
		char buf[65536];
		size_t n;
		while(0 < (n = std::fread(buf, 1, sizeof(buf), pp))) text.append(buf, n);
		pclose(pp);
		size_t pos = 0;
		const auto maskIt = masks.find(key);
		const uint32_t undefinedMask = (maskIt != masks.end()) ? maskIt->second : 0;
		while(pos < text.size())
		{
			size_t end = text.find('\n', pos);
			// A last line without a newline runs to the end of the text; pos then lands past the
			// end and the loop stops.
			if(std::string::npos == end) end = text.size();
			const std::string line = text.substr(pos, end - pos);
			pos = end + 1;
			if(line.empty()) continue;
			JValue vec;
			ASSERT_TRUE(JParser(line).Parse(vec)) << key;
			RunVector(rig, key, vec, undefinedMask, tally);
		}
	}
	std::printf("CPU vectors: %u compared, %u passed, %u excluded, %u not built yet\n", tally.compared, tally.passed, tally.excluded, tally.skipped);
	for(auto &f : tally.failures) std::printf("  FAIL %s\n", f.c_str());
	EXPECT_EQ(tally.compared, tally.passed);
	// Needed beside the check above, which would also hold with 0 compared and 0 passed.
	EXPECT_LT(0u, tally.compared);
}
