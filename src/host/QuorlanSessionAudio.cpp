// The machine frame's sound: sources, mix, rate conversion and the ring write.
#include <cmath>

#include "host/QuorlanSession.h"
#include "vm/FMTownsTemplate.h"

namespace
{
constexpr int kFramesAt44100 = 735;
constexpr int32_t kMixRate = 44100;
// The timer's beeper wave is made in 17 ms chunks (749 frames), more than one frame uses.
constexpr unsigned int kBeepMilliseconds = 17;

int16_t Saturate16(float v)
{
	// nearbyint rounds in the default mode: to nearest, ties to even.
	const float r = std::nearbyint(v);
	if(r > 32767.0f)
	{
		return 32767;
	}
	if(r < -32768.0f)
	{
		return -32768;
	}
	return static_cast<int16_t>(r);
}
} // namespace

void MixAudioValues(const int16_t *fm, const int16_t *pcm, const int16_t *cdda, const int16_t *beep, size_t beepValues,
                    int16_t *out, size_t values, const MixGains &gains)
{
	for(size_t i = 0; i < values; ++i)
	{
		const float b = (i < beepValues ? static_cast<float>(beep[i]) : 0.0f);
		const float v = (b + (static_cast<float>(cdda[i]) * gains.cdda +
		                      (static_cast<float>(pcm[i]) * gains.pcm + static_cast<float>(fm[i]) * gains.fm))) *
		                gains.master;
		out[i] = Saturate16(v);
	}
}

void AudioResampler::Reset(int32_t newRate)
{
	rate = (newRate > 0 ? newRate : kMixRate);
	phase = -static_cast<int64_t>(rate);
	last[0] = 0;
	last[1] = 0;
}

void AudioResampler::Convert(const int16_t *in, int n, std::vector<int16_t> &out)
{
	if(n <= 0)
	{
		return;
	}
	const int64_t r = rate;
	// Positions are counted in 1/rate of an input frame, so the step of one output frame is the
	// whole number 44,100 and no rounding error piles up between runs.
	const int64_t end = static_cast<int64_t>(n - 1) * r;
	for(; phase < end; phase += kMixRate)
	{
		const int64_t i = (phase < 0 ? -1 : phase / r);
		const double f = static_cast<double>(phase - i * r) / static_cast<double>(r);
		for(int c = 0; c < 2; ++c)
		{
			const double x0 = (i < 0 ? last[c] : in[2 * i + c]);
			const double x1 = in[2 * (i + 1) + c];
			out.push_back(Saturate16(static_cast<float>((1.0 - f) * x0 + f * x1)));
		}
	}
	phase -= static_cast<int64_t>(n) * r;
	last[0] = in[2 * (n - 1)];
	last[1] = in[2 * (n - 1) + 1];
}

void QuorlanSession::WriteRing(const int16_t *values, size_t count)
{
	std::lock_guard<std::mutex> lock(ringMutex);
	for(size_t i = 0; i < count; ++i)
	{
		if(ringFill >= kRingValues)
		{
			ringRead = (ringRead + 2) % kRingValues;
			ringFill -= 2;
		}
		ring[ringWrite] = values[i];
		ringWrite = (ringWrite + 1) % kRingValues;
		++ringFill;
	}
}

void QuorlanSession::MixFrameAudio(void)
{
	sampleAccumulator += static_cast<double>(kFramesAt44100);
	const int n = static_cast<int>(sampleAccumulator);
	sampleAccumulator -= n;
	if(n <= 0)
	{
		return;
	}
	auto &towns = *machine;
	const size_t values = static_cast<size_t>(n) * 2;
	std::vector<int16_t> fm(values, 0), pcm(values, 0), cdda(values, 0);
	auto &sound = towns.sound;
	const uint64_t lastMixTime = sound.lastMixTime;

	// FM: a muted chip still generates, into a buffer that is thrown away, so it keeps time.
	if(sound.ym2612.IsPlaying() || !sound.ym2612.QueueEmpty())
	{
		std::vector<uint32_t> packed(static_cast<size_t>(n));
		sound.ym2612.GenerateSamples(packed.data(), static_cast<unsigned int>(n), lastMixTime);
		if(sound.FMAudible())
		{
			for(size_t j = 0; j < packed.size(); ++j)
			{
				fm[2 * j] = static_cast<int16_t>(packed[j] & 0xFFFF);
				fm[2 * j + 1] = static_cast<int16_t>(packed[j] >> 16);
			}
		}
		sound.ym2612.ReleaseFinishedChannels();
	}

	// PCM: like FM, a muted chip still generates (and completes its banks) into a thrown-away buffer.
	auto &rf5c68 = sound.rf5c68;
	if(rf5c68.IsPlaying() || !rf5c68.QueueEmpty())
	{
		std::vector<int16_t> scratch;
		int16_t *dst = pcm.data();
		if(!sound.PCMAudible())
		{
			scratch.assign(values, 0);
			dst = scratch.data();
		}
		rf5c68.GenerateSamples(dst, static_cast<unsigned int>(n), kMixRate, lastMixTime);
		for(auto &ch : rf5c68.ch)
		{
			if(0 != ch.bankFlag)
			{
				rf5c68.SetIRQBankBit(ch.bankNumber);
				ch.bankFlag = 0;
			}
		}
	}

	// The high-resolution PCM board shares the PCM buffer, and so the PCM volume.
	auto &hiRes = towns.highResPcm;
	if(!hiRes.buffer.empty())
	{
		if(0 == hiRes.mute && 0 != (sound.audio & TownsSound::AUDIO_OUTPUT_ON))
		{
			hiRes.AddWaveForNumSamples(pcm.data(), static_cast<unsigned int>(n), kMixRate);
		}
		else
		{
			hiRes.DropSamples(static_cast<unsigned int>(n), kMixRate);
		}
	}

	// CD-DA of the CD-ROM drive, gated by the sound output enable of port 4ECh.
	const CdDaState cdState = towns.cdrom.cddaState;
	if((CdDaPlaying == cdState || CdDaEnded == cdState) && 0 != (sound.audio & TownsSound::AUDIO_OUTPUT_ON))
	{
		towns.cdrom.AddWaveForNumSamples(cdda.data(), static_cast<unsigned int>(n), kMixRate);
	}

	// CD-DA of the SCSI CD-ROM targets, not gated by port 4ECh.
	if(towns.scsi.AnyCDDAPlaying())
	{
		towns.scsi.AddWaveForNumSamples(cdda.data(), static_cast<unsigned int>(n), kMixRate);
	}

	if(!towns.timer.IsBuzzerOn())
	{
		beepCarry.clear();
	}
	else
	{
		for(int chunk = 0; chunk < 2 && beepCarry.size() < values; ++chunk)
		{
			const auto wave = towns.timer.MakeBeepWave(kBeepMilliseconds).wave;
			for(size_t b = 0; b + 1 < wave.size(); b += 2)
			{
				beepCarry.push_back(static_cast<int16_t>(wave[b] | (wave[b + 1] << 8)));
			}
		}
	}

	sound.lastMixTime = static_cast<uint64_t>(towns.townsTime);

	MixGains gains;
	gains.fm = static_cast<float>(volFm) * 0.01f;
	gains.pcm = static_cast<float>(volPcm) * 0.01f;
	gains.cdda = static_cast<float>(volCdda) * 0.01f;
	gains.master = (0 != muted ? 0.0f : masterVolume);
	std::vector<int16_t> mixed(values);
	const size_t beepUsed = (beepCarry.size() < values ? beepCarry.size() : values);
	MixAudioValues(fm.data(), pcm.data(), cdda.data(), beepCarry.data(), beepUsed, mixed.data(), values, gains);
	beepCarry.erase(beepCarry.begin(), beepCarry.begin() + static_cast<std::ptrdiff_t>(beepUsed));
	// The sampling input (port 4E7h) hears the machine's own output.
	sound.loopbackLevel = (static_cast<int32_t>(mixed[0]) + static_cast<int32_t>(mixed[1])) / 2;

	if(kMixRate == sampleRate || sampleRate <= 0)
	{
		resampler.rate = kMixRate;
		WriteRing(mixed.data(), mixed.size());
		return;
	}
	if(resampler.rate != sampleRate)
	{
		resampler.Reset(sampleRate);
	}
	std::vector<int16_t> out;
	out.reserve(values * 2);
	resampler.Convert(mixed.data(), n, out);
	WriteRing(out.data(), out.size());
}
