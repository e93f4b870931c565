// The symbol table: formatted names, the label texts of immediates and addresses, the interrupt
// labels, and the built-in DOS, BIOS and TBIOS labels.
#include <gtest/gtest.h>

#include "debugger/DebugSymbolTable.h"

// Checks the names a debugger shows beside code: how one symbol is formatted, how a table finds
// label text for a value, and which interrupt labels are stored. Each test fills its own table, so
// nothing carries over between them. Symbols are keyed by segment and offset, interrupt labels by
// interrupt number, and function labels by interrupt number plus function value. The built-in sets
// are checked first by entry counts, then by sample texts, so both a lost row and a changed
// wording show up.
TEST(DebugSymbol, FormatText)
{
	DebugSymbol full;
	full.prefixText = "PRE";
	full.leadText = "LEAD";
	full.label = "NAME";
	full.parameterText = "ARGS";
	DebugSymbol jump;
	jump.kind = DebugSymbol::KIND_JUMP_DESTINATION;
	jump.label = "here";
	// Copied after full is filled, so it holds ARGS as well; the data kind drops them even when
	// parameters are asked for.
	DebugSymbol data = full;
	data.kind = DebugSymbol::KIND_DATA;

	struct Case
	{
		// A reference, so the symbols have to be declared before the table and outlive it.
		const DebugSymbol &symbol;
		bool lead, label, param;
		const char *text;
	};
	const DebugSymbol blank;
	// The lead flag governs both the prefix and lead texts. Separators do not depend on content: a
	// blank symbol still yields a space and empty parentheses. A jump destination is its label and
	// a colon, and nothing when the label is not asked for.
	const Case cases[] = {
	    {blank, true, true, true, " ()"},
	    {jump, false, true, false, "here:"},
	    {jump, false, false, true, ""},
	    {full, true, true, true, "PRE LEAD NAME(ARGS)"},
	    {data, true, true, true, "PRE LEAD NAME"},
	    {full, true, false, false, "PRE LEAD"},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.text, c.symbol.FormatText(c.lead, c.label, c.param)) << c.text;
	}
}

TEST(DebugSymbolTable, LookUpAndTheLabelTextsOfValues)
{
	DebugSymbolTable table;
	EXPECT_EQ(nullptr, table.LookUp(0, 0));

	table.SetLabel({0x1000, 0x20}, "target");
	table.SetLabel({0x2000, 0x30}, "other");
	// The instruction at 0010:0100 shows immediates as labels; the one at 0010:0200 shows nothing.
	table.FindOrInsert({0x10, 0x100}).first->immediateLabelFlag = 1;
	table.FindOrInsert({0x10, 0x200});
	// False means the key already existed. The entry is handed back as it was, so the flag set
	// above survives for the lookups below.
	EXPECT_FALSE(table.FindOrInsert({0x10, 0x100}).second);
	ASSERT_NE(nullptr, table.LookUp(0x1000, 0x20));
	EXPECT_EQ("target", table.LookUp(0x1000, 0x20)->label);

	// The first two arguments name the instruction whose flag decides, and the third is the value
	// looked up. Only its offset is matched: 20h finds 1000:0020 although the instruction lies in
	// segment 10h.
	EXPECT_EQ("(target)", table.ImmediateLabelText(0x10, 0x100, 0x20));
	EXPECT_EQ("", table.ImmediateLabelText(0x10, 0x200, 0x20)) << "no immediate-label flag";
	EXPECT_EQ("", table.ImmediateLabelText(0x10, 0x300, 0x20)) << "no symbol at the instruction";
	EXPECT_EQ("", table.AddressLabelText(0x10, 0x100, 0x20)) << "the offset-label flag governs addresses";
	// The pointer leads to the stored symbol, so writing through it changes what later lookups
	// see. It is not null because 0010:0200 was inserted above.
	table.LookUp(0x10, 0x200)->offsetLabelFlag = 1;
	EXPECT_EQ("(other)", table.AddressLabelText(0x10, 0x200, 0x30));

	// A nameless symbol earlier in key order with the same offset ends the search empty...
	table.FindOrInsert({0x0800, 0x20});
	EXPECT_EQ("", table.ImmediateLabelText(0x10, 0x100, 0x20));
	// ...and shows its prefix text when it has one.
	table.LookUp(0x0800, 0x20)->prefixText = "pre";
	EXPECT_EQ("(pre)", table.ImmediateLabelText(0x10, 0x100, 0x20));
}

TEST(DebugSymbolTable, InterruptLabels)
{
	DebugSymbolTable table;
	// Interrupt labels accept numbers beyond FFh, while function labels for interrupt 256 are
	// dropped silently and read back empty.
	table.SetInterruptLabel(0x300, "any number");
	table.SetInterruptLabel(0x60, "first");
	table.SetInterruptLabel(0x60, "second");
	table.SetInterruptFunctionLabel(256, 1, "ignored");
	table.SetInterruptFunctionLabel(0x60, 1, "function");
	table.RecordVxDEntryPoint(0x21, 0x1234, 0x5678);
	EXPECT_EQ("any number", table.InterruptLabel(0x300));
	EXPECT_EQ("second", table.InterruptLabel(0x60));
	EXPECT_EQ("", table.InterruptFunctionLabel(256, 1));
	EXPECT_EQ("function", table.InterruptFunctionLabel(0x60, 1));
	EXPECT_EQ("", table.InterruptFunctionLabel(0x60, 2));
	EXPECT_EQ(0x1234u, table.vxdEntryPoints.at(0x21).segment);
	EXPECT_EQ(0x5678u, table.vxdEntryPoints.at(0x21).offset);
}

TEST(DebugSymbolTable, BuiltInDosLabels)
{
	DebugSymbolTable table;
	table.FillDosFunctionNames();
	// 329 stores: two INT labels, one INT 2Fh function, 256 AH and 70 AX rows of INT 21h.
	EXPECT_EQ(2u, table.interruptLabels.size());
	EXPECT_EQ(1u, table.interruptFunctionLabels[0x2F].size());
	// 256 AH rows and 70 AX rows share one map. The sum of 326 holds only while no two rows use
	// the same key.
	EXPECT_EQ(326u, table.interruptFunctionLabels[0x21].size());

	// Every AH value is stored; exactly the 78 named ones carry text.
	std::string unnamed;
	for(uint32_t AH = 0; AH < 0x100; ++AH)
	{
		// Presence is checked separately because a row stored without text and a missing row both
		// read back as an empty string.
		ASSERT_EQ(1u, table.interruptFunctionLabels[0x21].count(AH));
		// The ranges add up to 2 + 66 + 8 + 2 = 78 named values.
		const bool named = AH <= 0x01 || (0x0E <= AH && AH <= 0x4F) || (0x56 <= AH && AH <= 0x5D) || 0x60 == AH || 0x62 == AH;
		EXPECT_EQ(named, !table.InterruptFunctionLabel(0x21, AH).empty()) << std::hex << AH;
	}

	struct Case
	{
		uint32_t INTNum, function;
		const char *label;
	};
	// Lookups match the exact key: 4300h is empty although AH value 43h has a name, so an AX value
	// never falls back to its AH row.
	const Case cases[] = {
	    {0x21, 0x3D, "fopen AL=mode(0:r 1:w 2:rw) DS:DX=Filename CL=attrMask"},
	    {0x21, 0x1C, "Get Alloc Info DL=drive(0=Def 1=A:) -> AL=Sect/Clust,CX=BytesPerSect,DX=#Clust,DX:BX=mediaDesc"},
	    {0x21, 0x1E, "NOP"},
	    {0x21, 0x62, "GetPSPAddr"},
	    {0x21, 0x02, ""},
	    {0x21, 0x2501, "DOSEXT Reset"},
	    {0x21, 0x2511, "DOSEXT Isseu RealMode INT"},
	    {0x21, 0x2517, "DOSEXT Get Call Buffer Info"},
	    {0x21, 0x252E, "DOSEXT"},
	    {0x21, 0x2507, "DOSEXT"},
	    {0x21, 0x25C3, "DOSEXT"},
	    {0x21, 0x250B, ""},
	    {0x21, 0x2542, ""},
	    {0x21, 0x4300, ""},
	    {0x2F, 0x15, "(Prob)Get File Sector Pos"},
	    {0x2F, 0x16, ""},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.label, table.InterruptFunctionLabel(c.INTNum, c.function)) << std::hex << c.INTNum << " " << c.function;
	}
	EXPECT_EQ("DOS", table.InterruptLabel(0x21));
	EXPECT_EQ("MSCDEX", table.InterruptLabel(0x2F));
}

TEST(DebugSymbolTable, BuiltInBiosLabels)
{
	DebugSymbolTable table;
	// The DOS set goes in first to show that the BIOS fill adds to it: the label count below is 2
	// + 29, which also requires that the two sets share no interrupt number.
	table.FillDosFunctionNames();
	table.FillBiosFunctionNames();
	// 83 stores beside the DOS ones: 29 INT labels and 54 function labels.
	EXPECT_EQ(2u + 29u, table.interruptLabels.size());
	// These sizes add up to the 54 function labels, 15 + 16 + 5 + 6 + 12.
	const std::pair<uint32_t, size_t> functionCounts[] = {{0x93, 15}, {0x90, 16}, {0xAE, 5}, {0xAF, 6}, {0x8E, 12}};
	for(const auto &count : functionCounts)
	{
		EXPECT_EQ(count.second, table.interruptFunctionLabels[count.first].size()) << std::hex << count.first;
	}

	struct Case
	{
		uint32_t INTNum;
		const char *label;
	};
	// Several numbers may carry the same text, as 40h and 97h do; 50h stands for a number without
	// a label.
	const Case vectors[] = {
	    {0x40, "Timer"},     {0x97, "Timer"},        {0x41, "Keyboard"},     {0x90, "Keyboard"},   {0x4C, "Printer"},
	    {0x94, "Printer"},   {0x42, "RS232C"},       {0x9B, "RS232C"},       {0x44, "IO Board"},   {0x45, "IO Board"},
	    {0x4A, "IO Board"},  {0x4E, "IO Board"},     {0x47, "(PIC Bridge)"}, {0xFD, "Wait CX*10us"}, {0xB0, "?Used in BIOS"},
	    {0x8E, "Exp-SysService"}, {0x50, ""},
	};
	for(const auto &c : vectors)
	{
		EXPECT_EQ(c.label, table.InterruptLabel(c.INTNum)) << std::hex << c.INTNum;
	}
	struct FunctionCase
	{
		uint32_t INTNum, function;
		const char *label;
	};
	// Function values of either width occur, even under one interrupt family: 56h is a single
	// byte, C10Ch a full 16-bit value. The neighbour C001h stays empty, so C000h names that one
	// value and not a range.
	const FunctionCase functions[] = {
	    {0x8E, 0xC000, "COCO Install Check"}, {0x8E, 0xC001, ""},        {0x8E, 0xC10C, "COCO?"},
	    {0x93, 0x56, "CDDA Resume"},          {0x93, 0x06, ""},          {0x90, 0x0F, "Get Key Assignment"},
	    {0xAE, 0x04, "Get INT Data Block Table"}, {0xAF, 0x05, "Get Machine Info"},
	};
	for(const auto &c : functions)
	{
		EXPECT_EQ(c.label, table.InterruptFunctionLabel(c.INTNum, c.function)) << std::hex << c.INTNum << " " << c.function;
	}
}
