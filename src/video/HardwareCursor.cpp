/*
 * Puts the cursor back to hidden at the origin with a transparent pattern.
 */
#include "video/HardwareCursor.h"

void HardwareCursor::Reset(void)
{
	patternLoad = 0;
	enabled = 0;
	patternPtr = 0;
	patternAddress = 0;
	x = 0;
	y = 0;
	hotSpotX = 0;
	hotSpotY = 0;
	planeA.fill(0xFF);
	planeB.fill(0x00);
}
