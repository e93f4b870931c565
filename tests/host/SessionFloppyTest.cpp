// The session's floppy hooks: "fast_fdd" reaches the controller, and stop writes modified images back.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "HostTestUtil.h"
#include "vm/FMTownsTemplate.h"

namespace
{
struct SessionDeleter
{
	void operator()(QuorlanSession *s) const { QuorlanSession::Destroy(s); }
};
} // namespace

TEST(SessionFloppy, FastDriveOptionAndWriteBackAtStop)
{
	// The folders are declared before the session, so they are destroyed after it and still exist
	// when it shuts down.
	ScratchDir roms("fdd_roms"), media("fdd_media");
	WriteRomSet(roms.Str());
	std::unique_ptr<QuorlanSession, SessionDeleter> s(
	    CreateSession({.systemDir = roms.Str(), .options = R"({"fast_fdd":"false"})"}));
	ASSERT_EQ(0, QuorlanSession::Start(s.get())) << s->lastError;
	// This reference is used after Stop as well, which works because stopping keeps the machine
	// object.
	auto &fdc = s->machine->fdc;
	EXPECT_FALSE(fdc.fastDrive);
	ASSERT_EQ(0, QuorlanSession::SetOption(s.get(), "fast_fdd", "true"));
	EXPECT_TRUE(fdc.fastDrive);

	const std::string image = media.Sub("disk.img");
	// The 0xE5 fill lets the check at the end tell the three written bytes from untouched ones.
	WriteBytes(image, std::vector<uint8_t>(737280, 0xE5));
	ASSERT_TRUE(fdc.MountImageFile(0, image, s->machine->townsTime));
	const unsigned char bytes[3] = {1, 2, 3};
	ASSERT_TRUE(fdc.imgFile[0].WriteSector(0, 0, 0, 1, 3, bytes));
	// Whatever Stop prints is captured and dropped, to keep it out of the test's output.
	testing::internal::CaptureStdout();
	QuorlanSession::Stop(s.get());
	testing::internal::GetCapturedStdout();
	const auto after = ReadBytes(image);
	ASSERT_EQ(737280u, after.size());
	EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 0xE5}), std::vector<uint8_t>(after.begin(), after.begin() + 4));
	// Writing back also clears the modified mark, so the image no longer counts as changed.
	EXPECT_FALSE(fdc.imgFile[0].img.AnyDiskModified());
}
