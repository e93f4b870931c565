// The names of the common VxD IDs and of the VMM and VPICD services, and the labels the
// debugger puts on an INT 20h VxD call.
#include "debugger/VMDebugger.h"

#include "foundation/util/TextFormat.h"

namespace
{
// Static name lists are copied into lookup maps, and those maps turn an INT 20h VxD call into
// readable text in the symbol table. FillVxDNameTables has to run before LabelVxDCall can find a
// name; until then a call is still labelled, but with placeholders. LabelVxDCall reads the service
// and VxD numbers from the code bytes behind the INT, looks both up and stores the result under
// the call's address. The disassembler later prints that comment behind the instruction.
struct VxDName
{
	uint32_t id;
	const char *name;
};

// The rows go into a map keyed by ID, so their order has no effect, and a repeated ID would keep
// the name of its last row. An ID without a row is shown as V?D.
const VxDName vxdNameRows[] = {
    {0x0001, "VMM"},      {0x0002, "DEBUG"},    {0x0003, "VPICD"},       {0x0004, "VDMAD"},    {0x0005, "VTD"},
    {0x0006, "V86MMGR"},  {0x0007, "PAGESWAP"}, {0x0009, "REBOOT"},      {0x000A, "VDD"},      {0x000B, "VSD"},
    {0x000C, "VMD"},      {0x000D, "VKD"},      {0x000E, "VCD"},         {0x0010, "BLOCKDEV"}, {0x0011, "VMCPD"},
    {0x0012, "EBIOS"},    {0x0014, "NETBIOS"},  {0x0015, "DOSMGR"},      {0x0017, "SHELL"},    {0x0018, "VMPoll"},
    {0x001A, "DOSNET"},   {0x001B, "VFD"},      {0x001C, "LOADHI"},      {0x0020, "INT13"},    {0x0021, "PAGEFILE"},
    {0x0026, "VPOWERD"},  {0x0027, "VXDLDR"},   {0x0028, "NDIS"},        {0x002A, "VWIN32"},   {0x002B, "VCOMM"},
    {0x002C, "SPOOLER"},  {0x0032, "VSERVER"},  {0x0033, "CONFIGMG"},    {0x0034, "DWCFGMG.SYS"}, {0x0036, "VFBACKUP"},
    {0x0037, "VMINI"},    {0x0038, "VCOND"},    {0x003D, "BIOS"},        {0x003E, "WSOCK"},    {0x0040, "IFSMGR"},
    {0x0041, "VCDFSD"},   {0x0048, "PERF"},     {0x004A, "MTRR"},        {0x004B, "NTKERN"},   {0x011F, "VFLATD"},
    {0x0449, "VJOYD"},    {0x044A, "MMDEVLDR"}, {0x0480, "VNETSUP"},     {0x0481, "VREDIR"},   {0x0483, "VSHARE"},
    {0x0487, "NWLINK"},   {0x0488, "VTDI"},     {0x0489, "VIP"},         {0x048A, "MSTCP"},    {0x048B, "VCACHE"},
    {0x048E, "NWREDIR"},  {0x0491, "FILESEC"},  {0x0492, "NWSERVER"},    {0x0493, "MSSP"},     {0x0494, "NSCL"},
    {0x0495, "AFVXD"},    {0x0496, "NDIS2SUP"}, {0x0498, "SPLITTER"},    {0x0499, "PPPMAC"},   {0x049A, "VDHCP"},
    {0x049B, "VNBT"},     {0x049D, "LOGGER"},   {0x097C, "PCCARD"},      {0x3098, "QEMM"},     {0x30F6, "WSVV"},
    {0x33FC, "ASPIENUM"}, {0x357E, "DSOUND"},   {0x39E6, "A3D"},         {0x3BFD, "CWCPROXY"}, {0x3C78, "VGARTD"},
};

// VMM services 0000h-004Eh.
const char *const vmmServicesFrom0000[] = {
    "GET VERSION", "GET CURRENT VM HANDLE", "TEST CURRENT VM HANDLE", "GET SYSTEM VM HANDLE", "TEST SYSTEM VM HANDLE",
    "VALIDATE VM HANDLE", "GET VM REENTER COUNT", "BEGIN REENTRANT EXECUTION", "END REENTRANT EXECUTION",
    "INSTALL VM86 BREAKPOINT", "REMOVE VM86 BREAKPOINT", "ALLOC VM86 CALLBACK", "ALLOC PROTECTED-MODE CALLBACK",
    "CALL WHEN VM RETURNS", "SCHEDULE GLOBAL EVENT", "SCHEDULE VM EVENT", "CALL GLOBAL EVENT", "CALL VM EVENT",
    "CANCEL GLOBAL EVENT", "CANCEL VM EVENT", "CALL PRIORITY VM EVENT", "CANCEL PRIORITY VM EVENT",
    "GET NMI HANDLER ADDR", "SET NMI HANDLER ADDR", "HOOK NMI EVENT", "CALL WHEN VM INT ENABLED", "ENABLE VM INT",
    "DISABLE VM INT", "MAP FLAT", "MAP LINEAR TO VM ADDR", "ADJUST EXEC PRIORITY", "BEGIN CRITICAL SECTION",
    "END CRITICAL SECTION", "END CRITICAL SECTION AND SUSPEND", "CLAIM CRITICAL SECTION", "RELEASE CRITICAL SECTION",
    "CALL WHEN NOT CRITICAL", "CREATE SEMAPHORE", "DESTROY SEMAPHORE", "WAIT ON SEMAPHORE", "SIGNAL SEMAPHORE",
    "GET CRITICAL SECTION STATUS", "CALL WHEN TASK SWITCHED", "SUSPEND VM", "RESUME VM", "NO-RAIL RESUME VM",
    "NUKE VM", "CRASH CURRENT VM", "GET EXEC FOCUS", "SET EXEC FOCUS", "GET TIME SLICE PRIORITY",
    "SET TIME SLICE PRIORITY", "GET TIME SLICE GRANULARITY", "SET TIME SLICE GRANULARITY", "GET TIME SLICE INFO",
    "ADJUST EXEC TIME", "RELEASE TIME SLICE", "WAKE UP VM", "CALL WHEN IDLE", "GET NEXT VM HANDLE",
    "SET GLOBAL TIMEOUT", "SET VM TIMEOUT", "CANCEL TIMEOUT", "GET SYSTEM TIME", "GET VM EXEC TIME",
    "HOOK VM86 INT CHAIN", "GET VM86 INT VECTOR", "SET VM86 INT VECTOR", "GET PROTECTED-MODE INT VECTOR",
    "SET PROTECTED-MODE INT VECTOR", "SIMULATE INT", "SIMULATE IRET", "SIMULATE CALLF", "SIMULATE JMPF",
    "SIMULATE RETF", "SIMULATE RETF N", "BUILD INT STACK FRAME", "SIMULATE PUSH", "SIMULATE POP",
};
// VMM services 009Bh-00A5h.
const char *const vmmServicesFrom009B[] = {
    "CREATE LIST", "DESTROY LIST", "ALLOC LIST", "ATTACH LIST", "ATTACH LIST TAIL", "INSERT INTO LIST",
    "REMOVE FROM LIST", "DEALLOC LIST", "GET FIRST IN LIST", "GET NEXT IN LIST", "REMOVE FIRST IN LIST",
};
// VPICD services 0000h-0017h.
const char *const vpicdServices[] = {
    "GET VERSION", "VIRTUALIZE IRQ", "SET INT REQUEST", "CLEAR INT REQUEST", "PHYSICAL EOI", "GET COMPLETE STATUS",
    "GET STATUS", "TEST PHYSICAL REQUEST", "PHYSICALLY MASK", "PHYSICALLY UNMASK", "SET AUTOMATIC MASKING",
    "GET IRQ COMPLETE STATUS", "CONVERT HANDLE TO IRQ", "CONVERT IRQ TO INTERRUPT", "CONVERT INTERRUPT TO IRQ",
    "CALL ON HARDWARE INT", "FORCE DEFAULT OWNER", "FORCE DEFAULT BEHAVIOR", "AUTO MASK AT INT SWAP",
    "BEGIN INST PAGE SWAP", "END INST PAGE SWAP", "VIRTUAL EOI", "GET VIRTUALIZATION COUNT", "POST SYS CRITICAL INIT",
};

// A service number is first plus the position in the array, so a string added or dropped in the
// middle renumbers all that follow. For example, first = 009Bh and i = 3 store "ATTACH LIST" as
// service 009Eh. N is taken from the array itself and needs no separate count.
template <size_t N>
void StoreServices(std::map<uint32_t, std::string> &services, uint32_t first, const char *const (&names)[N])
{
	for(size_t i = 0; i < N; ++i)
	{
		services[first + (uint32_t)i] = names[i];
	}
}

// Both constants must equal the IDs in vxdNameRows, because LabelVxDCall uses one ID to search the
// VxD names and the service tables.
constexpr uint32_t VXD_VMM = 0x0001;
constexpr uint32_t VXD_VPICD = 0x0003;
} // namespace

// Each entry is assigned by key, so a second call writes the same names again and adds no
// duplicates; entries under other keys stay.
void VMDebugger::FillVxDNameTables(void)
{
	for(const auto &row : vxdNameRows)
	{
		vxdNames[row.id] = row.name;
	}
	auto &vmm = vxdServiceNames[VXD_VMM];
	StoreServices(vmm, 0x0000, vmmServicesFrom0000);
	// These two services stand alone between the two named runs, so they are set one by one.
	// Numbers in the gaps have no entry and appear as ?CMD.
	vmm[0x0089] = "SET VM86 EXEC MODE";
	vmm[0x008A] = "SET PROTECTED EXEC MODE";
	StoreServices(vmm, 0x009B, vmmServicesFrom009B);
	StoreServices(vxdServiceNames[VXD_VPICD], 0x0000, vpicdServices);
}

// OnInterrupt calls this whenever a software INT 20h runs, so a call inside a loop is labelled
// again under the same two keys with text built from the bytes then in memory.
void VMDebugger::LabelVxDCall(i486DXCommon &cpu, MemoryMap &mem, const i486DXCommon::LoadedSegment &CS, uint32_t EIP)
{
	// In these modes INT 20h is not a VxD call and the bytes behind it are ordinary code, which
	// must not be marked as a service number.
	if(i486DXCommon::MODE_REAL == cpu.state.mode || 0 != (cpu.state.EFLAGS & i486DXCommon::EFLAGS_VIRTUAL86))
	{
		return;
	}
	// The bytes CD 20 00 00 01 00 give service 0000h and VxD 0001h, and the finished comment reads
	// VMM(0001H) GET VERSION(0000H).
	const uint32_t service = cpu.PeekWord(32, CS, EIP + 2, mem);
	const uint32_t vxdId = cpu.PeekWord(32, CS, EIP + 4, mem);

	std::string text;
	auto name = vxdNames.find(vxdId);
	text = (vxdNames.end() != name ? name->second + "(" : std::string("V?D("));
	text += Hex16Text(vxdId) + "H) ";
	// Stays in place both when the VxD has no service table and when its table lacks the number;
	// the number itself is still printed.
	std::string serviceName = "?CMD";
	auto services = vxdServiceNames.find(vxdId);
	// find is used because operator[] would add an empty table for each unknown VxD that is
	// called.
	if(vxdServiceNames.end() != services)
	{
		// Bit 15 marks a jump to the service instead of a call and is not part of its number.
		// Service 8001h is therefore looked up as 0001h, while the text below still shows 8001H.
		auto found = services->second.find(service & 0x7FFF);
		if(services->second.end() != found)
		{
			serviceName = found->second;
		}
	}
	text += serviceName + "(" + Hex16Text(service) + "H)";

	symbolTable->SetComment(DebugSymbolKey{CS.value, EIP}, text);
	// The label starts behind the two INT bytes, at EIP + 2.
	auto &serviceWord = symbolTable->SetLabel(DebugSymbolKey{CS.value, EIP + 2}, "VxD");
	serviceWord.kind = DebugSymbol::KIND_VXD_SERVICE_WORD;
	// Two bytes of service number and two of VxD ID, so the marked data ends at EIP + 5 and the
	// next instruction starts at EIP + 6.
	serviceWord.dataByteCount = 4;
}
