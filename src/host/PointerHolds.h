// Host mouse and pad input the session holds back until the guest can see it: a button change
// while the guest has not read the one before it (a click's release, the next press of a double
// click; and the mouse motion sent after it), button changes waiting
// for the mouse integration to bring the guest pointer under the host pointer, and the steering
// itself.  Nothing here is part of a saved state: a state load lets everything go.
#pragma once

#include <cstdint>
#include <deque>

struct HeldMouseChange
{
	bool motion = false; // relative motion (dx, dy) rather than a button change
	bool left = false, right = false;
	bool placed = false; // (x, y) is where the host pointer was when the change was sent
	int32_t x = 0, y = 0;
	int32_t dx = 0, dy = 0;
	uint32_t frames = 0; // frame starts it has waited at the head of the queue
};

struct HeldPadChange
{
	uint32_t index = 0; // pad button index, as in an input event
	bool pressed = false;
	uint32_t frames = 0;
};

struct PointerHolds
{
	enum : uint32_t
	{
		// Changes waiting per queue.  A guest that never reads the mouse or a host flooding
		// clicks fills it; past it the oldest waiting change goes at once, order kept.
		kMaxHeld = 64,
		// A release waits at most this many frames for the guest to read its press.
		kClickFrames = 4,
		// A button change waits at most this many frames for the steering toward it.
		kSteerFrames = 30,
		kPadSlots = 15,
	};

	std::deque<HeldMouseChange> mouse;
	std::deque<HeldPadChange> pads[2];
	// Complete mouse reports read when the left and right buttons last changed (pressed or
	// released); until a report carried a change, the next change of that button waits.
	bool mouseChanged[2] = {};
	uint32_t mouseChangeReports[2] = {};
	// Per pad slot, likewise: whether it changed, and the frame start count and the port's reads
	// when it last did.
	bool padChanged[2][kPadSlots] = {};
	uint64_t padChangeFrame[2][kPadSlots] = {};
	uint32_t padChangeReads[2][kPadSlots] = {};
	uint64_t frameStarts = 0;
	// The part of relative motion not sent yet (rounding), in guest pixels.
	double carryX = 0.0, carryY = 0.0;
	// The host pointer in guest picture pixels, as the last pointer event placed it.
	bool pointerPlaced = false;
	int32_t pointerX = 0, pointerY = 0;
	// Steering: its target, whether it is under way, and the guest pointer's distance from the
	// target and the mouse reports read at the last step that measured it (-1: none yet).
	bool aimed = false;
	bool steering = false;
	int32_t targetX = 0, targetY = 0;
	int64_t lastDistance = -1;
	uint32_t reportsAtDistance = 0;
};
