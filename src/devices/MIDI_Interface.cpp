/*
 * Creates and deletes the MIDI output object the cards use.
 */
#include "devices/MIDI_Interface.h"

MIDI_Interface *CreateMIDIOutput(void)
{
	return new MIDI_Actual;
}

void DestroyMIDIOutput(MIDI_Interface *output)
{
	if(nullptr != dynamic_cast<MIDI_Actual *>(output))
	{
		delete output;
	}
}
