// Start mounts the media map's bays in their own order (cd0, fdd0, fdd1, hdd0), whatever order the
// map holds them in: of two floppy bays naming one file, fdd0 gets it writable.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HostTestUtil.h"

TEST(StartMountOrder, OneFileInBothFloppyBaysIsWritableInFdd0)
{
	ScratchDir roms("order_roms"), media("order_media");
	WriteRomSet(roms.Str());
	const std::string image = media.Sub("disk.img");
	WriteBytes(image, std::vector<uint8_t>(1474560, 0xE5));
	// Both orders of the map's text: the map is a hash table, so neither fixes the order it holds.
	for(const std::string &json : {"{\"fdd1\":\"" + image + "\",\"fdd0\":\"" + image + "\"}",
	                               "{\"fdd0\":\"" + image + "\",\"fdd1\":\"" + image + "\"}"})
	{
		SCOPED_TRACE(json);
		std::unique_ptr<QuorlanSession, void (*)(QuorlanSession *)> s(
		    CreateSession({.systemDir = roms.Str(), .media = json}), QuorlanSession::Destroy);
		ASSERT_EQ(0, QuorlanSession::Start(s.get())) << s->lastError;
		BayStatus bays[4];
		ASSERT_EQ(4, QuorlanSession::GetBayStatus(s.get(), bays, 4));
		ASSERT_EQ(1u, bays[1].mounted);
		ASSERT_EQ(1u, bays[2].mounted);
		EXPECT_EQ(0u, bays[1].readOnly) << "fdd0";
		EXPECT_EQ(1u, bays[2].readOnly) << "fdd1";
	}
}
