// Host input translation: keyboard usage codes and FM Towns key codes into the keyboard's FIFO,
// mouse motion, buttons and the absolute pointer into the game ports and the mouse integration,
// and the host pad into the device kind each game port emulates.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

#include "host/HostFloat.h"
#include "host/QuorlanSession.h"
#include "vm/FMTownsTemplate.h"

namespace
{
enum : uint32_t
{
	KEY_CTRL = 0x52,
	KEY_SHIFT = 0x53,
	KEY_ALT = 0x5C,
};

// FM Towns key code of a USB HID keyboard usage; 0 for usages the keyboard has no key for.
uint32_t UsageToTownsKey(uint32_t usage)
{
	static const uint8_t letters[26] = {0x1E, 0x2E, 0x2C, 0x20, 0x13, 0x21, 0x22, 0x23, 0x18, 0x24, 0x25, 0x26, 0x30,
	                                    0x2F, 0x19, 0x1A, 0x11, 0x14, 0x1F, 0x15, 0x17, 0x2D, 0x12, 0x2B, 0x16, 0x2A};
	static const uint8_t from30[20] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
	                                   0x1D, 0x01, 0x0F, 0x10, 0x35, 0x0C, 0x0D, 0x1C, 0x29, 0x0E};
	static const uint8_t from51[7] = {0x27, 0x28, 0x1B, 0x31, 0x32, 0x33, 0x55};
	static const uint8_t from58[13] = {0x5D, 0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x69, 0x5B, 0x7D};
	static const uint8_t from72[11] = {0x7C, 0x48, 0x4E, 0x6E, 0x4B, 0x72, 0x70, 0x51, 0x4F, 0x50, 0x4D};
	static const uint8_t from84[16] = {0x37, 0x36, 0x39, 0x38, 0x45, 0x42, 0x43, 0x44,
	                                   0x3E, 0x3F, 0x40, 0x3A, 0x3B, 0x3C, 0x46, 0x47};
	static const uint8_t from135[5] = {0x34, 0x56, 0x0E, 0x58, 0x57};
	if(4 <= usage && usage <= 29)
	{
		return letters[usage - 4];
	}
	if(30 <= usage && usage <= 49)
	{
		return from30[usage - 30];
	}
	if(51 <= usage && usage <= 57)
	{
		return from51[usage - 51];
	}
	if(58 <= usage && usage <= 70)
	{
		return from58[usage - 58];
	}
	if(72 <= usage && usage <= 82)
	{
		return from72[usage - 72];
	}
	if(84 <= usage && usage <= 99)
	{
		return from84[usage - 84];
	}
	if(135 <= usage && usage <= 139)
	{
		return from135[usage - 135];
	}
	switch(usage)
	{
	case 103: return 0x3D;
	case 224:
	case 228: return KEY_CTRL;
	case 225:
	case 229: return KEY_SHIFT;
	case 226:
	case 230: return KEY_ALT;
	default: return 0;
	}
}

// Key codes of the special codes 768 to 779.
const uint8_t kSpecialKeys[12] = {0x7C, 0x7D, 0x4E, 0x73, 0x72, 0x56, 0x59, 0x5A, 0x58, 0x57, 0x69, 0x5B};

// Rounds to nearest with ties to even (the default rounding mode). The value must be finite
// and well inside the int range.
int RoundHalfEven(float v)
{
	return static_cast<int>(std::nearbyint(v));
}

// CyberStick axis: -1..1 to -127..127, truncated toward zero.
int StickAxis(float v)
{
	if(v < -1.0f)
	{
		return -127;
	}
	if(v > 1.0f)
	{
		return 127;
	}
	return static_cast<int>(v * 127.0f);
}

// The slots a pad button index sets (index 10 and 11 also hold the X and C slots); 0 to 2 of them.
unsigned int PadSlots(uint32_t index, unsigned int slots[2])
{
	static const int8_t first[22] = {0, 1, 2, 3, 4, 5, 7, 8, 12, 13, 10, 11, -1, -1, -1, -1, -1, -1, -1, 6, 9, 14};
	if(index >= 22 || first[index] < 0)
	{
		return 0;
	}
	slots[0] = static_cast<unsigned int>(first[index]);
	slots[1] = (10 == index ? 7 : 6);
	return (10 == index || 11 == index ? 2 : 1);
}

uint32_t Bit(uint8_t slot, unsigned int bit)
{
	return (0 != slot ? 1u << bit : 0u);
}
} // namespace

void QuorlanSession::SendTownsKey(uint32_t code, bool pressed)
{
	if(0 == code || nullptr == machine)
	{
		return;
	}
	if(KEY_CTRL == code)
	{
		ctrlHeld = (pressed ? 1 : 0);
	}
	else if(KEY_SHIFT == code)
	{
		shiftHeld = (pressed ? 1 : 0);
	}
	const unsigned int first = 0xA0 | (pressed ? 0 : 0x10) | (0 != shiftHeld ? 0x04 : 0) | (0 != ctrlHeld ? 0x08 : 0);
	machine->keyboard.PushKeyCode(first, code);
}

void QuorlanSession::UpdatePadState(unsigned int port)
{
	if(nullptr == machine)
	{
		return;
	}
	port &= 1;
	const PadState &pad = pads[port];
	const uint8_t *b = pad.buttons;
	const bool up = 0 != b[0] || pad.axes[1] < -0.5f;
	const bool down = 0 != b[1] || pad.axes[1] > 0.5f;
	const bool left = 0 != b[2] || pad.axes[0] < -0.5f;
	const bool right = 0 != b[3] || pad.axes[0] > 0.5f;
	auto &gamePort = machine->gameport.port[port];
	switch(gamePort.kind)
	{
	case GAMEPORT_PAD_2BTN:
	case GAMEPORT_MARTY_PAD:
		machine->SetGamePadState(port, 0 != b[4], 0 != b[5], left, right, up, down, 0 != b[12], 0 != b[13], 0 != b[14]);
		break;
	case GAMEPORT_CYBERSTICK:
	{
		const uint32_t mask = Bit(b[4], 0) | Bit(b[5], 1) | Bit(b[6], 2) | Bit(b[7], 3) | Bit(b[8], 4) | Bit(b[9], 5) |
		                      Bit(b[13], 8) | Bit(b[12], 9);
		machine->SetCyberStickState(port, StickAxis(pad.axes[0]), StickAxis(pad.axes[1]), StickAxis(pad.axes[3]),
		                            StickAxis(pad.axes[2]), mask);
		break;
	}
	case GAMEPORT_CAPCOM_CPSF:
	{
		const bool buttons[8] = {0 != b[4], 0 != b[5], 0 != b[7], 0 != b[8], 0 != b[10], 0 != b[11], 0 != b[12], 0 != b[13]};
		machine->SetCPSFPadState(port, left, right, up, down, buttons);
		break;
	}
	case GAMEPORT_PAD_6BTN:
	{
		gamePort.left = left;
		gamePort.right = right;
		gamePort.up = up;
		gamePort.down = down;
		gamePort.extra = (0 != b[14]);
		const uint32_t mask = Bit(b[4], 0) | Bit(b[5], 1) | Bit(b[6], 2) | Bit(b[7], 3) | Bit(b[8], 4) | Bit(b[9], 5) |
		                      Bit(b[12], 6) | Bit(b[13], 7);
		gamePort.RecordButtonPressTimes(gamePort.buttonMask, mask, machine->townsTime);
		gamePort.buttonMask = mask;
		break;
	}
	default:
		break;
	}
}

namespace
{
using Holds = PointerHolds;

// The mouse integration steers while it is on, the guest's TBIOS is known and a port is a mouse.
bool CanSteer(const QuorlanSession &s)
{
	const auto &towns = *s.machine;
	const auto &ports = towns.gameport.port;
	return 0 != towns.mouseIntegration && 0 != towns.tbiosVersion &&
	       (TownsGamePort::KIND_MOUSE == ports[0].kind || TownsGamePort::KIND_MOUSE == ports[1].kind);
}

// Pushes a change that waits; past the limit the oldest waiting change goes first.
template <class Change, class Apply>
void Hold(std::deque<Change> &queue, const Change &change, Apply apply)
{
	if(queue.size() >= Holds::kMaxHeld)
	{
		const Change oldest = queue.front();
		queue.pop_front();
		apply(oldest);
	}
	queue.push_back(change);
}

void ApplyMouseButtons(QuorlanSession &s, bool left, bool right)
{
	auto &towns = *s.machine;
	const uint32_t reports = towns.gameport.MouseReportsRead();
	auto &h = s.pointerHolds;
	const bool was[2] = {0 != towns.leftButton, 0 != towns.rightButton}, now[2] = {left, right};
	for(int b = 0; b < 2; ++b)
	{
		if(was[b] != now[b])
		{
			h.mouseChanged[b] = true;
			h.mouseChangeReports[b] = reports;
		}
	}
	towns.SetMouseButtons(left, right);
}

// True when going to (left, right) changes a button whose last change no complete mouse report
// has carried yet: the guest would never see that click (its release, or the release between two
// presses of a double click).
bool ChangesUnreadButton(const QuorlanSession &s, bool left, bool right)
{
	const auto &towns = *s.machine;
	const uint32_t reports = towns.gameport.MouseReportsRead();
	const auto &h = s.pointerHolds;
	const bool was[2] = {0 != towns.leftButton, 0 != towns.rightButton}, now[2] = {left, right};
	for(int b = 0; b < 2; ++b)
	{
		if(was[b] != now[b] && h.mouseChanged[b] && reports == h.mouseChangeReports[b])
		{
			return true;
		}
	}
	return false;
}

void ApplyMouseChange(QuorlanSession &s, const HeldMouseChange &c)
{
	if(c.motion)
	{
		s.machine->SetMouseMotion(c.dx, c.dy);
	}
	else
	{
		ApplyMouseButtons(s, c.left, c.right);
	}
}

void HoldMouseChange(QuorlanSession &s, const HeldMouseChange &c);

// Motion goes at once unless mouse changes wait; then it waits behind them (added to motion
// waiting last, so that a flood of motion takes one place).
void SendMouseMotion(QuorlanSession &s, int dx, int dy)
{
	auto &queue = s.pointerHolds.mouse;
	if(queue.empty())
	{
		s.machine->SetMouseMotion(dx, dy);
		return;
	}
	if(queue.back().motion)
	{
		// The game port takes at most 127 per report anyway; the bound keeps the sum finite.
		constexpr int32_t bound = 1 << 20;
		queue.back().dx = std::clamp(queue.back().dx + dx, -bound, bound);
		queue.back().dy = std::clamp(queue.back().dy + dy, -bound, bound);
		return;
	}
	HeldMouseChange c;
	c.motion = true;
	c.dx = dx;
	c.dy = dy;
	HoldMouseChange(s, c);
}

// Steers toward (x, y) from now on; force restarts a steering toward the same target.
void AimAt(QuorlanSession &s, int32_t x, int32_t y, bool force)
{
	auto &h = s.pointerHolds;
	if(!force && h.aimed && x == h.targetX && y == h.targetY)
	{
		return;
	}
	h.aimed = true;
	h.targetX = x;
	h.targetY = y;
	h.steering = CanSteer(s);
	h.lastDistance = -1;
}

// The target follows the oldest waiting button change, or the host pointer when none waits.
void AimAtNext(QuorlanSession &s)
{
	const auto &queue = s.pointerHolds.mouse;
	if(!queue.empty())
	{
		if(!queue.front().motion && queue.front().placed)
		{
			AimAt(s, queue.front().x, queue.front().y, false);
		}
	}
	else if(s.pointerHolds.pointerPlaced)
	{
		AimAt(s, s.pointerHolds.pointerX, s.pointerHolds.pointerY, false);
	}
}

void HoldMouseChange(QuorlanSession &s, const HeldMouseChange &c)
{
	Hold(s.pointerHolds.mouse, c, [&s](const HeldMouseChange &oldest) {
		ApplyMouseChange(s, oldest);
		AimAtNext(s);
	});
}

/* One step of the steering curve toward the target.  It ends when it cannot steer, when the step
   is 0 on both axes, or, with measure, when the guest pointer got no closer while the guest read
   the mouse (a frame in which the guest read no report tells nothing). */
void SteerOnce(QuorlanSession &s, bool measure)
{
	auto &h = s.pointerHolds;
	auto &towns = *s.machine;
	int gx = 0, gy = 0;
	if(!h.steering || !CanSteer(s) || !towns.GetGuestMousePosition(gx, gy, towns.tbiosVersion))
	{
		h.steering = false;
		return;
	}
	const int64_t dx = static_cast<int64_t>(h.targetX) - gx, dy = static_cast<int64_t>(h.targetY) - gy;
	const int64_t distance = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
	const uint32_t reports = towns.gameport.MouseReportsRead();
	if(measure && (h.lastDistance < 0 || reports != h.reportsAtDistance))
	{
		if(0 <= h.lastDistance && h.lastDistance <= distance)
		{
			h.steering = false;
			return;
		}
		h.lastDistance = distance;
		h.reportsAtDistance = reports;
	}
	int stepX = 0, stepY = 0;
	towns.SetMouseMotionToward(static_cast<int>(dx), static_cast<int>(dy), 0, &stepX, &stepY);
	if(0 == stepX && 0 == stepY)
	{
		h.steering = false;
	}
}

void ReleaseHeldMouse(QuorlanSession &s)
{
	auto &h = s.pointerHolds;
	while(!h.mouse.empty())
	{
		auto &c = h.mouse.front();
		if(!c.motion)
		{
			const bool steeredTo = h.steering && c.placed && h.aimed && c.x == h.targetX && c.y == h.targetY;
			const bool waitSteering = steeredTo && c.frames < Holds::kSteerFrames;
			if(steeredTo && !waitSteering)
			{
				// The steering toward this place had its frames: a guest that stopped reading the
				// mouse never gets closer, and the changes after this one would each wait as long.
				h.steering = false;
			}
			const bool waitRead = c.frames < Holds::kClickFrames && ChangesUnreadButton(s, c.left, c.right);
			if(waitSteering || waitRead)
			{
				++c.frames;
				return;
			}
		}
		const HeldMouseChange change = c;
		h.mouse.pop_front();
		ApplyMouseChange(s, change);
		AimAtNext(s);
	}
}

// True when pressing or releasing index changes a slot the port has not been read with since its
// last change (within the frame of that change only, with sameFrame).
bool ChangesUnreadPad(const QuorlanSession &s, unsigned int port, uint32_t index, bool pressed, bool sameFrame)
{
	const auto &h = s.pointerHolds;
	const uint32_t reads = s.machine->gameport.port[port].reportsRead;
	unsigned int slots[2];
	const unsigned int n = PadSlots(index, slots);
	for(unsigned int i = 0; i < n; ++i)
	{
		const unsigned int slot = slots[i];
		if(pressed != (0 != s.pads[port].buttons[slot]) && h.padChanged[port][slot] &&
		   reads == h.padChangeReads[port][slot] && (!sameFrame || h.frameStarts == h.padChangeFrame[port][slot]))
		{
			return true;
		}
	}
	return false;
}

void ApplyPadChange(QuorlanSession &s, unsigned int port, const HeldPadChange &c)
{
	auto &h = s.pointerHolds;
	auto &pad = s.pads[port];
	unsigned int slots[2];
	const unsigned int n = PadSlots(c.index, slots);
	for(unsigned int i = 0; i < n; ++i)
	{
		const unsigned int slot = slots[i];
		if(c.pressed != (0 != pad.buttons[slot]))
		{
			h.padChanged[port][slot] = true;
			h.padChangeFrame[port][slot] = h.frameStarts;
			h.padChangeReads[port][slot] = s.machine->gameport.port[port].reportsRead;
		}
		pad.buttons[slot] = (c.pressed ? 1 : 0);
	}
	s.UpdatePadState(port);
}

// A pad button: its change waits when the slot's last change came in the same frame and the
// guest has not read the port since (a tap's release, a double tap's second press), and every
// later button of the port waits behind it.
void SendPadButton(QuorlanSession &s, unsigned int port, uint32_t index, bool pressed)
{
	auto &queue = s.pointerHolds.pads[port];
	HeldPadChange c;
	c.index = index;
	c.pressed = pressed;
	if(!queue.empty() || ChangesUnreadPad(s, port, index, pressed, true))
	{
		Hold(queue, c, [&s, port](const HeldPadChange &oldest) { ApplyPadChange(s, port, oldest); });
	}
	else
	{
		ApplyPadChange(s, port, c);
	}
}

void ReleaseHeldPad(QuorlanSession &s, unsigned int port)
{
	auto &queue = s.pointerHolds.pads[port];
	while(!queue.empty())
	{
		auto &c = queue.front();
		if(c.frames < Holds::kClickFrames && ChangesUnreadPad(s, port, c.index, c.pressed, false))
		{
			++c.frames;
			return;
		}
		const HeldPadChange change = c;
		queue.pop_front();
		ApplyPadChange(s, port, change);
	}
}

// Relative motion with the unsent fraction carried: rounded to whole pixels, the motion sent adds
// up to the host's.  NaN moves nothing; more than the mouse can report in one go is not carried.
int CarriedMotion(float v, double &carry)
{
	const double total = carry + static_cast<double>(qx_quorlan::FiniteClamped(v, -127.0f, 127.0f, 0.0f));
	const double sent = std::nearbyint(std::clamp(total, -127.0, 127.0));
	carry = std::clamp(total - sent, -0.5, 0.5);
	return static_cast<int>(sent);
}

// Where an absolute pointer (0..1 over the picture the host was given) lands on the guest's
// picture: the overscan border (16 and 12 pixels) is not the guest's, so the pointer maps past
// it, clamped.
struct PointerPlace
{
	int x, y;         // guest picture pixels
	int wholeX, wholeY; // picture pixels, border included (their differences are the motion)
};

PointerPlace PlacePointer(const QuorlanSession &s, float x, float y)
{
	const float w = static_cast<float>(s.width), h = static_cast<float>(s.height);
	const int32_t borderX = (0 != s.handedOverscan ? 16 : 0), borderY = (0 != s.handedOverscan ? 12 : 0);
	PointerPlace p;
	p.wholeX = RoundHalfEven(w * x);
	p.wholeY = RoundHalfEven(h * y);
	p.x = std::clamp(p.wholeX - borderX, 0, std::max(0, s.width - 2 * borderX));
	p.y = std::clamp(p.wholeY - borderY, 0, std::max(0, s.height - 2 * borderY));
	return p;
}
} // namespace

void QuorlanSession::StepHeldInput(void)
{
	if(nullptr == machine)
	{
		return;
	}
	auto &h = pointerHolds;
	if(h.steering)
	{
		SteerOnce(*this, true);
	}
	ReleaseHeldMouse(*this);
	ReleaseHeldPad(*this, 0);
	ReleaseHeldPad(*this, 1);
	++h.frameStarts;
}

void QuorlanSession::EndInputHolds(void)
{
	auto &h = pointerHolds;
	if(nullptr != machine)
	{
		bool buttonsHeld = false;
		for(const auto &c : h.mouse)
		{
			buttonsHeld = buttonsHeld || !c.motion;
		}
		h.mouse.clear();
		if(buttonsHeld)
		{
			ApplyMouseButtons(*this, 0 != leftButton, 0 != rightButton);
		}
		for(unsigned int port = 0; port < 2; ++port)
		{
			while(!h.pads[port].empty())
			{
				const HeldPadChange c = h.pads[port].front();
				h.pads[port].pop_front();
				ApplyPadChange(*this, port, c);
			}
		}
	}
	h.mouse.clear();
	h.pads[0].clear();
	h.pads[1].clear();
	h.carryX = h.carryY = 0.0;
	h.steering = false;
	h.aimed = false;
	// Nothing waits any more for the guest to read a change made before.
	for(auto &changed : h.mouseChanged)
	{
		changed = false;
	}
	for(auto &slots : h.padChanged)
	{
		for(auto &changed : slots)
		{
			changed = false;
		}
	}
}

void QuorlanSession::HandleInput(QuorlanSession *s, const CoreInputEvent *ev)
{
	if(nullptr == s || nullptr == ev)
	{
		return;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	if(nullptr == s->machine)
	{
		return;
	}
	auto &towns = *s->machine;
	auto &h = s->pointerHolds;
	const bool pressed = (0 != ev->pressed);
	const unsigned int port = (1 == ev->port ? 1 : 0);
	using qx_quorlan::FiniteClamped;
	switch(ev->kind)
	{
	case 1:
		s->SendTownsKey(UsageToTownsKey(ev->code), pressed);
		break;
	case 2:
	{
		const uint32_t code = ev->code;
		if(1 <= code && code <= 127)
		{
			s->SendTownsKey(code, pressed);
		}
		else if(768 <= code && code <= 779)
		{
			s->SendTownsKey(kSpecialKeys[code - 768], pressed);
		}
		else if(784 <= code && code <= 786)
		{
			static const BootKeyCode boot[3] = {BOOT_KEYCOMB_CD, BOOT_KEYCOMB_F0, BOOT_KEYCOMB_H0};
			if(pressed)
			{
				towns.ResetWithBootKeys(boot[code - 784]);
				s->EndInputHolds();
			}
		}
		else if(787 == code || 788 == code)
		{
			// RUN and SELECT of port 0: the pad button indices 8 (start) and 9 (select).
			SendPadButton(*s, 0, 787 == code ? 8 : 9, pressed);
		}
		break;
	}
	case 3:
	{
		// Relative motion: the host steers the guest pointer itself now.
		h.steering = false;
		const int dx = CarriedMotion(ev->x, h.carryX), dy = CarriedMotion(ev->y, h.carryY);
		if(0 != dx || 0 != dy)
		{
			SendMouseMotion(*s, dx, dy);
		}
		break;
	}
	case 4:
	{
		const float x = FiniteClamped(ev->x, 0.0f, 1.0f, 0.0f);
		const float y = FiniteClamped(ev->y, 0.0f, 1.0f, 0.0f);
		const PointerPlace place = PlacePointer(*s, x, y);
		towns.SetHostPointerPosition(place.x, place.y);
		if(CanSteer(*s))
		{
			// While button changes wait, the steering keeps to the oldest one's place.
			if(h.mouse.empty())
			{
				AimAt(*s, place.x, place.y, true);
				SteerOnce(*s, false);
			}
		}
		else
		{
			h.steering = false;
			if(0 != s->pointerValid)
			{
				// Differences of rounded places: slow motion adds up instead of rounding away.
				const PointerPlace last = PlacePointer(*s, s->lastPointerX, s->lastPointerY);
				if(place.wholeX != last.wholeX || place.wholeY != last.wholeY)
				{
					SendMouseMotion(*s, place.wholeX - last.wholeX, place.wholeY - last.wholeY);
				}
			}
		}
		h.pointerPlaced = true;
		h.pointerX = place.x;
		h.pointerY = place.y;
		s->lastPointerX = x;
		s->lastPointerY = y;
		s->pointerValid = 1;
		break;
	}
	case 5:
	{
		if(0 == ev->code)
		{
			s->leftButton = (pressed ? 1 : 0);
		}
		else if(1 == ev->code)
		{
			s->rightButton = (pressed ? 1 : 0);
		}
		HeldMouseChange c;
		c.left = (0 != s->leftButton);
		c.right = (0 != s->rightButton);
		c.placed = h.pointerPlaced;
		c.x = h.pointerX;
		c.y = h.pointerY;
		// A change waits while the steering is under way (for its place), behind changes that
		// wait, and when the guest has not read the button's last change.
		if(!h.mouse.empty() || h.steering || ChangesUnreadButton(*s, c.left, c.right))
		{
			HoldMouseChange(*s, c);
		}
		else
		{
			ApplyMouseButtons(*s, c.left, c.right);
		}
		break;
	}
	case 7:
		SendPadButton(*s, port, ev->code, pressed);
		break;
	case 8:
		if(ev->code <= 3)
		{
			// Stored as given; only a NaN, which no comparison or conversion can use, counts as 0.
			s->pads[port].axes[ev->code] = (std::isnan(ev->value) ? 0.0f : ev->value);
		}
		s->UpdatePadState(port);
		break;
	default:
		break;
	}
}

void QuorlanSession::ReleaseAllInputs(QuorlanSession *s)
{
	if(nullptr == s)
	{
		return;
	}
	std::lock_guard<std::mutex> lock(s->sessionMutex);
	// What waits is let go of with everything else.
	auto &h = s->pointerHolds;
	h.mouse.clear();
	h.pads[0].clear();
	h.pads[1].clear();
	s->EndInputHolds();
	s->pointerValid = 0;
	s->shiftHeld = s->ctrlHeld = s->leftButton = s->rightButton = 0;
	s->pads[0] = PadState{};
	s->pads[1] = PadState{};
	if(nullptr != s->machine)
	{
		s->machine->SetMouseButtons(false, false);
		s->machine->ClearMouseMotion();
		s->UpdatePadState(0);
		s->UpdatePadState(1);
	}
}
