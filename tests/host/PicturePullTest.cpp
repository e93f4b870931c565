// The picture is drawn when the host takes it: a host that looks at every eighth machine frame
// sees exactly the picture, size and serial that a host looking at every frame sees then.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "HostTestUtil.h"

namespace
{
using SessionPtr = std::unique_ptr<QuorlanSession, void (*)(QuorlanSession *)>;

struct Picture
{
	std::vector<uint8_t> bytes;
	int32_t w = 0, h = 0;
	uint64_t serial = 0;
	bool operator==(const Picture &o) const { return bytes == o.bytes && w == o.w && h == o.h && serial == o.serial; }
};

Picture Take(QuorlanSession *s)
{
	Picture p;
	const int32_t size = QuorlanSession::CopyFramebuffer(s, nullptr, 0, nullptr, nullptr);
	p.bytes.resize(static_cast<size_t>(size));
	QuorlanSession::CopyFramebuffer(s, p.bytes.data(), p.bytes.size(), &p.w, &p.h);
	CoreVideoFrame f{};
	EXPECT_EQ(0, QuorlanSession::GetVideoFrame(s, &f));
	p.serial = f.serial;
	return p;
}
} // namespace

TEST(PicturePull, EveryEighthFrameSeesWhatEveryFrameSees)
{
	const std::string roms = std::string(QUORLAN_BINARY_DIR "/demo-rom");
	ASSERT_EQ(0, access(QUORLAN_BINARY_DIR "/demo-rom/FMT_SYS.ROM", R_OK)) << "demo ROM not built";
	SessionPtr every(CreateSession({.systemDir = roms}), QuorlanSession::Destroy);
	SessionPtr eighth(CreateSession({.systemDir = roms}), QuorlanSession::Destroy);
	ASSERT_EQ(0, QuorlanSession::Start(every.get())) << every->lastError;
	ASSERT_EQ(0, QuorlanSession::Start(eighth.get())) << eighth->lastError;
	for(int frame = 1; frame <= 40; ++frame)
	{
		// The overscan option taken as it stands when each frame ends, whenever the pixels are drawn.
		const char *overscan = (frame / 8) % 2 ? "true" : "false";
		QuorlanSession::SetOption(every.get(), "overscan", overscan);
		QuorlanSession::SetOption(eighth.get(), "overscan", overscan);
		ASSERT_EQ(0, QuorlanSession::StepFrame(every.get()));
		ASSERT_EQ(0, QuorlanSession::StepFrame(eighth.get()));
		QuorlanSession::SetOption(eighth.get(), "overscan", "false");
		const Picture seen = Take(every.get());
		EXPECT_EQ(static_cast<uint64_t>(frame + 1), seen.serial);
		if(0 == frame % 8)
		{
			EXPECT_TRUE(seen == Take(eighth.get())) << "frame " << frame;
		}
	}
}
