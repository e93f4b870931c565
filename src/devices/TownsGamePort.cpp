/*
 * Emulates two game ports that can each hold a pad, a mouse or another controller. Host input is
 * stored in the port's fields, and a guest read turns it into a byte by the rules of the attached
 * kind. Guest writes set the COM line and the trigger outputs, which select what a pad reports or
 * step a mouse or CyberStick through its transfer. Those transfers keep their position in phase,
 * and VM time decides when they time out. Saved state holds the transfer state, not the buttons or
 * axes.
 */
#include "devices/TownsGamePort.h"

#include <algorithm>
#include <limits>

#include "foundation/util/FrameConsole.h"
#include "vm/FMTownsCommon.h"

TownsGamePort::TownsGamePort(FMTownsCommon *townsPtr) : Device(townsPtr), townsPtr(townsPtr)
{
	port[0].kind = KIND_PAD_2BTN;
	port[1].kind = KIND_MOUSE;
}

void TownsGamePort::OnPowerOn(void)
{
	for(auto &p : port)
	{
		p.rapidFirePeriod.fill(0);
		p.pressTime.fill(0);
	}
}

// Returns the transfer state and the basic inputs to rest. Device kinds and rapid-fire periods
// stay as set; the periods are cleared in OnPowerOn.
void TownsGamePort::ResetDevice(void)
{
	for(auto &p : port)
	{
		p.phase = 0;
		p.COM = false;
		p.button[0] = p.button[1] = false;
		p.left = p.right = p.up = p.down = false;
		p.bothHorizontal = p.bothVertical = false;
		p.analog[0] = p.analog[1] = 0;
		p.lastReadTime = 0;
	}
}

void TownsGamePort::SetBootButtons(BootKeyCode code)
{
	// Only the pad combinations reach the game ports.
	if(BOOT_KEYCOMB_NONE == code || BOOT_KEYCOMB_PAD_A == code || BOOT_KEYCOMB_PAD_B == code ||
	   BOOT_KEYCOMB_PAD_RUN == code)
	{
		bootButtons = code;
		bootButtonReadsLeft = BOOT_BUTTON_READS;
	}
}

void TownsGamePort::ClearBootButtons(void)
{
	bootButtons = BOOT_KEYCOMB_NONE;
}

unsigned int TownsGamePort::ReadIOByte(unsigned int ioport)
{
	switch(ioport)
	{
	case IO_PORT0:
		// The count drops before the value is chosen, so a count of 3 gives the boot value on two
		// reads, and the third already sees the real pad.
		if(0 < bootButtonReadsLeft && 0 == --bootButtonReadsLeft)
		{
			bootButtons = BOOT_KEYCOMB_NONE;
		}
		if(BOOT_KEYCOMB_PAD_A <= bootButtons && bootButtons <= BOOT_KEYCOMB_PAD_RUN)
		{
			// A held 2Fh, B held 1Fh, both 0Fh.
			return 0x2F - 0x10 * (bootButtons - BOOT_KEYCOMB_PAD_A);
		}
		if(19 == townsPtr->applicationId && port[0].bothHorizontal)
		{
			// The port is still read normally first, so its read time and count advance as for any
			// other read.
			return townsPtr->ApplicationPadRead(port[0].Read(townsPtr->townsTime));
		}
		return port[0].Read(townsPtr->townsTime);
	case IO_PORT1:
		// ReadMouse latches the motion in phase 0, so the pointer is resolved just before that and
		// not in the middle of a report.
		if(townsPtr->pointerByExpression && 2 == townsPtr->pointerMode && 0 == port[1].phase)
		{
			townsPtr->ResolvePointerExpressions();
		}
		return port[1].Read(townsPtr->townsTime);
	default:
		return 0xFF;
	}
}

uint32_t TownsGamePort::MouseReportsRead(void) const
{
	uint32_t reports = 0;
	for(const auto &p : port)
	{
		// Other kinds count single reads in the same field, so they have to be left out of a count
		// of mouse reports.
		reports += (KIND_MOUSE == p.kind ? p.reportsRead : 0);
	}
	return reports;
}

void TownsGamePort::WriteIOByte(unsigned int ioport, unsigned int data)
{
	if(IO_OUTPUT != ioport)
	{
		return;
	}
	const int64_t now = townsPtr->townsTime;
	// Bits 4 and 5 are the COM lines of ports 0 and 1; bits 0-1 and 2-3 are their trigger outputs.
	// For example, 1Ch raises COM on port 0 and lowers it on port 1, with triggers 0 and 3.
	port[0].WriteCOM(0 != (data & 0x10), now);
	port[0].triggerOutputs = (uint8_t)(data & 3);
	port[1].WriteCOM(0 != (data & 0x20), now);
	port[1].triggerOutputs = (uint8_t)((data >> 2) & 3);
}

void TownsGamePort::Port::WriteCOM(bool newCOM, int64_t townsTime)
{
	// A mouse report advances on COM edges: falling takes phase 0 to 1, rising 1 to 2, falling 2
	// to 3, and rising 3 back to 0. An edge in the wrong direction for the phase is ignored. A
	// phase above 3, possible after loading state, restarts at 0.
	if(KIND_MOUSE == kind && newCOM != COM)
	{
		if(3 < phase)
		{
			phase = 0;
		}
		else if((!newCOM && 0 == (phase & 1)) || (newCOM && 1 == (phase & 1)))
		{
			phase = (phase + 1) & 3;
		}
	}
	else if(KIND_CYBERSTICK == kind && CYBERSTICK_READY_NS < townsTime && !newCOM)
	{
		// A transfer starts on a falling edge, or on a low write when the port has not been read
		// for the timeout period. All axes are latched together so that their high and low halves,
		// sent in separate steps, belong to the same sample.
		if(COM || CYBERSTICK_TIMEOUT_NS <= townsTime - lastReadTime)
		{
			phase = CYBERSTICK_FIRST_STEP;
			stepTime = townsTime;
			latched = analog;
		}
	}
	COM = newCOM;
}

bool TownsGamePort::Port::RapidFire(bool pressed, unsigned int button, int64_t townsTime) const
{
	// The button shows as pressed in the first half of each period and released in the second:
	// with a period of 100, times 0 to 49 are pressed and 50 to 99 released. The cycle follows the
	// VM clock, not the moment of pressing, and a period of 0 turns it off.
	const int64_t P = rapidFirePeriod[button];
	if(pressed && 0 != P && P / 2 <= townsTime % P)
	{
		return false;
	}
	return pressed;
}

unsigned int TownsGamePort::Port::Read(int64_t townsTime)
{
	bool held[2] = {button[0], button[1]};
	for(unsigned int b = 0; b < 2; ++b)
	{
		// A nonzero limit makes a long press look released. Time runs from the first read that
		// sees the press: seen at 1000 with a limit of 500, it reads as released from 1500 on.
		if(0 != holdLimit[b] && held[b])
		{
			if(!prevButton[b])
			{
				buttonDownTime[b] = townsTime;
			}
			if(buttonDownTime[b] + holdLimit[b] <= townsTime)
			{
				held[b] = false;
			}
		}
		// Remembers the real button, not the limited one; otherwise an expired press would look
		// new at the next read and start over.
		prevButton[b] = button[b];
	}

	const unsigned int comEcho = (COM && KIND_MARTY_PAD != kind) ? BIT_COM : 0;
	unsigned int value;
	switch(kind)
	{
	case KIND_MOUSE:
		value = ReadMouse(townsTime, comEcho, held);
		break;
	case KIND_PAD_2BTN:
	case KIND_PAD_DUAL_DIRECTIONS:
	case KIND_MARTY_PAD:
		value = ReadPad(townsTime, comEcho, held);
		break;
	case KIND_CYBERSTICK:
		value = ReadCyberStick(townsTime, comEcho);
		break;
	case KIND_CAPCOM_CPSF:
		value = ReadCPSF(townsTime, comEcho);
		break;
	case KIND_PAD_6BTN:
		value = ReadSixButton(townsTime, comEcho);
		break;
	default:
		// The trigger outputs land on bits 4 and 5, the two button bits, and a low output forces
		// its bit to 0. With outputs of 1, bit 5 reads low whatever is attached.
		value = (comEcho | 0x3F) & (triggerOutputs * 0x10u | 0x4F);
		break;
	}
	// ReadMouse counts finished reports itself, so counting each read here would spoil its figure.
	if(KIND_MOUSE != kind)
	{
		++reportsRead;
	}
	// Updated after the device routine, because ReadMouse measures the gap since the previous
	// read.
	lastReadTime = townsTime;
	return value;
}

unsigned int TownsGamePort::Port::ReadMouse(int64_t townsTime, unsigned int comEcho, const bool held[2])
{
	unsigned int value = comEcho | (held[0] ? 0 : BIT_A) | (held[1] ? 0 : BIT_B);
	// A long pause abandons an unfinished report, so the next read begins again with fresh motion.
	if(MOUSE_REPORT_WINDOW_NS <= townsTime - lastReadTime)
	{
		phase = 0;
	}
	switch(phase)
	{
	case 0:
		// Both axes are latched at the start because each is sent as two nibbles, high one first.
		// A motion of 25h gives 2 and then 5; -3 gives Fh and then Dh.
		latched[0] = analog[0];
		latched[1] = analog[1];
		reportButtons[0] = button[0];
		reportButtons[1] = button[1];
		if(motionTrace && (0 != latched[0] || 0 != latched[1]))
		{
			ConsoleOut() << "Motion " << latched[0] << " " << latched[1] << std::endl;
		}
		value |= (latched[0] >> 4) & 0x0F;
		break;
	case 1:
		value |= latched[0] & 0x0F;
		break;
	case 2:
		value |= (latched[1] >> 4) & 0x0F;
		break;
	case 3:
		value |= latched[1] & 0x0F;
		analog[0] = analog[1] = 0;
		// The report counts only if the buttons still match those at phase 0, so a button change
		// during the report is not counted as delivered.
		if(reportButtons[0] == button[0] && reportButtons[1] == button[1])
		{
			++reportsRead;
		}
		break;
	default:
		value |= 0x0F;
		break;
	}
	return value & (triggerOutputs * 0x10u | 0xCF);
}

unsigned int TownsGamePort::Port::ReadPad(int64_t townsTime, unsigned int comEcho, const bool held[2]) const
{
	const bool A = RapidFire(held[0], 0, townsTime);
	const bool B = RapidFire(held[1], 1, townsTime);
	const bool bothH = RapidFire(bothHorizontal, 2, townsTime);
	const bool bothV = RapidFire(bothVertical, 3, townsTime);
	const bool secondSet = (KIND_PAD_DUAL_DIRECTIONS == kind && COM);
	// Inputs are active low. Starting from 33h clears the left and right bits together, a
	// combination that stands for a separate button; up with down does the same below.
	unsigned int value = bothH ? 0x33 : 0x3F;
	value &= ~((secondSet ? right2 : right) ? BIT_RIGHT : 0u);
	value &= ~((secondSet ? left2 : left) ? BIT_LEFT : 0u);
	value &= ~(bothV ? (BIT_UP | BIT_DOWN) : 0u);
	value &= ~((secondSet ? down2 : down) ? BIT_DOWN : 0u);
	value &= ~((secondSet ? up2 : up) ? BIT_UP : 0u);
	value &= ~(A ? BIT_A : 0u);
	value &= ~(B ? BIT_B : 0u);
	value = (value | comEcho) & (triggerOutputs * 0x10u | 0x4F);
	// This pad does not echo COM, so bit 6 is free to carry the extra button, and does so only
	// while COM is high.
	if(KIND_MARTY_PAD == kind && COM && extra)
	{
		value |= BIT_COM;
	}
	return value;
}

unsigned int TownsGamePort::Port::ReadCyberStick(int64_t townsTime, unsigned int comEcho)
{
	if(townsTime <= CYBERSTICK_READY_NS)
	{
		return 0xFF;
	}
	uint32_t mask = 0;
	for(unsigned int b = 0; b < NUM_BUTTONS; ++b)
	{
		if(RapidFire(0 != (buttonMask & (1u << b)), b, townsTime))
		{
			mask |= (1u << b);
		}
	}
	auto bit = [mask](unsigned int from, unsigned int to) { return ((mask >> from) & 1u) << to; };
	// Rearranges the buttons into the order they are sent, and the next statement makes them
	// active low. Button 0 alone gives 800h, then 7FFh, so phase 25 returns 7.
	unsigned int W = ((mask >> 8) & 0x0F) | bit(3, 4) | bit(2, 5) | bit(7, 6) | bit(6, 7) | bit(5, 8) | bit(4, 9) |
	                 bit(1, 10) | bit(0, 11);
	W = ~W & 0xFFF;
	const unsigned int L0 = latched[0] & 0xFF, L1 = latched[1] & 0xFF, L2 = latched[2] & 0xFF,
	                   L3 = latched[3] & 0xFF;
	unsigned int value;
	switch(phase)
	{
	case 5:
		value = (W >> 4) & 0x0F;
		break;
	case 7:
		value = (W & 0x0F) | 0x10;
		break;
	case 9:
		// Flipping the top bit turns a signed axis into an offset one: centre 0 is sent as 80h and
		// -128 as 00h. In the steps using 18h the same operation also sets bit 4, which alternates
		// between successive data steps.
		value = (L1 >> 4) ^ 0x08;
		break;
	case 11:
		value = (L0 >> 4) ^ 0x18;
		break;
	case 13:
		value = (L2 >> 4) ^ 0x08;
		break;
	case 15:
		value = (L3 >> 4) ^ 0x18;
		break;
	case 17:
		value = L1 & 0x0F;
		break;
	case 19:
		value = (L0 & 0x0F) | 0x10;
		break;
	case 21:
		value = L2 & 0x0F;
		break;
	case 23:
		value = (L3 & 0x0F) | 0x10;
		break;
	case 25:
		value = (W >> 8) & 0x0F;
		break;
	case 27:
		value = 0x1F;
		break;
	default:
		// Even phases from 6 to 26 return a gap value between the data steps. Outside the transfer
		// the port reads as idle.
		value = (6 <= phase && phase <= 26 && 0 == (phase & 1)) ? 0x20 : (comEcho | 0x3F);
		break;
	}
	// The value above belongs to the phase before this change. A read moves on by at most one
	// phase, however late it comes, and too long a gap ends the transfer.
	if(CYBERSTICK_TIMEOUT_NS < townsTime - stepTime)
	{
		phase = CYBERSTICK_IDLE;
	}
	else if(CYBERSTICK_STEP_NS < townsTime - stepTime)
	{
		// A stored phase may be any value; it stops counting where it cannot count further.
		if(std::numeric_limits<int32_t>::max() != phase)
		{
			++phase;
		}
		stepTime = townsTime;
	}
	return value;
}

unsigned int TownsGamePort::Port::ReadCPSF(int64_t townsTime, unsigned int comEcho) const
{
	auto pressed = [&](unsigned int b) { return RapidFire(0 != (buttonMask & (1u << b)), b, townsTime) ? 1u : 0u; };
	unsigned int value;
	if(!COM)
	{
		value = (up ? 1u : 0u) | (down ? 2u : 0u) | (left ? 4u : 0u) | (right ? 8u : 0u) | (pressed(0) << 4) |
		        (pressed(1) << 5);
	}
	else
	{
		value = pressed(5) | (pressed(3) << 1) | (pressed(2) << 2) | (pressed(7) << 3) | (pressed(4) << 4) |
		        (pressed(6) << 5);
	}
	// Inputs were gathered active high; the XOR inverts the six input bits and leaves the COM echo
	// in bit 6 alone.
	return ((value | comEcho) ^ 0x3F) & (triggerOutputs * 0x10u | 0x4F);
}

unsigned int TownsGamePort::Port::ReadSixButton(int64_t townsTime, unsigned int comEcho) const
{
	auto pressed = [&](unsigned int b) { return RapidFire(0 != (buttonMask & (1u << b)), b, townsTime) ? 1u : 0u; };
	unsigned int value;
	if(!COM)
	{
		value = (up ? 1u : 0u) | (down ? 2u : 0u) | (left ? 4u : 0u) | (right ? 8u : 0u) | (pressed(0) << 4) |
		        (pressed(1) << 5);
		// Buttons 6 and 7 have no bit of their own and appear as opposite directions held
		// together.
		value |= pressed(6) ? (BIT_LEFT | BIT_RIGHT) : 0u;
		value |= pressed(7) ? (BIT_UP | BIT_DOWN) : 0u;
	}
	else
	{
		value = pressed(5) | (pressed(4) << 1) | (pressed(3) << 2) | (pressed(2) << 3) | (pressed(0) << 4) |
		        (pressed(1) << 5);
	}
	return ((value | comEcho) ^ 0x3F) | (extra ? BIT_COM : 0u) | 0x80;
}

void TownsGamePort::Port::SetGamePadState(bool A, bool B, bool left, bool right, bool up, bool down,
                                          bool bothHorizontal, bool bothVertical, bool extra, int64_t townsTime)
{
	// Compared before the stored buttons are overwritten, so a button that stays down keeps its
	// first press time.
	if(A && !button[0])
	{
		pressTime[0] = townsTime;
	}
	if(B && !button[1])
	{
		pressTime[1] = townsTime;
	}
	button[0] = A;
	button[1] = B;
	this->left = left;
	this->right = right;
	this->up = up;
	this->down = down;
	this->bothHorizontal = bothHorizontal;
	this->bothVertical = bothVertical;
	this->extra = extra;
}

void TownsGamePort::Port::SetCyberStickState(int axis0, int axis1, int axis2, int axis3, uint32_t mask,
                                             int64_t townsTime)
{
	// Needs the old mask, so it must come before buttonMask is replaced.
	RecordButtonPressTimes(buttonMask, mask, townsTime);
	analog = {axis0, axis1, axis2, axis3};
	buttonMask = mask;
}

void TownsGamePort::Port::SetCPSFPadState(int left, int right, int up, int down, const bool buttons[8],
                                          int64_t)
{
	// Any positive amount counts as pressed, while zero and negative amounts count as released.
	this->left = 0 != std::clamp(left, 0, 255);
	this->right = 0 != std::clamp(right, 0, 255);
	this->up = 0 != std::clamp(up, 0, 255);
	this->down = 0 != std::clamp(down, 0, 255);
	buttonMask = 0;
	for(unsigned int b = 0; b < 8; ++b)
	{
		buttonMask |= (buttons[b] ? 1u : 0u) << b;
	}
}

void TownsGamePort::Port::RecordButtonPressTimes(uint32_t oldMask, uint32_t newMask, int64_t townsTime)
{
	// Keeps bits that are set now but were clear before: old 0011b and new 0110b leave 0100b, so
	// one press time changes.
	const uint32_t newlyPressed = newMask & ~oldMask;
	for(unsigned int b = 0; b < NUM_BUTTONS; ++b)
	{
		if(0 != (newlyPressed & (1u << b)))
		{
			pressTime[b] = townsTime;
		}
	}
}

void TownsGamePort::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	// LoadDeviceState takes these fields in the same order for each port, so the two must change
	// together.
	for(auto &p : port)
	{
		AppendInt32(data, p.kind);
		AppendInt32(data, p.phase);
		AppendBool(data, p.COM);
		AppendUint16(data, p.triggerOutputs);
		AppendInt64(data, p.lastReadTime);
		AppendInt64(data, p.stepTime);
	}
}

bool TownsGamePort::LoadDeviceState(StateCursor &data, std::string, uint32_t version)
{
	struct Loaded
	{
		int32_t kind, phase;
		bool COM;
		uint16_t triggerOutputs;
		int64_t lastReadTime, stepTime;
	};
	// Both ports are read and checked here first, so a bad second record does not leave the first
	// port changed.
	std::array<Loaded, NUM_PORTS> loaded{};
	for(unsigned int i = 0; i < NUM_PORTS; ++i)
	{
		auto &l = loaded[i];
		l.kind = TakeInt32(data);
		l.phase = TakeInt32(data);
		l.COM = TakeBool(data);
		l.triggerOutputs = TakeUint16(data);
		l.lastReadTime = TakeInt64(data);
		// Records before version 1 have no CyberStick step time.
		l.stepTime = (1 <= version ? TakeInt64(data) : port[i].stepTime);
		// Two output lines; kinds, phases and VM times never go below 0.
		if(l.kind < 0 || l.phase < 0 || 3 < l.triggerOutputs || l.lastReadTime < 0 || l.stepTime < 0)
		{
			return false;
		}
	}
	if(!data.Ok())
	{
		return false;
	}
	for(unsigned int i = 0; i < NUM_PORTS; ++i)
	{
		auto &p = port[i];
		p.kind = loaded[i].kind;
		p.phase = loaded[i].phase;
		p.COM = loaded[i].COM;
		p.triggerOutputs = (uint8_t)loaded[i].triggerOutputs;
		p.lastReadTime = loaded[i].lastReadTime;
		p.stepTime = loaded[i].stepTime;
	}
	return true;
}
