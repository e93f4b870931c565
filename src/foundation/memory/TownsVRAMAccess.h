// The VRAM windows: linear and interleaved (single-page) views of the 1 MB VRAM,
// each in a plain form, a form whose stores obey the 32-bit write mask, and a
// debug wrapper.  Header-only: these are the hottest windows after main RAM.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/memory/MemoryAccess.h"
#include "foundation/util/LittleEndian.h"

/* The windows reach VRAM and the write mask through two host pointers that the
   physical-memory device hands them once (both arrays are fixed members of the
   device), so an access costs no indirection through the device. */
class TownsVRAMAccessBase : public TownsMemAccess
{
public:
	enum : unsigned int
	{
		VRAM_SIZE = 0x100000,
	};
	unsigned char *vram = nullptr;
	// Eight bytes: the four mask bytes followed by a copy of themselves.
	const unsigned char *vramMask = nullptr;

	void AttachVRAM(unsigned char *vramPtr, const unsigned char *maskPtr)
	{
		vram = vramPtr;
		vramMask = maskPtr;
	}

protected:
	~TownsVRAMAccessBase() = default;

	static inline unsigned char Merge(unsigned char old, unsigned char data, unsigned char mask)
	{
		return (unsigned char)((old & ~mask) | (data & mask));
	}
};

// Linear view: VRAM offset (a & FFFFFh) XOR N.
template <unsigned int N>
class TownsVRAMAccessTemplate : public TownsVRAMAccessBase
{
public:
	~TownsVRAMAccessTemplate() = default;

	static inline unsigned int Offset(unsigned int physAddr) { return (physAddr & 0xFFFFF) ^ N; }

	unsigned int FetchByte(unsigned int physAddr) const override { return vram[Offset(physAddr)]; }
	unsigned int FetchWord(unsigned int physAddr) const override
	{
		auto v = Offset(physAddr);
		// Only the upper-half view can reach the last byte of VRAM; past it reads FFh.
		if constexpr(0 != N)
		{
			if(VRAM_SIZE - 2 < v)
			{
				return vram[v] | 0xFF00;
			}
		}
		return LoadLE16(vram + v);
	}
	unsigned int FetchDword(unsigned int physAddr) const override
	{
		auto v = Offset(physAddr);
		if constexpr(0 != N)
		{
			if(VRAM_SIZE - 4 < v)
			{
				unsigned int data = 0;
				for(unsigned int i = 0; i < 4; ++i)
				{
					data |= (v + i < VRAM_SIZE ? vram[v + i] : 0xFFu) << (i * 8);
				}
				return data;
			}
		}
		return LoadLE32(vram + v);
	}
	void StoreByte(unsigned int physAddr, unsigned char data) override { vram[Offset(physAddr)] = data; }
	void StoreWord(unsigned int physAddr, unsigned int data) override
	{
		auto v = Offset(physAddr);
		if constexpr(0 != N)
		{
			if(VRAM_SIZE - 2 < v)
			{
				vram[v] = (unsigned char)data;
				return;
			}
		}
		StoreLE16(vram + v, data);
	}
	void StoreDword(unsigned int physAddr, unsigned int data) override
	{
		auto v = Offset(physAddr);
		if constexpr(0 != N)
		{
			if(VRAM_SIZE - 4 < v)
			{
				for(unsigned int i = 0; v + i < VRAM_SIZE; ++i)
				{
					vram[v + i] = (unsigned char)(data >> (i * 8));
				}
				return;
			}
		}
		StoreLE32(vram + v, data);
	}
};

template <unsigned int N>
class TownsVRAMAccessWithMaskTemplate : public TownsVRAMAccessTemplate<N>
{
public:
	using B = TownsVRAMAccessTemplate<N>;
	~TownsVRAMAccessWithMaskTemplate() = default;

	void StoreByte(unsigned int physAddr, unsigned char data) override
	{
		auto v = B::Offset(physAddr);
		B::vram[v] = B::Merge(B::vram[v], data, B::vramMask[physAddr & 3]);
	}
	void StoreWord(unsigned int physAddr, unsigned int data) override
	{
		auto v = B::Offset(physAddr);
		auto mask = B::vramMask + (physAddr & 3);
		if constexpr(0 != N)
		{
			if(B::VRAM_SIZE - 2 < v)
			{
				B::vram[v] = B::Merge(B::vram[v], (unsigned char)data, mask[0]);
				return;
			}
		}
		auto m = LoadLE16(mask);
		StoreLE16(B::vram + v, (LoadLE16(B::vram + v) & ~m) | (data & m));
	}
	void StoreDword(unsigned int physAddr, unsigned int data) override
	{
		auto v = B::Offset(physAddr);
		auto mask = B::vramMask + (physAddr & 3);
		if constexpr(0 != N)
		{
			if(B::VRAM_SIZE - 4 < v)
			{
				for(unsigned int i = 0; v + i < B::VRAM_SIZE; ++i)
				{
					B::vram[v + i] = B::Merge(B::vram[v + i], (unsigned char)(data >> (i * 8)), mask[i]);
				}
				return;
			}
		}
		auto m = LoadLE32(mask);
		StoreLE32(B::vram + v, (LoadLE32(B::vram + v) & ~m) | (data & m));
	}
};

/* Single-page views show the two 256 KB layer pages as one frame buffer,
   alternating between the pages every 4 bytes.  The transforms keep the two
   lowest address bits, so a word at an even address and a dword at a multiple
   of 4 stay inside one 4-byte group. */
class TownsSinglePageVRAMAddressTransform
{
public:
	static inline unsigned int Transform(unsigned int a)
	{
		return (a & 3) | ((a >> 1) & 0x3FFFC) | ((a & 4) << 16);
	}
};

class TownsSinglePageHighResVRAMAddressTransform
{
public:
	static inline unsigned int Transform(unsigned int a)
	{
		return (a & 0x80003) | ((a >> 1) & 0x3FFFC) | ((a & 4) << 16);
	}
};

template <unsigned int N, class T>
class TownsSinglePageVRAMAccessTemplate : public TownsVRAMAccessBase, public T
{
public:
	~TownsSinglePageVRAMAccessTemplate() = default;

	static inline unsigned int Offset(unsigned int physAddr) { return (T::Transform(physAddr) + N) & (VRAM_SIZE - 1); }

	unsigned int FetchByte(unsigned int physAddr) const override { return vram[Offset(physAddr)]; }
	unsigned int FetchWord(unsigned int physAddr) const override
	{
		if(0 == (physAddr & 1))
		{
			return LoadLE16(vram + Offset(physAddr));
		}
		return vram[Offset(physAddr)] | (vram[Offset(physAddr + 1)] << 8);
	}
	unsigned int FetchDword(unsigned int physAddr) const override
	{
		if(0 == (physAddr & 3))
		{
			return LoadLE32(vram + Offset(physAddr));
		}
		return (unsigned int)vram[Offset(physAddr)] | ((unsigned int)vram[Offset(physAddr + 1)] << 8) |
		       ((unsigned int)vram[Offset(physAddr + 2)] << 16) | ((unsigned int)vram[Offset(physAddr + 3)] << 24);
	}
	void StoreByte(unsigned int physAddr, unsigned char data) override { vram[Offset(physAddr)] = data; }
	void StoreWord(unsigned int physAddr, unsigned int data) override
	{
		if(0 == (physAddr & 1))
		{
			StoreLE16(vram + Offset(physAddr), data);
			return;
		}
		vram[Offset(physAddr)] = (unsigned char)data;
		vram[Offset(physAddr + 1)] = (unsigned char)(data >> 8);
	}
	void StoreDword(unsigned int physAddr, unsigned int data) override
	{
		if(0 == (physAddr & 3))
		{
			StoreLE32(vram + Offset(physAddr), data);
			return;
		}
		for(unsigned int i = 0; i < 4; ++i)
		{
			vram[Offset(physAddr + i)] = (unsigned char)(data >> (i * 8));
		}
	}
};

template <unsigned int N, class T>
class TownsSinglePageVRAMAccessWithMaskTemplate : public TownsSinglePageVRAMAccessTemplate<N, T>
{
public:
	using B = TownsSinglePageVRAMAccessTemplate<N, T>;
	~TownsSinglePageVRAMAccessWithMaskTemplate() = default;

	void StoreByte(unsigned int physAddr, unsigned char data) override
	{
		auto v = B::Offset(physAddr);
		B::vram[v] = B::Merge(B::vram[v], data, B::vramMask[physAddr & 3]);
	}
	void StoreWord(unsigned int physAddr, unsigned int data) override
	{
		auto mask = B::vramMask + (physAddr & 3);
		if(0 == (physAddr & 1))
		{
			auto p = B::vram + B::Offset(physAddr);
			auto m = LoadLE16(mask);
			StoreLE16(p, (LoadLE16(p) & ~m) | (data & m));
			return;
		}
		for(unsigned int i = 0; i < 2; ++i)
		{
			auto v = B::Offset(physAddr + i);
			B::vram[v] = B::Merge(B::vram[v], (unsigned char)(data >> (i * 8)), mask[i]);
		}
	}
	void StoreDword(unsigned int physAddr, unsigned int data) override
	{
		auto mask = B::vramMask + (physAddr & 3);
		if(0 == (physAddr & 3))
		{
			auto p = B::vram + B::Offset(physAddr);
			auto m = LoadLE32(mask);
			StoreLE32(p, (LoadLE32(p) & ~m) | (data & m));
			return;
		}
		for(unsigned int i = 0; i < 4; ++i)
		{
			auto v = B::Offset(physAddr + i);
			B::vram[v] = B::Merge(B::vram[v], (unsigned char)(data >> (i * 8)), mask[i]);
		}
	}
};

/* A plain view that can stop the machine before each access.  The stop goes
   through a function the physical-memory device supplies, so this header needs
   nothing of the CPU or the debugger. */
class TownsMemAccessDebugHook
{
public:
	virtual void BreakWithReason(const char *reason) = 0;

protected:
	~TownsMemAccessDebugHook() = default;
};

template <class B>
class TownsMemAccessDebug : public B
{
public:
	bool breakOnWrite = false;
	bool breakOnRead = false;
	TownsMemAccessDebugHook *hook = nullptr;

	~TownsMemAccessDebug() = default;

	unsigned int FetchByte(unsigned int physAddr) const override
	{
		ReadBreak();
		return B::FetchByte(physAddr);
	}
	unsigned int FetchWord(unsigned int physAddr) const override
	{
		ReadBreak();
		return B::FetchWord(physAddr);
	}
	unsigned int FetchDword(unsigned int physAddr) const override
	{
		ReadBreak();
		return B::FetchDword(physAddr);
	}
	void StoreByte(unsigned int physAddr, unsigned char data) override
	{
		WriteBreak();
		B::StoreByte(physAddr, data);
	}
	void StoreWord(unsigned int physAddr, unsigned int data) override
	{
		WriteBreak();
		B::StoreWord(physAddr, data);
	}
	void StoreDword(unsigned int physAddr, unsigned int data) override
	{
		WriteBreak();
		B::StoreDword(physAddr, data);
	}

private:
	void ReadBreak(void) const
	{
		if(breakOnRead && nullptr != hook)
		{
			hook->BreakWithReason("Memory Read");
		}
	}
	void WriteBreak(void) const
	{
		if(breakOnWrite && nullptr != hook)
		{
			hook->BreakWithReason("Memory Write");
		}
	}
};
