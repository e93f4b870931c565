// The SCSI controller's background reader and its one-slot mailbox (in the ThreadSanitizer run).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/CdFixtures.h"
#include "foundation/util/FileUtil.h"
#include "storage/ScsiBus.h"

TEST(SCSISectorReaderThreads, MailboxResultsAndShutdown)
{
	const std::string dir = MakeCdTestDir("scsi_reader");
	const std::string path = dir + "/f.bin";
	const std::vector<unsigned char> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
	ASSERT_TRUE(WriteBinaryFile(path, bytes.size(), bytes.data()));

	auto reader = std::make_unique<TownsSCSI::SectorReader>();
	reader->WaitUntilIdle(); // nothing posted: returns at once
	EXPECT_EQ(nullptr, reader->TryTakeResult());

	// Past the end of the file: the full length, zeros after the last byte.
	HeldImageFile held;
	std::string error;
	ASSERT_TRUE(held.Open(path, false, error)) << error;
	reader->PostFileRangeRead(&held, path, 8, 4, 8);
	reader->WaitUntilIdle();
	const auto *r = reader->TryTakeResult();
	ASSERT_NE(nullptr, r);
	EXPECT_EQ(std::vector<unsigned char>({5, 6, 7, 8, 0, 0, 0, 0}), *r);
	EXPECT_EQ(r, reader->TryTakeResult());
	EXPECT_EQ("", reader->ResultFailure());

	// A file now shorter than at attach: an empty result with the reason, and ready all the same.
	reader->PostFileRangeRead(&held, path, 16, 0, 16);
	reader->WaitUntilIdle();
	r = reader->TryTakeResult();
	ASSERT_NE(nullptr, r);
	EXPECT_TRUE(r->empty());
	EXPECT_EQ(path + ": shorter than when it was attached", reader->ResultFailure());

	// Polling while the worker reads never blocks and sees either nothing or the whole result.
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	CdImage image;
	ASSERT_EQ(CdImageErrorNone, image.Open(fx.cuePath));
	reader->PostCdSectorRead(&image, 0, fx.dataSectors);
	const std::vector<unsigned char> *seen = nullptr;
	while(nullptr == (seen = reader->TryTakeResult()))
	{
	}
	EXPECT_EQ(fx.iso, *seen);

	// Destruction while a read runs waits for it, then the worker ends.
	reader->PostCdSectorRead(&image, 0, fx.dataSectors);
	reader.reset();
}

// A state load that re-opens a CD target's image while a READ of that image is under way.
TEST(SCSISectorReaderThreads, StateLoadWaitsForTheReader)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	ScsiBus source;
	source.scsi().state.anyTarget = true;
	source.scsi().state.targets[3].kind = TownsSCSI::TARGET_CDROM;
	source.scsi().state.targets[3].imageFName = fx.cuePath;
	const auto record = source.scsi().SaveState(fx.dir + "/scsi.state");
	ScsiBus bus;
	ASSERT_TRUE(bus.scsi().LoadState(record, fx.dir + "/scsi.state"));
	for(int i = 0; i < 4; ++i)
	{
		bus.scsi().sectorReader.PostCdSectorRead(&bus.scsi().state.targets[3].cdImage, 0, fx.dataSectors);
		ASSERT_TRUE(bus.scsi().LoadState(record, fx.dir + "/scsi.state"));
	}
	const auto r = bus.Run(0x08, Read10(16, 1), 2048);
	EXPECT_EQ(0x00, r.status);
	EXPECT_EQ(std::vector<unsigned char>(fx.iso.begin() + 16 * 2048, fx.iso.begin() + 17 * 2048), r.data);
}

// A hard disk's reads go through the file the target holds: detaching or replacing the target
// while a read of it runs waits for that read before the file is let go.
TEST(SCSISectorReaderThreads, DetachAndReplaceWaitForTheReader)
{
	const std::string dir = MakeCdTestDir("scsi_reader_detach");
	const std::string path = dir + "/d.img";
	const std::vector<unsigned char> image(4 << 20, 0x5A);
	ASSERT_TRUE(WriteBinaryFile(path, image.size(), image.data()));
	ScsiBus bus;
	auto &scsi = bus.scsi();
	for(int i = 0; i < 4; ++i)
	{
		ASSERT_TRUE(scsi.AttachHardDiskImage(0, path));
		scsi.sectorReader.PostFileRangeRead(scsi.state.targets[0].held.get(), path, (int64_t)image.size(), 0,
		                                    (int64_t)image.size());
		if(0 == i % 2)
		{
			scsi.DetachTarget(0);
		}
	}
	ASSERT_TRUE(scsi.AttachHardDiskImage(0, path));
	const auto r = bus.Run(0x01, Read10(3, 1), 512);
	EXPECT_EQ(0x00, r.status);
	EXPECT_EQ(std::vector<unsigned char>(512, 0x5A), r.data);
}
