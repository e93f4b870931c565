/*
 * Supplies the shared parts of the host interface and a headless version that opens no window and
 * plays no sound. Frames are still rendered into hostImage when Update runs, and sounds exist only
 * as end times on a steady clock, so code that waits for a wave to finish sees it last its real
 * length. Key mapping and shortcut hooks just print a notice.
 */
#include "foundation/util/FrameConsole.h"
#include "host/OutsideWorld.h"

#include <algorithm>
#include <span>
#include <chrono>

namespace
{
void PrintLine(const std::string &text)
{
	ConsoleOut() << text << std::endl;
}

void PrintNotImplemented(const char *what)
{
	ConsoleOut() << what << " is not implemented in this environment." << std::endl;
}
} // namespace

Outside_World::WindowInterface::WindowInterface() : vramCopy(4194304, 0), scratch(40960, 0)
{
}

Outside_World::WindowInterface::~WindowInterface() = default;

// Renders the copied frame, if one is pending, and hands the picture to hostImage; otherwise
// hostImage and imageUpdated stay as they were. frameMutex covers the copies and the pending flag
// while Render reads them.
void Outside_World::WindowInterface::RenderPendingFrame(void)
{
	bool flip = false;
	{
		std::lock_guard<std::mutex> lock(frameMutex);
		if(0 == newFramePending)
		{
			return;
		}
		renderer.Render(std::span<const unsigned char>(vramCopy.data(), vramCopy.size()), &paletteCopy, &paletteLogCopy);
		newFramePending = 0;
		// Read under the lock, so the flip done after unlocking uses the setting that belongs to
		// this frame.
		flip = (0 != flipVertically);
	}
	imageUpdated = 1;
	if(flip)
	{
		renderer.FlipVertically();
	}
	hostImage.MoveAssign(renderer.image);
}

std::vector<std::string> Outside_World::MakeDefaultKeyMappingText(void) const
{
	PrintNotImplemented("MakeDefaultKeyMappingText");
	return {};
}

std::vector<std::string> Outside_World::MakeKeyMappingText(void) const
{
	PrintNotImplemented("MakeKeyMappingText");
	return {};
}

void Outside_World::LoadKeyMappingFromText(const std::vector<std::string> &)
{
	PrintNotImplemented("LoadKeyMappingFromText");
}

void Outside_World::HostShortCut(void)
{
	PrintLine("Host Short Cut not implemented.");
}

void Outside_World::PauseResumeCustomization(void)
{
	PrintLine("Pause/Resume customization not implemented.");
}

void Outside_World::AddUniqueGamePadIndex(int32_t index)
{
	if(gamePadsInUse.end() == std::find(gamePadsInUse.begin(), gamePadsInUse.end(), index))
	{
		gamePadsInUse.push_back(index);
	}
}

// Rebuilds the list from scratch out of port settings, virtual keys, the mouse pad and the second
// assignment pad. A setting becomes a pad index by its place in its run: 12 lies in the run from
// 11, so it is pad 1, while 27 falls in a gap and adds nothing.
void Outside_World::CollectUsedGamePadIndices(void)
{
	// Host game-pad settings come in runs of eight; the gaps between runs name other devices.
	static const int32_t runStarts[] = {3, 11, 19, 29, 37, 46, 55, 64, 73};
	gamePadsCollected = 1;
	gamePadsInUse.clear();
	for(int32_t setting : gamePort)
	{
		for(int32_t first : runStarts)
		{
			if(first <= setting && setting <= first + 7)
			{
				AddUniqueGamePadIndex(setting - first);
				break;
			}
		}
	}
	for(const auto &key : virtualKeys)
	{
		AddUniqueGamePadIndex(key.gamePadIndex);
	}
	// The mouse pad counts only while one of these two flags is set and its index is not negative.
	if((0 != mouseFlags[1] || 0 != mouseFlags[2]) && 0 <= mouseByPadIndex)
	{
		AddUniqueGamePadIndex(mouseByPadIndex);
	}
	if(0 <= secondAssignmentPadIndex)
	{
		AddUniqueGamePadIndex(secondAssignmentPadIndex);
	}
}

void Headless_Mode::NoWindowConnection::Update(void)
{
	RenderPendingFrame();
	// Taken after RenderPendingFrame has released frameMutex, so the two locks are never held
	// together here.
	std::lock_guard<std::mutex> lock(windowStateMutex);
	windowStateCopied = windowState;
}

Headless_Mode::NoSoundConnection::NoSoundConnection()
{
	// Both deadlines start at the present, so neither wave counts as playing before its first play
	// call.
	deadline1 = NowNs();
	deadline2 = deadline1;
}

int64_t Headless_Mode::NoSoundConnection::NowNs(void)
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes four bytes a frame at 44100 frames a second. frames * 10000 / 441 is the time in
// microseconds, rounded down: 176400 bytes are 44100 frames, 1000000 microseconds, 1000000000 ns.
int64_t Headless_Mode::NoSoundConnection::WaveDurationNs(size_t bytes)
{
	const int64_t frames = static_cast<int64_t>(bytes / 4);
	return (frames * 10000 / 441) * 1000;
}

void Headless_Mode::NoSoundConnection::PlayWave(const std::vector<unsigned char> &wave)
{
	// A new wave replaces the old deadline rather than adding to it, and an empty one ends at
	// once. The second wave keeps its own deadline.
	deadline1 = NowNs() + WaveDurationNs(wave.size());
}

bool Headless_Mode::NoSoundConnection::IsWavePlaying(void) const
{
	return NowNs() < deadline1;
}

void Headless_Mode::NoSoundConnection::PlayWave2(const std::vector<unsigned char> &wave)
{
	deadline2 = NowNs() + WaveDurationNs(wave.size());
}

bool Headless_Mode::NoSoundConnection::IsWave2Playing(void) const
{
	return NowNs() < deadline2;
}

Headless_Mode::Headless_Mode()
{
	SetKeyboardMode(1);
	Reserved7(0);
}

Outside_World::WindowInterface *Headless_Mode::CreateWindowConnection(void)
{
	// The caller owns the connection and gives it back through DeleteWindowConnection; the sound
	// pair works alike.
	return new NoWindowConnection;
}

void Headless_Mode::DeleteWindowConnection(WindowInterface *connection)
{
	delete connection;
}

Outside_World::Sound *Headless_Mode::CreateSoundConnection(void)
{
	return new NoSoundConnection;
}

void Headless_Mode::DeleteSoundConnection(Sound *connection)
{
	delete connection;
}

namespace qx_quorlan
{
std::string QXQuorlanOutsideWorld::GetHostDirectory(void) const
{
	// An unset folder means the current directory.
	return folder.empty() ? std::string(".") : folder;
}
} // namespace qx_quorlan
