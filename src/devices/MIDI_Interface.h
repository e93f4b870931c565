// MIDI_Interface: where the MIDI cards send complete messages.  MIDI_Actual is the output the
// cards get; it sends nothing anywhere (there is no host MIDI output).
#pragma once

#include <cstdint>

class MIDI_Interface
{
public:
	virtual ~MIDI_Interface() = default;
	// The length follows from the status byte in msg[0].
	virtual void OutputShortMessage(const unsigned char msg[]) = 0;
	// An exclusive message's bytes without F0h and F7h.
	virtual void OutputExclusive(const unsigned char msg[], uint32_t count) = 0;
};

class MIDI_Actual : public MIDI_Interface
{
public:
	void OutputShortMessage(const unsigned char[]) override {}
	void OutputExclusive(const unsigned char[], uint32_t) override {}
};

MIDI_Interface *CreateMIDIOutput(void);
// Deletes an output made by CreateMIDIOutput; ignores null and outputs of any other kind.
void DestroyMIDIOutput(MIDI_Interface *output);
