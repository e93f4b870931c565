// The repository's demo ROM through a session: the picture it draws, pixel by pixel, at the
// places its program fills (colour bars, a white frame, a box of colour 1 inside).
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "HostTestUtil.h"

TEST(DemoPicture, BarsAndBox)
{
	const std::string roms = std::string(QUORLAN_BINARY_DIR "/demo-rom");
	std::unique_ptr<QuorlanSession, void (*)(QuorlanSession *)> s(CreateSession({.systemDir = roms}), QuorlanSession::Destroy);
	ASSERT_EQ(0, QuorlanSession::Start(s.get())) << s->lastError;
	for(int i = 0; i < 10; ++i)
	{
		ASSERT_EQ(0, QuorlanSession::StepFrame(s.get())) << s->lastError;
	}
	CoreVideoFrame f{};
	ASSERT_EQ(0, QuorlanSession::GetVideoFrame(s.get(), &f));
	ASSERT_EQ(640, f.width);
	ASSERT_GE(f.height, 400);
	auto pixel = [&f](int x, int y) {
		const uint8_t *p = f.pixels + static_cast<size_t>(y) * f.pitch + static_cast<size_t>(x) * 4;
		return std::array<int, 4>{p[0], p[1], p[2], p[3]};
	};
	// The demo's palette, as R, G, B; the 16-colour palette keeps four bits of each level.
	const std::array<std::array<int, 3>, 16> palette = {{
	    {0, 0, 0}, {0, 0, 128}, {128, 0, 0}, {128, 0, 128}, {0, 128, 0}, {0, 128, 128}, {128, 128, 0}, {128, 128, 128},
	    {64, 64, 64}, {0, 0, 255}, {255, 0, 0}, {255, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 255, 0}, {255, 255, 255},
	}};
	auto level = [](int v) { return (v & 0xF0) | ((v & 0xF0) >> 4); };
	for(int band = 0; band < 16; ++band)
	{
		for(int y : {10, 390})
		{
			const auto p = pixel(40 * band + 20, y);
			EXPECT_EQ((std::array<int, 4>{level(palette[band][0]), level(palette[band][1]), level(palette[band][2]), 255}), p) << band << "," << y;
		}
	}
	EXPECT_EQ((std::array<int, 4>{255, 255, 255, 255}), pixel(201, 200));
	EXPECT_EQ((std::array<int, 4>{255, 255, 255, 255}), pixel(320, 121));
	EXPECT_EQ((std::array<int, 4>{0, 0, 0x88, 255}), pixel(320, 200));
	EXPECT_GT(s->frameSerial, 10u);
}
