// CD-DA of a SCSI CD-ROM target through the session's mixer: target 3 comes in with a machine
// state over the CD image fixture, PLAY AUDIO MSF and PLAY AUDIO(10) go through the controller's
// ports, and the audio ring carries the 1 kHz tone while port 4ECh keeps the sound output off.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "HostTestUtil.h"
#include "common/CdFixtures.h"
#include "vm/FMTownsTemplate.h"

namespace
{
// Sign changes of the left channel a second, over the frames that carry sound.
double LeftCrossingsPerSecond(const std::vector<int16_t> &stereo, size_t frames)
{
	size_t crossings = 0, sounding = 0;
	for(size_t i = 1; i < frames; ++i)
	{
		const int16_t a = stereo[2 * (i - 1)], b = stereo[2 * i];
		sounding += (0 != b ? 1 : 0);
		crossings += ((a < 0) != (b < 0) ? 1 : 0);
	}
	return 0 == sounding ? 0.0 : (double)crossings * 44100.0 / (double)sounding;
}
} // namespace

TEST(ScsiCddaMix, PlayCommandsReachTheAudioRing)
{
	const CdDiscFixture &fx = CdDisc();
	ASSERT_TRUE(fx.ok);
	ScratchDir roms("scsicdda");
	WriteRomSet(roms.Str());
	std::unique_ptr<QuorlanSession, void (*)(QuorlanSession *)> s(CreateSession({.systemDir = roms.Str()}),
	                                                              QuorlanSession::Destroy);
	ASSERT_EQ(0, QuorlanSession::Start(s.get())) << s->lastError;
	auto &towns = *s->machine;
	auto &scsi = towns.scsi;
	{
		TownsSCSI::State &st = scsi.state;
		st.anyTarget = true;
		st.targets[3].kind = TownsSCSI::TARGET_CDROM;
		st.targets[3].imageFName = fx.cuePath;
		const auto record = scsi.SaveState(fx.dir + "/mix.state");
		ASSERT_TRUE(scsi.LoadState(record, fx.dir + "/mix.state"));
	}
	ASSERT_EQ(0u, towns.sound.audio & TownsSound::AUDIO_OUTPUT_ON);

	const CdMsf from = TownsSCSI::AddTwoSeconds(LbaToMsf(fx.audioStart));
	const CdMsf to = TownsSCSI::AddTwoSeconds(LbaToMsf(fx.sectorCount));
	const std::vector<std::vector<uint8_t>> commands = {
	    {0x47, 0, 0, (uint8_t)from.min, (uint8_t)from.sec, (uint8_t)from.frm, (uint8_t)to.min, (uint8_t)to.sec,
	     (uint8_t)to.frm, 0},
	    {0x45, 0, 0, 0, (uint8_t)(fx.audioStart >> 8), (uint8_t)fx.audioStart, 0, 0, 150, 0},
	};
	for(const auto &cmd : commands)
	{
		SCOPED_TRACE(cmd[0]);
		std::vector<int16_t> drain(2 * 4096);
		while(0 < QuorlanSession::ReadAudio(s.get(), drain.data(), 4096))
		{
		}
		auto &io = towns.io;
		io.WritePortByte(0xC30, 0x08);
		io.WritePortByte(0xC32, 0x04);
		io.WritePortByte(0xC32, 0x00);
		for(uint8_t b : cmd)
		{
			QuorlanSession::StepFrame(s.get());
			io.WritePortByte(0xC30, b);
		}
		ASSERT_EQ(CdDaPlaying, scsi.state.targets[3].cddaState);
		for(int f = 0; f < 40; ++f)
		{
			QuorlanSession::StepFrame(s.get());
		}
		std::vector<int16_t> audio(2 * 735 * 40);
		const int32_t n = QuorlanSession::ReadAudio(s.get(), audio.data(), 735 * 40);
		ASSERT_LT(735 * 30, n);
		const double hz = LeftCrossingsPerSecond(audio, (size_t)n) / 2.0;
		EXPECT_NEAR(1000.0, hz, 50.0);
		// Let the bus finish the command: status and message.
		for(int f = 0; f < 4; ++f)
		{
			QuorlanSession::StepFrame(s.get());
			if(TownsSCSI::PHASE_BUS_FREE != scsi.state.phase)
			{
				io.ReadPortByte(0xC30);
			}
		}
		ASSERT_EQ(TownsSCSI::PHASE_BUS_FREE, scsi.state.phase);
	}
}
