/*
 * Checks the classes that link the machine to its surroundings by calling them directly and
 * reading their public fields, with no window or sound device involved. Connections follow one
 * pattern: the world creates a window or sound connection, the test drives it, and the same world
 * deletes it. The pad tests set up fields first and then call CollectUsedGamePadIndices, which
 * works out from them the list of pads in use.
 */
#include <gtest/gtest.h>

#include "host/OutsideWorld.h"

TEST(OutsideWorld, HostDirectory)
{
	Headless_Mode headless;
	EXPECT_EQ(".", headless.GetHostDirectory());
	qx_quorlan::QXQuorlanOutsideWorld world;
	EXPECT_EQ(".", world.GetHostDirectory());
	world.folder = "/roms";
	EXPECT_EQ("/roms", world.GetHostDirectory());
	EXPECT_EQ(1, world.keyboardMode);
	world.SetKeyboardMode(9);
	EXPECT_EQ(9, world.keyboardMode);
}

TEST(OutsideWorld, SilentSoundConnectionTimesWaves)
{
	using Sound = Headless_Mode::NoSoundConnection;
	// Four bytes make one sample frame at 44100 frames a second. The result is cut to whole
	// microseconds: one frame lasts 22.67 µs and gives 22000 ns. Seven bytes still hold one whole
	// frame, three hold none.
	EXPECT_EQ(1000000000, Sound::WaveDurationNs(44100 * 4));
	EXPECT_EQ(22000, Sound::WaveDurationNs(4));
	EXPECT_EQ(22000, Sound::WaveDurationNs(7));
	EXPECT_EQ(0, Sound::WaveDurationNs(3));

	Headless_Mode world;
	Outside_World::Sound *sound = world.CreateSoundConnection();
	EXPECT_FALSE(sound->IsWavePlaying());
	sound->PlayWave({});
	EXPECT_FALSE(sound->IsWavePlaying());
	// A minute of data, so the wave cannot run out before the checks below, however slow the test
	// machine is.
	sound->PlayWave2(std::vector<unsigned char>(44100 * 4 * 60));
	EXPECT_TRUE(sound->IsWave2Playing());
	EXPECT_FALSE(sound->IsWavePlaying());
	world.DeleteSoundConnection(sound);
	world.DeleteSoundConnection(nullptr);
	world.DeleteWindowConnection(world.CreateWindowConnection());
}

TEST(OutsideWorld, CollectUsedGamePadIndices)
{
	struct Case
	{
		// Settings 3 to 10 stand for indices 0 to 7, and 11 starts again at 0.
		int32_t setting;
		int32_t index; // -1: none
	} cases[] = {{3, 0}, {10, 7}, {11, 0}, {27, -1}, {28, -1}, {29, 0}, {45, -1}, {54, -1}, {63, -1}, {72, -1}, {80, 7}, {81, -1}, {2, -1}};
	for(const auto &c : cases)
	{
		Headless_Mode world;
		world.gamePort[0] = c.setting;
		world.CollectUsedGamePadIndices();
		EXPECT_EQ(1, world.gamePadsCollected);
		EXPECT_EQ(c.index < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.index}, world.gamePadsInUse) << c.setting;
	}

	Headless_Mode world;
	world.gamePort[0] = 5;  // index 2
	world.gamePort[1] = 13; // index 2 again
	world.virtualKeys = {{0, 4, 0}, {0, 2, 0}};
	world.mouseFlags[2] = 1;
	world.mouseByPadIndex = 6;
	world.secondAssignmentPadIndex = 4;
	// A leftover from an earlier collection; it must vanish, because the list is rebuilt and not
	// added to.
	world.gamePadsInUse = {9};
	world.CollectUsedGamePadIndices();
	// 2 and 4 are each named more than once above but are listed once.
	EXPECT_EQ((std::vector<int32_t>{2, 4, 6}), world.gamePadsInUse);
}

TEST(OutsideWorld, WindowUpdateTakesAPendingFrame)
{
	Headless_Mode world;
	Outside_World::WindowInterface *window = world.CreateWindowConnection();
	EXPECT_EQ(4194304u, window->vramCopy.size());
	window->windowState = 5;
	window->Update();
	// With no frame pending the image stays as it was, yet the window state is still copied.
	EXPECT_EQ(0, window->imageUpdated);
	EXPECT_EQ(5, window->windowStateCopied);
	window->newFramePending = 1;
	window->flipVertically = 1;
	window->Update();
	EXPECT_EQ(1, window->imageUpdated);
	EXPECT_EQ(0, window->newFramePending);
	world.DeleteWindowConnection(window);
}
