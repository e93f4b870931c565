// The machine's own state record and the machine state file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <memory>
#include <string>
#include <vector>

#include "foundation/util/FileUtil.h"
#include "vm/FMTownsTemplate.h"

namespace
{
class MachineState : public testing::Test
{
protected:
	std::unique_ptr<FMTownsWithMediumFidelityCPU> towns = std::make_unique<FMTownsWithMediumFidelityCPU>();
	std::string path = testing::TempDir() + "vm_state_" + std::to_string(getpid()) + ".bin";

	void TearDown() override { std::filesystem::remove(path); }

	void WriteFile(const std::vector<unsigned char> &bytes)
	{
		ASSERT_TRUE(WriteBinaryFile(path, bytes.size(), bytes.data()));
	}
	static void AppendRecord(std::vector<unsigned char> &file, const std::vector<unsigned char> &record)
	{
		AppendUint32(file, (uint32_t)record.size());
		file.insert(file.end(), record.begin(), record.end());
	}
	bool Load(void)
	{
		testing::internal::CaptureStdout();
		bool ok = towns->LoadMachineState(path);
		testing::internal::GetCapturedStdout();
		return ok;
	}
	// The machine's own record with the version word replaced and, for older versions, the
	// fields they lack cut out.
	std::vector<unsigned char> OwnRecordOfVersion(uint32_t version)
	{
		auto record = towns->Device::SaveState("");
		const size_t data = 32 + 4 + 4 + 8 + 8;
		record[32] = (unsigned char)version;
		if(version < 3)
		{
			record.resize(record.size() - 12); // fastFreqMHz, mainRAMWait, vramWait
		}
		if(version < 1)
		{
			record.resize(record.size() - 16); // appValues
		}
		if(version < 2)
		{
			const size_t dosWords = data + 189; // after dosSegment
			record.erase(record.begin() + dosWords, record.begin() + dosWords + 6);
		}
		return record;
	}
};
} // namespace

TEST_F(MachineState, OwnRecordGoldenBytes)
{
	towns->townsTime = 0x0102030405060708;
	towns->bootPhase = 1;
	towns->pretend386DX = true;
	towns->currentFreqMHz = 40;
	towns->fastFreqMHz = 40;
	towns->eleVol.ch[1][3].level = 0x3F;
	towns->eleVol.sel[1] = 3;
	towns->dosVersion = 0x1E03;
	towns->applicationId = 0;
	towns->mainRAMWait = 6;

	const auto record = towns->Device::SaveState("");
	ASSERT_EQ(56u + 264u, record.size());
	EXPECT_STREQ("FMTOWNS", (const char *)record.data());
	EXPECT_EQ(3, record[32]);
	const unsigned char *d = record.data() + 56;
	EXPECT_EQ(0x08, d[0]);
	EXPECT_EQ(0x01, d[7]);
	EXPECT_EQ(0x08, d[24]); // townsTime again
	EXPECT_EQ(1, d[40]);    // bootPhase
	EXPECT_EQ(1, d[41]);    // pretend386DX
	EXPECT_EQ(10000, d[42] | (d[43] << 8));
	EXPECT_EQ(40, d[66]);   // currentFreqMHz
	// Chip 2 channel 3 is the eighth volume record: enabled, -32 dB, 0 dB, level.
	const unsigned char *ch = d + 86 + 7 * 7;
	EXPECT_EQ(1, ch[0]);
	EXPECT_EQ(0x3F, ch[3]);
	EXPECT_EQ(3, d[146]);   // chip 2 select
	EXPECT_EQ(8, d[179]);   // mouseSpeedDL
	EXPECT_EQ(0x03, d[189]);
	EXPECT_EQ(0x1E, d[190]); // dosVersion
	EXPECT_EQ(40, d[252]);  // fastFreqMHz
	EXPECT_EQ(6, d[256]);   // mainRAMWait

	auto other = std::make_unique<FMTownsWithMediumFidelityCPU>();
	EXPECT_TRUE(other->Device::LoadState(record, ""));
	EXPECT_EQ(record, other->Device::SaveState(""));
}

TEST_F(MachineState, OlderRecordVersions)
{
	towns->currentFreqMHz = 33;
	towns->fastFreqMHz = 66;
	towns->mainRAMWait = 6;
	towns->vramWait = 6;
	towns->dosVersion = 0x0503;
	towns->appValues = {1, 2, 3, 4};
	const auto v1 = OwnRecordOfVersion(1);
	const auto v0 = OwnRecordOfVersion(0);
	const auto v4 = OwnRecordOfVersion(4);

	auto other = std::make_unique<FMTownsWithMediumFidelityCPU>();
	other->dosVersion = 0x7777;
	ASSERT_TRUE(other->Device::LoadState(v1, ""));
	EXPECT_EQ(0x7777u, other->dosVersion); // version 1 has no DOS words
	EXPECT_EQ(33u, other->fastFreqMHz);
	EXPECT_EQ(0u, other->mainRAMWait);
	EXPECT_EQ(0u, other->vramWait);
	EXPECT_EQ(4u, other->appValues[3]);

	ASSERT_TRUE(other->Device::LoadState(v0, ""));
	EXPECT_EQ(0u, other->appValues[3]);

	EXPECT_FALSE(other->Device::LoadState(v4, ""));
	// A record cut short is refused and changes nothing of the machine's own fields.
	other->townsTime = 5;
	auto shortRecord = towns->Device::SaveState("");
	shortRecord.resize(shortRecord.size() - 1);
	EXPECT_FALSE(other->Device::LoadState(shortRecord, ""));
	EXPECT_EQ(5, other->townsTime);
}

TEST_F(MachineState, SaveThenLoadRestoresTheMachine)
{
	towns->townsTime = 123456789;
	towns->currentFreqMHz = 40;
	towns->eleVol.ch[0][2].level = 12;
	towns->highResPcm.installed = true;
	towns->Abort("TEST", "stopped");
	towns->io.WritePortByte(0x20, 0x01); // a pending delayed reset
	ASSERT_TRUE(towns->SaveMachineState(path));

	auto first = ReadBinaryFile(path);
	ASSERT_LT(8u, first.size());
	EXPECT_STREQ("FMTOWNS", (const char *)first.data() + 4);
	// Records in save order; the high-resolution PCM board only while installed.
	auto names = [](const std::vector<unsigned char> &file) {
		std::string list;
		for(size_t pos = 0; pos + 4 <= file.size();)
		{
			const uint32_t len = file[pos] | (file[pos + 1] << 8) | (file[pos + 2] << 16) | ((uint32_t)file[pos + 3] << 24);
			list += std::string((const char *)file.data() + pos + 4) + " ";
			pos += 4 + len;
		}
		return list;
	};
	EXPECT_EQ("FMTOWNS 486DX PIC DMAC MEMORY CRTC FMT3631 SPRITE FDC SCSI CDROM RTC SOUND GAMEPORT INTERVALTIMER "
	          "KEYBOARD RS232C HighResPCM MIDI REX3586 ",
	          names(first));

	auto other = std::make_unique<FMTownsWithMediumFidelityCPU>();
	other->applicationId = 0;
	std::swap(towns, other);
	ASSERT_TRUE(Load());
	EXPECT_EQ(123456789, towns->townsTime);
	EXPECT_EQ(40u, towns->currentFreqMHz);
	EXPECT_EQ(12, towns->eleVol.ch[0][2].level);
	EXPECT_FALSE(towns->IsAborted());
	// The delayed reset is back on the scheduler chain.
	EXPECT_EQ(123456790, towns->scheduleTime);
	EXPECT_EQ(1, towns->RunScheduledTasks(123456790));

	std::swap(towns, other);
	ASSERT_TRUE(towns->SaveMachineState(path));
	EXPECT_EQ(first, ReadBinaryFile(path));
	towns->highResPcm.installed = false;
	ASSERT_TRUE(towns->SaveMachineState(path));
	EXPECT_EQ(std::string::npos, names(ReadBinaryFile(path)).find("HighResPCM"));
}

TEST_F(MachineState, FileShapes)
{
	const auto own = towns->Device::SaveState("");
	std::vector<unsigned char> unknown(own.begin(), own.end());
	std::memcpy(unknown.data(), "NOSUCHDEVICE", 13);

	struct Case
	{
		const char *what;
		std::vector<unsigned char> file;
		bool ok;
		int64_t timeAfter;
	};
	std::vector<unsigned char> zeroInMiddle;
	AppendUint32(zeroInMiddle, 0);
	AppendRecord(zeroInMiddle, unknown);
	std::vector<unsigned char> unknownRecord;
	AppendRecord(unknownRecord, unknown);
	std::vector<unsigned char> truncatedLength;
	AppendRecord(truncatedLength, own);
	truncatedLength.push_back(0x10);
	truncatedLength.push_back(0x00);

	std::vector<unsigned char> onlyOwnRecord;
	AppendRecord(onlyOwnRecord, own);
	// A file loads whole or not at all: a missing record, or bytes after the end marker, refuse it.
	const Case cases[] = {
	    {"empty", {}, false, 999},
	    {"bytes after the end marker", zeroInMiddle, false, 999},
	    {"unknown device", unknownRecord, false, 999},
	    {"a cut length word fails the load", truncatedLength, false, 999},
	    {"only the machine's own record", onlyOwnRecord, false, 999},
	};
	for(auto &c : cases)
	{
		towns->townsTime = 999;
		towns->highResPcm.installed = true;
		WriteFile(c.file);
		EXPECT_EQ(c.ok, Load()) << c.what;
		EXPECT_EQ(c.timeAfter, towns->townsTime) << c.what;
		// Prepared before the records; a refused file puts everything back.
		EXPECT_EQ(!c.ok, towns->highResPcm.installed) << c.what;
	}
	EXPECT_FALSE(towns->LoadMachineState(testing::TempDir() + "no/such/dir/state.bin"));
	EXPECT_FALSE(towns->SaveMachineState(testing::TempDir() + "no/such/dir/state.bin"));
}

TEST_F(MachineState, ApplicationIdComesFromTheFile)
{
	// Whatever the machine ran before, the loaded state's id (zero included) is the one saved again.
	towns->applicationId = 14;
	const auto identified = towns->Device::SaveState("");
	towns->applicationId = 0;
	const auto unidentified = towns->Device::SaveState("");
	auto other = std::make_unique<FMTownsWithMediumFidelityCPU>();
	other->applicationId = 3;
	ASSERT_TRUE(other->Device::LoadState(identified, ""));
	EXPECT_EQ(14u, other->applicationId);
	ASSERT_TRUE(other->Device::LoadState(unidentified, ""));
	EXPECT_EQ(0u, other->applicationId);
}

// A load that runs out of memory half-way (the file's main RAM is larger than the room left) puts
// every device back: a save after it equals the save before. The limit is set in a child process.
TEST_F(MachineState, LoadThatRunsOutOfMemoryLeavesTheMachineAsItWas)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "ASan reserves far more address space than the limit this test sets";
#else
	{
		auto big = std::make_unique<FMTownsWithMediumFidelityCPU>();
		big->physMem.ResizeMainRAM(64 * 1024 * 1024);
		big->townsTime = 999;
		big->pic.i8259[0].IMR = 0x5A;
		ASSERT_TRUE(big->SaveMachineState(path));
	}
	const uint64_t fileSize = std::filesystem::file_size(path);
	towns->townsTime = 123;
	const std::string before = path + ".before", after = path + ".after";
	ASSERT_TRUE(towns->SaveMachineState(before));

	const pid_t pid = fork();
	ASSERT_LE(0, pid);
	if(0 == pid)
	{
		// Room for the file and the rollback, not for a second copy of the file's RAM beside them.
		uint64_t pages = 0;
		std::ifstream("/proc/self/statm") >> pages;
		const uint64_t used = pages * (uint64_t)sysconf(_SC_PAGESIZE);
		rlimit old{};
		getrlimit(RLIMIT_AS, &old);
		rlimit tight = old;
		tight.rlim_cur = used + fileSize + 40 * 1024 * 1024;
		setrlimit(RLIMIT_AS, &tight);
		bool threw = false;
		try
		{
			std::string error;
			towns->LoadMachineState(path, error);
		}
		catch(const std::bad_alloc &)
		{
			threw = true;
		}
		setrlimit(RLIMIT_AS, &old);
		if(!threw)
		{
			_exit(2);
		}
		_exit(towns->SaveMachineState(after) && ReadBinaryFile(before) == ReadBinaryFile(after) ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(pid, waitpid(pid, &status, 0));
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_NE(2, WEXITSTATUS(status)) << "the load did not run out of memory";
	EXPECT_EQ(0, WEXITSTATUS(status)) << "the machine changed";
	std::filesystem::remove(before);
	std::filesystem::remove(after);
#endif
}
