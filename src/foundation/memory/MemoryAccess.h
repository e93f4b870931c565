// The memory framework: MemoryAccess windows, the 4 KB-page MemoryMap over the
// 32-bit physical space, and TownsMemAccess, the base of the FM Towns windows.
#pragma once

#include <cstdint>
#include <vector>

class Device;
class TownsPhysicalMemory;

// A default-built value has a null pagePointer, meaning that no direct page is offered.
struct DirectPage
{
	uint32_t pageAddress = 0xFFFFFFFF; // nobody reads it
	unsigned char *pagePointer = nullptr; // first byte of the 4 KB page, or null
};

// A window that serves the pages it is installed on. It receives the full physical address, not an
// offset into itself. The map holds plain pointers to windows and does not own them, so a window
// must outlive its mapping.
class MemoryAccess
{
public:
	// Non-null marks a window placed in front of another. InstallOnPages then keeps the page entry
	// and exchanges the last window of the chain instead.
	MemoryAccess *nextAccess = nullptr;

	MemoryAccess() = default;
	MemoryAccess(const MemoryAccess &) = delete;
	MemoryAccess &operator=(const MemoryAccess &) = delete;

	virtual unsigned int FetchByte(unsigned int physAddr) const = 0;
	virtual unsigned int FetchWord(unsigned int physAddr) const = 0;
	virtual unsigned int FetchDword(unsigned int physAddr) const = 0;
	virtual void StoreByte(unsigned int physAddr, unsigned char data) = 0;
	virtual void StoreWord(unsigned int physAddr, unsigned int data) = 0;
	virtual void StoreDword(unsigned int physAddr, unsigned int data) = 0;
	// DMA takes the same path as an ordinary access unless a window overrides these two.
	virtual unsigned int DMAFetchByte(unsigned int physAddr) const { return FetchByte(physAddr); }
	virtual void DMAStoreByte(unsigned int physAddr, unsigned char data) { StoreByte(physAddr, data); }
	// A window has to override these to offer direct pages; by default its accesses stay on the
	// fetch and store calls.
	virtual DirectPage GetDirectReadPage(unsigned int) const { return DirectPage{}; }
	virtual DirectPage GetDirectWritePage(unsigned int) const { return DirectPage{}; }

protected:
	~MemoryAccess() = default;
};

// Stands on unmapped pages: reads give all ones at each width and writes are dropped.
class NullMemoryAccess : public MemoryAccess
{
public:
	~NullMemoryAccess() = default;
	unsigned int FetchByte(unsigned int) const override { return 0xFF; }
	unsigned int FetchWord(unsigned int) const override { return 0xFFFF; }
	unsigned int FetchDword(unsigned int) const override { return 0xFFFFFFFF; }
	void StoreByte(unsigned int, unsigned char) override {}
	void StoreWord(unsigned int, unsigned int) override {}
	void StoreDword(unsigned int, unsigned int) override {}
};

class MemoryMap
{
public:
	enum
	{
		PAGE_SHIFT = 12,
		PAGE_SIZE = 4096,
		// 0x100000 pages of 4096 bytes cover 4 GB, so a 32-bit address shifted right by 12 is
		// always a valid index.
		NUM_PAGES = 0x100000,
	};

	NullMemoryAccess nullAccess;
	std::vector<MemoryAccess *> pages;

	MemoryMap();
	MemoryMap(const MemoryMap &) = delete;
	MemoryMap &operator=(const MemoryMap &) = delete;

	void AddAccess(MemoryAccess *access, unsigned int low, unsigned int high);
	void UnmapAll(void);
	void UnmapRange(unsigned int low, unsigned int high);

	// Address 0xC1234 selects page 0xC1. The result is used without a null test, so an unmapped
	// page must hold nullAccess and not a null pointer.
	inline MemoryAccess *At(unsigned int physAddr) const { return pages[physAddr >> PAGE_SHIFT]; }
	inline unsigned int FetchByte(unsigned int physAddr) const { return At(physAddr)->FetchByte(physAddr); }
	inline unsigned int FetchWord(unsigned int physAddr) const { return At(physAddr)->FetchWord(physAddr); }
	// The window of the first byte handles the whole access, even when it crosses a page: a dword
	// at 0xFFE covers 0xFFE to 0x1001 but goes to the window of page 0.
	inline unsigned int FetchDword(unsigned int physAddr) const { return At(physAddr)->FetchDword(physAddr); }
	inline void StoreByte(unsigned int physAddr, unsigned char data) { At(physAddr)->StoreByte(physAddr, data); }
	inline void StoreWord(unsigned int physAddr, unsigned int data) { At(physAddr)->StoreWord(physAddr, data); }
	inline void StoreDword(unsigned int physAddr, unsigned int data) { At(physAddr)->StoreDword(physAddr, data); }

private:
	void InstallOnPages(MemoryAccess *access, unsigned int lowPage, unsigned int highPage);
};

// Builds word and dword accesses from the virtual byte calls, so a derived window only has to
// supply FetchByte and StoreByte. One that must treat a wide access as a single operation has to
// override the wide forms too.
class TownsMemAccess : public MemoryAccess
{
public:
	TownsPhysicalMemory *physMem = nullptr;
	// The CPU device: a window's fatal access is reported through its Abort.
	Device *cpu = nullptr;

	~TownsMemAccess() = default;
	void AttachPhysicalMemory(TownsPhysicalMemory *physMem) { this->physMem = physMem; }
	void AttachCPU(Device *cpu) { this->cpu = cpu; }

	unsigned int FetchWord(unsigned int physAddr) const override
	{
		unsigned int b0 = FetchByte(physAddr);
		unsigned int b1 = FetchByte(physAddr + 1);
		// Little-endian: bytes 0x34 and 0x12 give 0x1234. FetchByte must return no bits above the
		// low eight, or they would spill into the neighbouring byte.
		return b0 | (b1 << 8);
	}
	unsigned int FetchDword(unsigned int physAddr) const override
	{
		unsigned int b0 = FetchByte(physAddr);
		unsigned int b1 = FetchByte(physAddr + 1);
		unsigned int b2 = FetchByte(physAddr + 2);
		unsigned int b3 = FetchByte(physAddr + 3);
		return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
	}
	void StoreWord(unsigned int physAddr, unsigned int data) override
	{
		StoreByte(physAddr, data & 0xFF);
		StoreByte(physAddr + 1, (data >> 8) & 0xFF);
	}
	void StoreDword(unsigned int physAddr, unsigned int data) override
	{
		// Stores run from the lowest address up, which matters to a window whose byte stores have
		// side effects.
		StoreByte(physAddr, data & 0xFF);
		StoreByte(physAddr + 1, (data >> 8) & 0xFF);
		StoreByte(physAddr + 2, (data >> 16) & 0xFF);
		StoreByte(physAddr + 3, (data >> 24) & 0xFF);
	}
};
