// The built-in names of the FM Towns interrupt vectors and of the BIOS and TBIOS functions.
#include "debugger/DebugSymbolTable.h"

namespace
{
// One row of a name table. The key is an interrupt number in vectorLabels and a function number in
// the other tables.
struct Label
{
	uint32_t key;
	const char *text;
};

// Covers the sixteen vectors 0x40 to 0x4F without a gap. Some texts occur more than once, so a
// name does not identify a vector.
const Label vectorLabels[] = {
    {0x40, "Timer"},         {0x41, "Keyboard"},     {0x42, "RS232C"},   {0x43, "ExpRS232C"},
    {0x44, "IO Board"},      {0x45, "IO Board"},     {0x46, "FloppyDisk"}, {0x47, "(PIC Bridge)"},
    {0x48, "SCSI"},          {0x49, "CD-ROM"},       {0x4A, "IO Board"}, {0x4B, "VSYNC"},
    {0x4C, "Printer"},       {0x4D, "FM/PCM"},       {0x4E, "IO Board"}, {0x4F, "Unused"},
};

const Label diskFunctions[] = {
    {0x00, "Set Mode"},   {0x01, "Get Mode"},      {0x02, "Get Status"}, {0x03, "Restore"},
    {0x04, "Seek HSG"},   {0x05, "Read HSG"},      {0x14, "Seek MSF"},   {0x15, "Read MSF"},
    {0x50, "CDDA Play"},  {0x51, "Get Play Info"}, {0x52, "CDDA Stop"},  {0x53, "Get Play State"},
    {0x54, "Read TOC"},   {0x55, "CDDA Pause"},    {0x56, "CDDA Resume"},
};

const Label keyboardFunctions[] = {
    {0x00, "Init"},          {0x01, "Config Buffer"}, {0x02, "Set Code System"},     {0x03, "Get Code System"},
    {0x04, "Set Lock"},      {0x05, "Set Click Sound"}, {0x06, "Clear Buffer"},      {0x07, "Check Input"},
    {0x08, "Get Shift-Key State"}, {0x09, "Inkey"},   {0x0A, "Input Matrix"},        {0x0B, "Push Key Code"},
    {0x0C, "Set PF Key INT"}, {0x0D, "Get PF Key INT"}, {0x0E, "Assign Key"},        {0x0F, "Get Key Assignment"},
};

const Label interruptManagerFunctions[] = {
    {0x00, "Set INT Data Block Addr"}, {0x01, "Get INT Data Block Addr"}, {0x02, "Set INT Mask"},
    {0x03, "Get INT Mask"},            {0x04, "Get INT Data Block Table"},
};

const Label systemServiceFunctions[] = {
    {0x00, "JIS to SJIS"},   {0x01, "SJIS to JIS"},   {0x02, "Get CPU Type"},
    {0x03, "JIS to SJIS 2"}, {0x04, "SJIS to JIS 2"}, {0x05, "Get Machine Info"},
};

// Keys here have two widths: the first five fit in a byte, while the COCO rows need 16 bits. A
// look-up must pass the full value, as 0xC0 would not find 0xC000.
const Label extendedSystemServiceFunctions[] = {
    {0x00, "Get System Info"},
    {0x01, "Printer Feeder Control"},
    {0x02, "? Used in OAK1.SYS Init"},
    {0x20, "(Prob)Get Available Protected-Mode Mem in KB"},
    {0x21, "(Prob)Alloc Protected-Mode Mem in KB"},
    {0xC000, "COCO Install Check"},
    {0xC002, "COCO?"},
    {0xC003, "COCO Get Installed Drivers"},
    {0xC005, "COCO Get ? in DS:DI"},
    {0xC103, "COCO Get Installed Driver Info"},
    {0xC104, "COCO Get NSD Driver Info"},
    {0xC10C, "COCO?"},
};

// N is deduced from the array itself, so a row added to a table is picked up without a count or an
// end marker.
template <size_t N>
void StoreFunctions(DebugSymbolTable &table, uint32_t INTNum, const Label (&rows)[N])
{
	for(const auto &row : rows)
	{
		table.SetInterruptFunctionLabel(INTNum, row.key, row.text);
	}
}
} // namespace

// Fills the interrupt names first by vector, then by service call. Each setter assigns by key, so
// calling this again rewrites the same entries, and a label set earlier for one of these keys is
// replaced.
void DebugSymbolTable::FillBiosFunctionNames(void)
{
	for(const auto &row : vectorLabels)
	{
		SetInterruptLabel(row.key, row.text);
	}
	SetInterruptLabel(0x93, "Disk");
	// After this, InterruptFunctionLabel(0x93, 0x05) returns "Read HSG", while a function missing
	// from the table, such as 0x06, gives an empty string.
	StoreFunctions(*this, 0x93, diskFunctions);
	SetInterruptLabel(0x90, "Keyboard");
	StoreFunctions(*this, 0x90, keyboardFunctions);
	// Interrupts registered without a StoreFunctions call have a name only, so their function
	// look-ups come back empty.
	SetInterruptLabel(0x94, "Printer");
	SetInterruptLabel(0x96, "Calendar");
	SetInterruptLabel(0x97, "Timer");
	SetInterruptLabel(0x98, "Clock");
	SetInterruptLabel(0x9B, "RS232C");
	SetInterruptLabel(0x9E, "Beep");
	SetInterruptLabel(0xAE, "INT-Manager");
	StoreFunctions(*this, 0xAE, interruptManagerFunctions);
	SetInterruptLabel(0xAF, "SysService");
	StoreFunctions(*this, 0xAF, systemServiceFunctions);
	SetInterruptLabel(0xB0, "?Used in BIOS");
	SetInterruptLabel(0x8E, "Exp-SysService");
	StoreFunctions(*this, 0x8E, extendedSystemServiceFunctions);
	SetInterruptLabel(0xFD, "Wait CX*10us");
}
