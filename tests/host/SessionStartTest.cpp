// Start, stop, destroy and the frame loop over a real machine with generated ROM sets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "HostTestUtil.h"
#include "common/GuestPrograms.h"
#include "vm/FMTownsTemplate.h"

namespace
{
struct SessionDeleter
{
	void operator()(QuorlanSession *s) const { QuorlanSession::Destroy(s); }
};
using SessionPtr = std::unique_ptr<QuorlanSession, SessionDeleter>;

// Shared by all tests of this file that use kLogLink, so a test that checks it has to clear it
// first.
std::vector<std::string> gLogs;
void OnLog(void *, int32_t level, const char *tag, const char *message)
{
	gLogs.push_back(std::to_string(level) + "|" + tag + "|" + message);
}
const CoreHostLink kLogLink = {nullptr, OnLog, nullptr};

// The session is returned even when Start fails, so that a test can read lastError and the state
// left behind; the result code goes out through the pointer if one is given.
SessionPtr Started(const CreateArgs &a, int32_t *result = nullptr)
{
	SessionPtr s(CreateSession(a, &kLogLink));
	const int32_t r = QuorlanSession::Start(s.get());
	if(nullptr != result)
	{
		*result = r;
	}
	return s;
}

// Builds one entry of the combined ROM file: a 16-byte header with the name in bytes 0 to 6 and
// the data length in bytes 12 to 15, low byte first, followed by the data. A length of 262144
// (40000h) is stored as 00 00 04 00. Exactly 7 characters are copied from the name, so it must not
// be shorter.
std::vector<uint8_t> ArchiveEntry(const char *name, const std::vector<uint8_t> &bytes)
{
	std::vector<uint8_t> e(16, 0);
	std::memcpy(e.data(), name, 7);
	const uint32_t n = static_cast<uint32_t>(bytes.size());
	for(int i = 0; i < 4; ++i)
	{
		e[12 + i] = static_cast<uint8_t>(n >> (8 * i));
	}
	e.resize(16 + bytes.size());
	std::memcpy(e.data() + 16, bytes.data(), bytes.size());
	return e;
}
} // namespace

TEST(SessionStart, LowerCaseRomNamesLoadAndFramesRun)
{
	ScratchDir roms("roms");
	WriteRomSet(roms.Str(), true);
	int32_t r = -1;
	auto s = Started({.systemDir = roms.Str()}, &r);
	ASSERT_EQ(0, r) << s->lastError;
	auto &towns = *s->machine;
	// 3FFF0h lies 16 bytes below the end of the 256 KB system ROM, where an x86 begins after
	// reset; EBh is the opcode of a short jump.
	EXPECT_EQ(0xEB, towns.physMem.sysRom[0x3FFF0]);
	EXPECT_EQ(524288u, towns.physMem.font20Rom.size());
	EXPECT_EQ(0xFF, towns.physMem.font20Rom[1234]);
	EXPECT_TRUE(towns.physMem.martyExRom.empty());
	EXPECT_EQ(14u, towns.townsModel);
	EXPECT_EQ(40u, towns.currentFreqMHz);
	EXPECT_EQ(8u * 1048576, towns.physMem.state.mainRam.size());
	EXPECT_EQ(1, s->started);
	EXPECT_EQ(roms.Str(), s->hostWorld->GetHostDirectory());
	EXPECT_NE(nullptr, s->soundConnection);
	EXPECT_NE(nullptr, s->windowConnection);
	EXPECT_EQ(s->soundConnection, towns.sound.outsideWorldSound);
	EXPECT_EQ(&towns.cdrom, towns.sound.cdrom);
	EXPECT_EQ(&towns.scsi, towns.sound.scsi);

	// 0.05 seconds at 60 frames a second are 3 frames, each advancing the machine by at least
	// 16666666 ns. At 44100 Hz a frame brings 735 stereo pairs, so the ring holds 3 x 735 x 2
	// samples.
	EXPECT_EQ(3, QuorlanSession::RunFor(s.get(), 0.05));
	EXPECT_EQ(3u, s->framesRun);
	EXPECT_GT(s->instructions, 0u);
	EXPECT_GE(towns.townsTime, 3 * 16666666);
	EXPECT_EQ(3u * 735 * 2, s->ringFill);

	char json[1024];
	ASSERT_GT(QuorlanSession::StatusJson(s.get(), json, sizeof(json)), 0);
	const std::string status = json;
	EXPECT_NE(std::string::npos, status.find("\"started\":true,\"paused\":false,\"model\":\"mx\",\"cpu_freq_mhz\":40,\"ram_mb\":8,\"frames\":3,\"instructions\":"));

	// Pausing holds back RunFor only. StepFrame still runs its frame, which takes the count from 3
	// to 4.
	QuorlanSession::SetPaused(s.get(), 1);
	EXPECT_EQ(0, QuorlanSession::RunFor(s.get(), 0.05));
	EXPECT_EQ(0, QuorlanSession::StepFrame(s.get()));
	EXPECT_EQ(4u, s->framesRun);

	// A reset kind other than 0 or 1 is accepted as well, and the reset discards the sound still
	// waiting in the ring.
	EXPECT_EQ(0, QuorlanSession::Reset(s.get(), 7));
	EXPECT_EQ(0u, s->ringFill);
	EXPECT_EQ(0, QuorlanSession::Reset(s.get(), 1));
	EXPECT_EQ(0, QuorlanSession::StepFrame(s.get()));
}

TEST(SessionStart, RomFailureTexts)
{
	ScratchDir roms("bad");
	WriteRomSet(roms.Str());
	// One file is missing and another has the wrong size, to show that a single message lists both
	// instead of stopping at the first.
	std::filesystem::remove(roms.Sub("FMT_DOS.ROM"));
	WriteBytes(roms.Sub("FMT_DIC.ROM"), std::vector<uint8_t>(1000, 0));
	gLogs.clear();
	int32_t r = 0;
	auto s = Started({.systemDir = roms.Str()}, &r);
	EXPECT_EQ(-1, r);
	const std::string text = "Missing or invalid FM Towns ROM files in system_dir (" + roms.Str() + "): FMT_DOS.ROM (512 KB), FMT_DIC.ROM (512 KB)";
	EXPECT_EQ(text, s->lastError);
	EXPECT_EQ((std::vector<std::string>{"3|quorlan|" + text}), gLogs);
	EXPECT_EQ(0, s->started);
	// The machine object exists even after a failed start, so started, not this pointer, tells
	// whether frames can run.
	EXPECT_NE(nullptr, s->machine);
	EXPECT_EQ(-1, QuorlanSession::RunFor(nullptr, 0.1));
	EXPECT_EQ(-1, QuorlanSession::StepFrame(s.get()));

	// The Marty needs its four extension banks of exactly 512 KB.
	ScratchDir marty("marty");
	WriteRomSet(marty.Str());
	for(const char *bank : {"MAR_EX0.ROM", "MAR_EX1.ROM", "MAR_EX2.ROM"})
	{
		WriteBytes(marty.Sub(bank), std::vector<uint8_t>(524288, 0x11));
	}
	// One byte short of 512 KB: the size is compared exactly, and a near miss counts as a missing
	// bank.
	WriteBytes(marty.Sub("mar_ex3.rom"), std::vector<uint8_t>(524287, 0x11));
	auto m = Started({.systemDir = marty.Str(), .options = R"({"model":"Marty"})"}, &r);
	EXPECT_EQ(-1, r);
	EXPECT_EQ("FM Towns Marty model requires MAR_EX0.ROM..MAR_EX3.ROM (512 KB each).", m->lastError);
	WriteBytes(marty.Sub("mar_ex3.rom"), std::vector<uint8_t>(524288, 0x33));
	m = Started({.systemDir = marty.Str(), .options = R"({"model":"Marty","ram_mb":"64"})"}, &r);
	ASSERT_EQ(0, r) << m->lastError;
	// The four banks are joined in order, 4 x 524288 = 2097152 bytes, so the last byte is the 0x33
	// that only bank 3 holds.
	EXPECT_EQ(2097152u, m->machine->physMem.martyExRom.size());
	EXPECT_EQ(0x33, m->machine->physMem.martyExRom.back());
	EXPECT_EQ(18u, m->machine->townsModel);
}

TEST(SessionStart, OptionalRomsAndMachineOptions)
{
	ScratchDir roms("opt");
	WriteRomSet(roms.Str());
	// An optional ROM of the wrong size does not fail the start. Its contents are ignored and the
	// font area reads as FFh throughout.
	WriteBytes(roms.Sub("FMT_F20.ROM"), std::vector<uint8_t>(300000, 0x12));
	// The file has 40 bytes numbered from 1; the last one checked is number 32, at index 31.
	std::vector<uint8_t> serial(40);
	for(size_t i = 0; i < serial.size(); ++i)
	{
		serial[i] = static_cast<uint8_t>(i + 1);
	}
	WriteBytes(roms.Sub("MYTOWNS.ROM"), serial);
	int32_t r = -1;
	auto s = Started({.systemDir = roms.Str(),
	                  .options = R"({"model":"ux","ram_mb":"64","cpu_freq_mhz":"100","use_fpu":"on","pretend_386dx":"1","high_res_crtc":"false","high_res_pcm":"no"})"},
	                 &r);
	ASSERT_EQ(0, r) << s->lastError;
	auto &towns = *s->machine;
	EXPECT_EQ(std::vector<uint8_t>(524288, 0xFF), towns.physMem.font20Rom);
	EXPECT_EQ(1, towns.physMem.serialRom[0]);
	EXPECT_EQ(32, towns.physMem.serialRom[31]);
	EXPECT_EQ(7u, towns.townsModel);
	// Options beyond the machine's limits are clamped, not refused: 64 MB becomes the 10 MB of
	// this model, and 100 MHz becomes 66.
	EXPECT_EQ(10u * 1048576, towns.physMem.state.mainRam.size());
	EXPECT_EQ(66u, towns.currentFreqMHz);
	EXPECT_EQ(66u, towns.fastFreqMHz);
	EXPECT_TRUE(towns.cpu.state.fpuState.enabled);
	EXPECT_TRUE(towns.pretend386DX);
	EXPECT_FALSE(towns.crtc.highResAvailable);
	EXPECT_FALSE(towns.highResPcm.installed);

	// The same limits hold for a running machine: -5 MHz is raised to the lowest speed, 16, and a
	// volume of 500 is cut to 200.
	QuorlanSession::SetOption(s.get(), "cpu_freq_mhz", "-5");
	EXPECT_EQ(16u, towns.currentFreqMHz);
	QuorlanSession::SetOption(s.get(), "vol_fm", "500");
	EXPECT_EQ(200, s->volFm);
}

// A damaged archive in the first folder must not leave the machine aborted when the separate
// files of the second folder load.
TEST(SessionStart, BadArchiveThenSeparateFilesRuns)
{
	ScratchDir first("first"), second("second");
	// The archive ends right after its first name, before the length field and any data.
	WriteBytes(first.Sub("FMT_ALL.ROM"), {'F', 'M', 'T', '_', 'S', 'Y', 'S'});
	WriteRomSet(second.Str());
	int32_t r = -1;
	auto s = Started({.systemDir = first.Str(), .extraDir = second.Str()}, &r);
	ASSERT_EQ(0, r) << s->lastError;
	EXPECT_FALSE(s->machine->IsAborted());
	// The host directory follows the folder that supplied the ROMs, not the first one tried. 0.04
	// seconds are 2.4 frames, of which the 2 whole ones run. The archive's failure leaves no error
	// text behind once the second folder has loaded.
	EXPECT_EQ(second.Str(), s->hostWorld->GetHostDirectory());
	EXPECT_EQ(2, QuorlanSession::RunFor(s.get(), 0.04));
	EXPECT_EQ("", s->lastError);

	// With nothing else to load, the same archive fails the start instead.
	auto bad = Started({.systemDir = first.Str()}, &r);
	EXPECT_EQ(-1, r);
	EXPECT_EQ(0u, bad->lastError.Copy().find("Missing or invalid FM Towns ROM files"));
}

// The combined file and the separate files, in either case of name, start the same machine: the
// same CMOS sources and write-back, FAST mode, and the same refusal of a Marty without its banks.
TEST(SessionStart, ArchiveAndSeparateFilesAgree)
{
	// EB FE is a jump to itself, which keeps the processor busy in place. The comparison with
	// sysRom below also covers the separate files, so this image has to equal the one WriteRomSet
	// writes by default.
	const std::vector<uint8_t> sys = SysRomWithResetCode({0xEB, 0xFE});
	std::vector<uint8_t> all;
	for(auto e : {ArchiveEntry("FMT_SYS", sys), ArchiveEntry("FMT_DOS", std::vector<uint8_t>(524288, 1)),
	              ArchiveEntry("FMT_FNT", std::vector<uint8_t>(262144, 2)), ArchiveEntry("FMT_DIC", std::vector<uint8_t>(524288, 3))})
	{
		all.insert(all.end(), e.begin(), e.end());
	}
	struct Case
	{
		const char *form;
		std::function<void(const ScratchDir &)> write;
	};
	const Case cases[] = {
	    {"separate files", [](const ScratchDir &d) { WriteRomSet(d.Str()); }},
	    {"separate files, lower case", [](const ScratchDir &d) { WriteRomSet(d.Str(), true); }},
	    {"FMT_ALL.ROM", [&all](const ScratchDir &d) { WriteBytes(d.Sub("FMT_ALL.ROM"), all); }},
	    {"fmt_all.rom", [&all](const ScratchDir &d) { WriteBytes(d.Sub("fmt_all.rom"), all); }},
	};
	for(const auto &c : cases)
	{
		// Each form gets fresh folders, so no ROM or CMOS file of an earlier case can be picked
		// up.
		ScratchDir roms("form"), save("save");
		c.write(roms);
		// The source carries an upper-case name while the file written back is lower-case. 0x5A at
		// 100h proves the source was read, and the 1 at 615h shows that FAST mode was set over the
		// loaded contents.
		WriteBytes(roms.Sub("CMOS.DAT"), std::vector<uint8_t>(8192, 0x5A));
		int32_t r = -1;
		auto s = Started({.systemDir = roms.Str(), .saveDir = save.Str()}, &r);
		ASSERT_EQ(0, r) << c.form << ": " << s->lastError;
		EXPECT_EQ(sys, s->machine->physMem.sysRom) << c.form;
		EXPECT_EQ(save.Sub("cmos.dat"), s->cmosPath) << c.form;
		EXPECT_EQ(0x5A, s->machine->physMem.state.cmosRam[0x100]) << c.form;
		EXPECT_EQ(1, s->machine->physMem.state.cmosRam[0x615]) << c.form;
		QuorlanSession::Stop(s.get());
		// The machine's memory can still be read after Stop, which allows comparing it with the
		// file as a whole.
		EXPECT_EQ(std::vector<uint8_t>(s->machine->physMem.state.cmosRam.begin(), s->machine->physMem.state.cmosRam.end()),
		          ReadBytes(save.Sub("cmos.dat")))
		    << c.form;

		// The same folder without the extension banks must be refused with the same text, whether
		// the base ROMs came from the archive or not.
		auto marty = Started({.systemDir = roms.Str(), .options = R"({"model":"marty"})"}, &r);
		EXPECT_EQ(-1, r) << c.form;
		EXPECT_EQ("FM Towns Marty model requires MAR_EX0.ROM..MAR_EX3.ROM (512 KB each).", marty->lastError) << c.form;
	}
}

TEST(SessionStart, CmosSourcesAndWriteBack)
{
	ScratchDir roms("cmos"), save("save");
	WriteRomSet(roms.Str());
	WriteBytes(roms.Sub("cmos.dat"), std::vector<uint8_t>(8192, 0x22));
	const std::string saved = save.Sub("deeper/cmos.dat");
	const std::string saveDir = save.Sub("deeper");

	// No cmos.dat in the save folder yet: the one beside the ROMs, then byte 615h for FAST mode.
	int32_t r = -1;
	auto s = Started({.systemDir = roms.Str(), .saveDir = saveDir}, &r);
	ASSERT_EQ(0, r) << s->lastError;
	EXPECT_EQ(saved, s->cmosPath);
	EXPECT_EQ(0x22, s->machine->physMem.state.cmosRam[0x100]);
	EXPECT_EQ(1, s->machine->physMem.state.cmosRam[0x615]);

	// Starting again writes the running machine's CMOS back first, and the new machine reads it.
	s->machine->physMem.state.cmosRam[0x100] = 0x77;
	// 0x77 exists only in the running machine's memory at this point. Finding it both in the file
	// and in the new machine proves the order: write back first, then read.
	ASSERT_EQ(0, QuorlanSession::Start(s.get()));
	auto bytes = ReadBytes(saved);
	ASSERT_EQ(8192u, bytes.size());
	EXPECT_EQ(0x77, bytes[0x100]);
	EXPECT_EQ(0x77, s->machine->physMem.state.cmosRam[0x100]);

	// Stop writes the file each time; a short file in the save folder is passed over.
	QuorlanSession::Stop(s.get());
	// The file is removed and the session is already stopped, so only the second Stop can have
	// created it again.
	std::filesystem::remove(saved);
	QuorlanSession::Stop(s.get());
	EXPECT_EQ(8192u, ReadBytes(saved).size());
	EXPECT_EQ(0, s->started);
	// 100 bytes are not a full 8192-byte CMOS image, so the start goes on to the copy beside the
	// ROMs, recognised by its 0x22.
	WriteBytes(saved, std::vector<uint8_t>(100, 0x99));
	ASSERT_EQ(0, QuorlanSession::Start(s.get()));
	EXPECT_EQ(0x22, s->machine->physMem.state.cmosRam[0x100]);

	// auto_save_cmos off: no file is read or written in the save folder.
	std::filesystem::remove(saved);
	// With always_fast_mode off as well, byte 615h keeps the 0x22 of the file instead of being set
	// to 1. The saved file was removed just before, so its absence after Stop shows that nothing
	// was written.
	auto off = Started({.systemDir = roms.Str(), .saveDir = saveDir, .options = R"({"auto_save_cmos":"false","always_fast_mode":"false"})"}, &r);
	ASSERT_EQ(0, r);
	EXPECT_TRUE(off->cmosPath.empty());
	EXPECT_EQ(0x22, off->machine->physMem.state.cmosRam[0x615]);
	QuorlanSession::Stop(off.get());
	EXPECT_FALSE(std::filesystem::exists(saved));
}

TEST(SessionStart, AbortedMachineReportsOnTheNextFrame)
{
	ScratchDir roms("abort");
	// BT with an undefined REG field (0F BA /0) stops the machine.
	WriteRomSet(roms.Str(), false, {0x0F, 0xBA, 0xC0, 0x00});
	int32_t r = -1;
	auto s = Started({.systemDir = roms.Str()}, &r);
	ASSERT_EQ(0, r);
	// The frame in which the machine stops still answers 0; the abort shows in IsAborted and
	// lastError, and only later frames answer -1.
	EXPECT_EQ(0, QuorlanSession::StepFrame(s.get()));
	ASSERT_TRUE(s->machine->IsAborted());
	const std::string reason = s->lastError.Copy();
	EXPECT_FALSE(reason.empty());
	EXPECT_EQ(s->machine->abortReason, reason);
	// The text is cleared to show that RunFor puts the reason back on a machine that is already
	// stopped, while running no frame.
	s->lastError.clear();
	EXPECT_EQ(0, QuorlanSession::RunFor(s.get(), 0.1));
	EXPECT_EQ(reason, s->lastError);
	// Reset reports success but does not revive an aborted machine, so the next frame is still
	// refused.
	EXPECT_EQ(0, QuorlanSession::Reset(s.get(), 0));
	EXPECT_EQ(-1, QuorlanSession::StepFrame(s.get()));
}

// A machine that stops by itself says why in the log, once, in the frame where it stops; a state
// load that takes the stop away lets the next stop be told again.
TEST(SessionStart, MachineThatStopsLogsItsReasonOnce)
{
	ScratchDir roms("tss");
	WriteRomSet(roms.Str());
	const auto rom = LoadGuestProgram("abort_tss_rom");
	// The program replaces the whole system ROM, so it must have exactly that ROM's size of 256
	// KB.
	ASSERT_EQ(262144u, rom.size());
	WriteBytes(roms.Sub("FMT_SYS.ROM"), rom);
	int32_t r = -1;
	auto s = Started({.systemDir = roms.Str()}, &r);
	ASSERT_EQ(0, r);
	const std::string state = roms.Sub("running.state");
	// Saved before the first frame, so loading it brings back a machine that has not stopped yet
	// but will stop again in its next frame.
	ASSERT_EQ(0, QuorlanSession::SaveState(s.get(), state.c_str())) << s->lastError;
	const std::string reason = "Call to TSS not supported.";
	gLogs.clear();
	auto stops = [&reason]() { return std::count(gLogs.begin(), gLogs.end(), "3|quorlan|" + reason); };

	// The second round repeats the first after a state load, and the expected number of log lines
	// is therefore the round number: 1, then 2.
	for(int round = 1; round <= 2; ++round)
	{
		SCOPED_TRACE(round);
		EXPECT_EQ(0, QuorlanSession::StepFrame(s.get())) << "the frame that stops still answers 0";
		ASSERT_TRUE(s->machine->IsAborted());
		EXPECT_EQ(reason, s->lastError.Copy());
		EXPECT_EQ(round, stops());
		for(int call = 0; call < 3; ++call)
		{
			EXPECT_EQ(0, QuorlanSession::RunFor(s.get(), 0.1));
			EXPECT_EQ(-1, QuorlanSession::StepFrame(s.get()));
			EXPECT_EQ(reason, s->lastError.Copy());
		}
		// The total is compared, not just the lines with this reason, so a line of another kind
		// from the repeated calls would be noticed too.
		EXPECT_EQ(static_cast<size_t>(round), gLogs.size()) << "later calls log nothing more";
		ASSERT_EQ(0, QuorlanSession::LoadState(s.get(), state.c_str())) << s->lastError;
		EXPECT_FALSE(s->machine->IsAborted());
	}
}

// Mount answers the truth: before start a path that is no readable regular file is refused at
// once; after start the bays show only media that loaded.
TEST(SessionStart, MountAnswersTheTruth)
{
	ScratchDir roms("media");
	WriteRomSet(roms.Str());
	const std::string image = roms.Sub("disk.d88");
	WriteBytes(image, std::vector<uint8_t>(1024, 0));
	const std::string fifo = roms.Sub("fifo.d88");
	// Nobody writes to this pipe, so a plain blocking open for reading would hang the test; Mount
	// has to look at the file type first.
	ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
	auto s = SessionPtr(CreateSession({.systemDir = roms.Str()}));
	// A missing path, a folder, a device that never ends and a pipe: each must be refused without
	// changing the bay. The message is compared only up to the path, as the reason behind it
	// differs.
	for(const std::string &bad : {std::string("/no/such.d88"), roms.Str(), std::string("/dev/zero"), fifo})
	{
		s->lastError.clear();
		EXPECT_EQ(-1, QuorlanSession::Mount(s.get(), "fdd1", bad.c_str(), 1)) << bad;
		EXPECT_EQ(0u, s->lastError.Copy().find("Failed to load floppy image into fdd1: " + bad + ": ")) << s->lastError;
		EXPECT_TRUE(s->bayPath[2].empty()) << bad;
	}
	EXPECT_EQ(-1, QuorlanSession::Mount(s.get(), "fdd9", image.c_str(), 0));
	EXPECT_EQ("Invalid bay_id or media path.", s->lastError);
	// 1024 zero bytes are a readable regular file, which is all that is asked before the start.
	// Whether they form a floppy image is decided when the drive loads them in Start.
	ASSERT_EQ(0, QuorlanSession::Mount(s.get(), "fdd1", image.c_str(), 1));
	EXPECT_EQ(image, s->bayPath[2]);
	EXPECT_EQ(1, s->bayReadOnly[2]);

	// The drive refuses the malformed image: start fails, says why, and shows the bay empty.
	ASSERT_EQ(-1, QuorlanSession::Start(s.get()));
	EXPECT_EQ(0, s->started);
	EXPECT_EQ("Failed to load floppy image into fdd1: " + image + " is no floppy image", s->lastError);
	BayStatus bays[4];
	ASSERT_EQ(4, QuorlanSession::GetBayStatus(s.get(), bays, 4));
	// All four bays are checked, as the path accepted by Mount must no longer be shown as mounted
	// after the drive refused it.
	for(const auto &bay : bays)
	{
		EXPECT_EQ(0, bay.mounted) << bay.bayId;
	}
	char json[1024];
	ASSERT_LT(0, QuorlanSession::CopyMediaStateJson(s.get(), json, sizeof(json)));
	EXPECT_EQ(std::string::npos, std::string(json).find("\"mounted\":true")) << json;
}

// A whole create/start/run/stop/destroy cycle, twice; the sanitizer build checks that nothing leaks.
TEST(SessionStart, LifecycleTwice)
{
	ScratchDir roms("cycle"), save("save");
	WriteRomSet(roms.Str());
	for(int round = 0; round < 2; ++round)
	{
		// A raw pointer is used here so that the calls follow each other explicitly, with Destroy
		// after Stop. The second round starts with the save folder as the first one left it.
		QuorlanSession *s = CreateSession({.systemDir = roms.Str(), .saveDir = save.Str()});
		ASSERT_EQ(0, QuorlanSession::Start(s));
		EXPECT_EQ(1, QuorlanSession::RunFor(s, 1.0 / 60.0));
		QuorlanSession::Stop(s);
		QuorlanSession::Destroy(s);
	}
	// Null is accepted by each of these calls: Destroy and Stop do nothing that fails, and Start
	// answers -1.
	QuorlanSession::Destroy(nullptr);
	QuorlanSession::Stop(nullptr);
	EXPECT_EQ(-1, QuorlanSession::Start(nullptr));
}
