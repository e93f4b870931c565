// The mouse-BIOS guest (tests/guest/dev_mouse_tbios.asm): what it reads from RAM before it starts,
// and the log of the button and pad changes it saw.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

namespace mouse_bios_guest
{
constexpr uint32_t AREA = 0x40000, WORK_OFFSET = 0x20000, POINTER = 0x20004, REPORTS = 0x20008;
constexpr uint32_t LIMIT_X = 0x2000C, LIMIT_Y = 0x2000E, LOG_COUNT = 0x20010, LOG = 0x20100, LOG_MAX = 200;
constexpr uint32_t WORK = 0x50000;
constexpr unsigned int LOAD_SEGMENT = 0x1000;

inline unsigned int Word(const std::vector<unsigned char> &ram, uint32_t addr)
{
	return ram[addr] | (ram[addr + 1] << 8);
}

inline void PutWord(std::vector<unsigned char> &ram, uint32_t addr, unsigned int value)
{
	ram[addr] = (unsigned char)value;
	ram[addr + 1] = (unsigned char)(value >> 8);
}

inline void PutText(std::vector<unsigned char> &ram, uint32_t addr, const char *text)
{
	std::memcpy(ram.data() + addr, text, std::strlen(text));
}

// The TBIOS area's first two texts (the other two are the ones every version has); the guest's
// pointer words at `pointer`, starting at (100, 100).
inline void Prepare(std::vector<unsigned char> &ram, const char *t0, const char *t1, uint32_t pointer)
{
	PutText(ram, AREA, t0);
	PutText(ram, AREA + 8, t1);
	PutText(ram, AREA + 16, "towns");
	PutText(ram, AREA + 24, "tbios");
	PutWord(ram, WORK_OFFSET, WORK & 0xFFFF);
	PutWord(ram, WORK_OFFSET + 2, WORK >> 16);
	PutWord(ram, POINTER, pointer & 0xFFFF);
	PutWord(ram, POINTER + 2, pointer >> 16);
	PutWord(ram, pointer, 100);
	PutWord(ram, pointer + 2, 100);
}

// A change the guest saw: kind 1 the mouse buttons (bit 0 left, bit 1 right), kind 2 the pad on
// port 0 (bits 0-5 of its read, 1 = pressed); where its pointer was, and the reports it had read.
struct Change
{
	unsigned int kind, pressed;
	int x, y;
	unsigned int report;
	bool operator==(const Change &o) const { return kind == o.kind && pressed == o.pressed && x == o.x && y == o.y; }
};

inline std::ostream &operator<<(std::ostream &os, const Change &c)
{
	return os << "{kind " << c.kind << ", pressed " << c.pressed << " at " << c.x << "," << c.y << ", report "
	          << c.report << "}";
}

inline std::vector<Change> Changes(const std::vector<unsigned char> &ram)
{
	std::vector<Change> out;
	const uint32_t count = Word(ram, LOG_COUNT);
	for(uint32_t i = 0; i < count && i < LOG_MAX; ++i)
	{
		const uint32_t e = LOG + i * 8;
		out.push_back({ram[e], ram[e + 1], (int16_t)Word(ram, e + 2), (int16_t)Word(ram, e + 4), Word(ram, e + 6)});
	}
	return out;
}
} // namespace mouse_bios_guest
