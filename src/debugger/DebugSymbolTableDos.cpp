// The built-in names of the DOS services: INT 21h and INT 2Fh, the INT 21h functions by AH and
// the DOS-extender functions by AX.
#include "debugger/DebugSymbolTable.h"

namespace
{
// One row of the tables below: a function number and its label. The number is an AH value
// (00h-FFh) in one table and a full AX value in the other, so a row means something only together
// with the table that holds it.
struct FunctionName
{
	uint32_t function;
	// Points to a string literal, which lives as long as the program, so a row owns nothing and
	// the tables need no cleanup.
	const char *label;
};

// INT 21h by AH.  Every AH value gets a row: the ones missing here are stored with empty text,
// which every reader takes as no label.
const FunctionName dosFunctionsByAH[] = {
    {0x00, "Exit Program(OLD)"},
    {0x01, "GETC with Echo -> AL"},
    {0x0E, "Set Current Drive DL=Drive (0=A:)"},
    {0x0F, "Open File with FCB DS:DX=FCB -> AL=Status(0=ok ff=err)"},
    {0x10, "Close File with FCB DS:DX=FCB -> AL=Status(0=ok ff=err)"},
    {0x11, "Find First with FCB DS:DX=FCB -> AL=Status(0=ok ff=err), [DTA]"},
    {0x12, "Find Next with FCB DS:DX=FCB -> AL=Status(0=ok ff=err), [DTA]"},
    {0x13, "Delete File with FCB DS:DX=FCB -> AL=Status(0=ok ff=err)"},
    {0x14, "Sequential Read from FCB DS:DX=FCB AL=status [DTA]"},
    {0x15, "Sequential Write to FCB DS:DX=FCB AL=status [DTA]"},
    {0x16, "Create File with FCB DS:DX=FCB -> AL=Status(0=ok ff=err)"},
    {0x17, "Rename File with FCB DS:DX=FCB -> AL=Status(0=ok ff=err)"},
    {0x18, "NOP"},
    {0x19, "Get Current Drive -> AL=Drive (0=A:)"},
    {0x1A, "Set DTA DS:DX=DTA"},
    {0x1B, "Get Alloc Info for Default Drive -> AL=Sect/Clust,CX=BytesPerSect,DX=#Clust,DS:BX=mediaDesc"},
    {0x1C, "Get Alloc Info DL=drive(0=Def 1=A:) -> AL=Sect/Clust,CX=BytesPerSect,DX=#Clust,DX:BX=mediaDesc"},
    {0x1D, "NOP"},
    {0x1E, "NOP"},
    {0x1F, "Get DPB for Default Drive -> DS:BX=DPB"},
    {0x20, "NOP"},
    {0x21, "Random Read from FCB DS:DX=FCB AL=status [DTA]"},
    {0x22, "Random Write to FCB DS:DX=FCB AL=status [DTA]"},
    {0x23, "Get File Size with FCB DS:DX=FCB -> AL=Status(0=ok ff=err)"},
    {0x24, "Set Random Record Number in FCB DS:DX=FCB"},
    {0x25, "Set INT Vector AL=INTNum DS:DX=INTHandler"},
    {0x26, "Create New PSP DX=Segment"},
    {0x27, "Random Block Read from FCB DS:DX=FCB CX=#Records [DTA]"},
    {0x28, "Random Block Write to FCB DS:DX=FCB CX=#Records [DTA]"},
    {0x29, "Parse Filename into FCB DS:SI=Filename ES:DI=FCB AL=flags"},
    {0x2A, "Get Date -> CX=Year DH=Month DL=Day AL=DayOfWeek"},
    {0x2B, "Set Date CX=Year DH=Month DL=Day"},
    {0x2C, "Get Time -> CH=Hour CL=Minute DH=Second DL=1/100sec"},
    {0x2D, "Set Time CH=Hour CL=Minute DH=Second DL=1/100sec"},
    {0x2E, "Set Verify Flag AL=(0:off 1:on)"},
    {0x2F, "Get DTA -> ES:BX=DTA"},
    {0x30, "Get DOS Version / DOS Extender Install Check"},
    {0x31, "Terminate and Stay Resident AL=Returncode DX=#Paragraphs"},
    {0x32, "Get DPB for Drive DL=(0:CurDrv 1=A:) -> DS:BX=DPB"},
    {0x33, "Get/Set Ctrl-Break Check AL=(0:get 1:set) DL=flag"},
    {0x34, "Get INDOS Flag Pointer -> ES:BX=Ptr to INDOS"},
    {0x35, "Get INT Vector AL=INTNum -> ES:BX=INTHandler"},
    {0x36, "Get Free Disk Space DL=drive(0=Def 1=A:) -> AX=Sect/Clust,BX=#FreeClust,CX=BytesPerSect,DX=#Clust"},
    {0x37, "Get/Set Switch Character AL=(0:get 1:set) DL=char"},
    {0x38, "Get/Set Country Info DS:DX=Buffer"},
    {0x39, "mkdir DS:DX=Dirname"},
    {0x3A, "rmdir DS:DX=Dirname"},
    {0x3B, "chdir DS:DX=Dirname"},
    {0x3C, "Create File DS:DX=Filename, CX=Attrib"},
    {0x3D, "fopen AL=mode(0:r 1:w 2:rw) DS:DX=Filename CL=attrMask"},
    {0x3E, "fclose BX=FileHandle(JFN)"},
    {0x3F, "fread BX=FileHandle(JFN),CX=#Bytes,DS:DX=DataBuffer"},
    {0x40, "fwrite BX=FileHandle(JFN),CX=#Bytes,DS:DX=DataBuffer"},
    {0x41, "Delete File DS:DX=Filename"},
    {0x42, "fseek AL=(0:SET 1:CUR 2:END),BX=JFN,CX:DX=32bitOffset"},
    {0x43, "Get File Attrib(4300h), CHMOD(4301h)"},
    {0x44, "IOCTL AL=SubFunction BX=FileHandle(JFN)"},
    {0x45, "dup BX=FileHandle(JFN) -> AX=NewHandle"},
    {0x46, "dup2 BX=FileHandle(JFN) CX=NewHandle"},
    {0x47, "Get Current Directory DL=drive(0=Def 1=A:) DS:SI=Buffer"},
    {0x48, "Alloc Memory BX=#Paragraphs -> AX=Segment"},
    {0x49, "Free Memory ES=Segment"},
    {0x4A, "Resize Memory ES=Segment BX=#Paragraphs"},
    {0x4B, "Load or Exec"},
    {0x4C, "Exit Program AL=Returncode"},
    {0x4D, "Get Return Code -> AL=Returncode AH=TerminationType"},
    {0x4E, "Findfirst CX=AttrMask DS:DX=Filename -> DTA FindFirst DataBlock"},
    {0x4F, "Findnext DTA is FindFirst DataBlock"},
    {0x56, "Rename File DS:DX=OldName ES:DI=NewName"},
    {0x57, "Get/Set File Date and Time AL=(0:get 1:set) BX=FileHandle(JFN)"},
    {0x58, "Get/Set Memory Allocation Strategy AL=(0:get 1:set) BX=Strategy"},
    {0x59, "Get Extended Error Info BX=0 -> AX=Error BH=Class BL=Action CH=Locus"},
    {0x5A, "Create Temporary File CX=Attrib DS:DX=Path"},
    {0x5B, "Create New File"},
    {0x5C, "Lock/Unlock File AL=(0:lock 1:unlock) BX=FileHandle(JFN) CX:DX=Offset SI:DI=Length"},
    {0x5D, "Internal SERVER FUNCTION CALL"},
    {0x60, "Truename (Get Qualified Filename)"},
    {0x62, "GetPSPAddr"},
};

// INT 21h by AX: the DOS extender's functions, each "DOSEXT" unless named here.
const FunctionName dosExtenderNames[] = {
    {0x2501, "DOSEXT Reset"},
    {0x2502, "DOSEXT Get INT Vec"},
    {0x2503, "DOSEXT Get RINT Vec"},
    {0x2504, "DOSEXT Set INT Vec"},
    {0x2505, "DOSEXT Set RINT Vec"},
    {0x2506, "DOSEXT Always use 32bit INT"},
    {0x2508, "DOSEXT Get SEG Linear Base"},
    {0x2509, "DOSEXT Linear to Phys"},
    {0x250A, "DOSEXT Map Phys Memory"},
    {0x250C, "DOSEXT Get Hardware INT Vec"},
    {0x250D, "DOSEXT Get Call Buffer Info"},
    {0x250E, "DOSEXT Call RealMode Proc"},
    {0x250F, "DOSEXT 32bitAddr to RealAddr"},
    {0x2511, "DOSEXT Isseu RealMode INT"},
    {0x2517, "DOSEXT Get Call Buffer Info"},
};

// The AX ranges the DOS extender answers; 250Bh and 2541h-2543h are not among them.
const std::pair<uint32_t, uint32_t> dosExtenderRanges[] = {
    {0x2501, 0x250A},
    {0x250C, 0x2540},
    {0x2544, 0x2546},
    {0x25C0, 0x25C3},
};
} // namespace

// Writes the labels in layers, where a later layer may overwrite an earlier one: empty text for
// every AH value, the AH names, the plain "DOSEXT" over the AX ranges, then the specific extender
// names. Calling it again gives the same labels for the rows it writes, since nothing is appended.
void DebugSymbolTable::FillDosFunctionNames(void)
{
	interruptLabels[0x21] = "DOS";
	interruptLabels[0x2F] = "MSCDEX";
	// Keyed by 15h, a value in the AH range like the INT 21h rows below 100h. The rest of the INT
	// 2Fh table is left as it was, unlike INT 21h, whose 256 AH rows are cleared first.
	interruptFunctionLabels[0x2F][0x15] = "(Prob)Get File Sector Pos";

	// AH and AX keys share this one table. They cannot collide: AH keys end at FFh and the lowest
	// AX key is 2501h. So AH=25h (Set INT Vector) and AX=2501h (DOSEXT Reset) keep separate
	// labels.
	auto &int21 = interruptFunctionLabels[0x21];
	for(uint32_t AH = 0; AH < 0x100; ++AH)
	{
		// Has to run before the naming loop, because it wipes whatever label the row had. AH=02h,
		// which has no entry in the table, stays empty, while AH=4Ch is filled again just below.
		int21[AH].clear();
	}
	for(const auto &row : dosFunctionsByAH)
	{
		int21[row.function] = row.label;
	}
	// Must come before the loop over dosExtenderNames: run after it, this fill would put the plain
	// "DOSEXT" back over the specific names.
	for(const auto &range : dosExtenderRanges)
	{
		// Both ends belong to the range, hence <=. The first range covers ten values, 2501h to
		// 250Ah, and 250Bh gets nothing here because the next range starts at 250Ch.
		for(uint32_t AX = range.first; AX <= range.second; ++AX)
		{
			int21[AX] = "DOSEXT";
		}
	}
	for(const auto &row : dosExtenderNames)
	{
		// Replaces the general label where a better one is known: 2509h goes from "DOSEXT" to
		// "DOSEXT Linear to Phys", while 2507h, which has no row of its own, keeps "DOSEXT". A
		// number outside the ranges would still get its label here.
		int21[row.function] = row.label;
	}
}
