// Host input translation: keyboard usage codes and FM Towns key codes into the keyboard's FIFO,
// mouse motion, buttons and the absolute pointer into the game ports and the mouse integration,
// and the host pad into the device kind each game port emulates.
#include <cmath>
#include <cstdint>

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

// Which slots a pad button index sets; index 10 and 11 also hold the X and C slots.
void SetPadSlots(QuorlanSession::PadState &pad, uint32_t index, uint8_t pressed)
{
	static const int8_t first[22] = {0, 1, 2, 3, 4, 5, 7, 8, 12, 13, 10, 11, -1, -1, -1, -1, -1, -1, -1, 6, 9, 14};
	if(index >= 22 || first[index] < 0)
	{
		return;
	}
	pad.buttons[first[index]] = pressed;
	if(10 == index)
	{
		pad.buttons[7] = pressed;
	}
	else if(11 == index)
	{
		pad.buttons[6] = pressed;
	}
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
			}
		}
		else if(787 == code || 788 == code)
		{
			s->pads[0].buttons[787 == code ? 12 : 13] = (pressed ? 1 : 0);
			s->UpdatePadState(0);
		}
		break;
	}
	case 3:
		// A NaN moves nothing; a huge motion is the most the mouse can report.
		towns.SetMouseMotion(RoundHalfEven(FiniteClamped(ev->x, -127.0f, 127.0f, 0.0f)),
		                     RoundHalfEven(FiniteClamped(ev->y, -127.0f, 127.0f, 0.0f)));
		break;
	case 4:
	{
		const float x = FiniteClamped(ev->x, 0.0f, 1.0f, 0.0f);
		const float y = FiniteClamped(ev->y, 0.0f, 1.0f, 0.0f);
		const float w = static_cast<float>(s->width), h = static_cast<float>(s->height);
		const int px = RoundHalfEven(w * x), py = RoundHalfEven(h * y);
		towns.SetHostPointerPosition(px, py);
		if(0 != towns.mouseIntegration && 0 != towns.tbiosVersion)
		{
			towns.SteerMouseToward(px, py, towns.tbiosVersion);
		}
		else if(0 != s->pointerValid)
		{
			towns.SetMouseMotion(RoundHalfEven(w * (x - s->lastPointerX)), RoundHalfEven(h * (y - s->lastPointerY)));
		}
		s->lastPointerX = x;
		s->lastPointerY = y;
		s->pointerValid = 1;
		break;
	}
	case 5:
		if(0 == ev->code)
		{
			s->leftButton = (pressed ? 1 : 0);
		}
		else if(1 == ev->code)
		{
			s->rightButton = (pressed ? 1 : 0);
		}
		towns.SetMouseButtons(0 != s->leftButton, 0 != s->rightButton);
		break;
	case 7:
		SetPadSlots(s->pads[port], ev->code, pressed ? 1 : 0);
		s->UpdatePadState(port);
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
