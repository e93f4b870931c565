/*
 * Queues two-byte key codes for the guest in a FIFO and hands them out one byte per read of the
 * data port. Queuing a code sets the interrupt flag; a data read drops the line and, if bytes
 * remain with interrupts enabled, schedules the next interrupt, which paces the guest through the
 * queue. Text to type waits beside the FIFO and enters it a character at a time as the FIFO runs
 * empty. While a boot combination is held, data reads bypass the FIFO and return a sequence
 * computed from a running index.
 */
#include "devices/TownsKeyboard.h"

#include "devices/TownsKeyboardChars.h"
#include "vm/FMTownsCommon.h"

namespace
{
// Key numbers of each boot-key combination (codes 1-12, 16, 17).
struct BootKeys
{
	// Entries of keys in use; 0 marks a code that has no keys here.
	uint8_t count;
	uint8_t keys[5];
};
// The key of drive digit n: 0 sits after 9 on the keyboard.
uint8_t DriveDigitKey(uint32_t n)
{
	// Digits 1 to 4 give 02h to 05h, and 0 gives 0Bh.
	return (uint8_t)(0 == n ? 0x0B : 0x01 + n);
}
BootKeys BootKeysOf(uint32_t code)
{
	switch(code)
	{
	case BOOT_KEYCOMB_CD:
		return {2, {0x2C, 0x20}};
	case BOOT_KEYCOMB_F0:
	case BOOT_KEYCOMB_F1:
	case BOOT_KEYCOMB_F2:
	case BOOT_KEYCOMB_F3:
		return {2, {0x21, DriveDigitKey(code - BOOT_KEYCOMB_F0)}};
	case BOOT_KEYCOMB_H0:
	case BOOT_KEYCOMB_H1:
	case BOOT_KEYCOMB_H2:
	case BOOT_KEYCOMB_H3:
	case BOOT_KEYCOMB_H4:
		return {2, {0x23, DriveDigitKey(code - BOOT_KEYCOMB_H0)}};
	case BOOT_KEYCOMB_ICM:
		return {3, {0x18, 0x2C, 0x30}};
	case BOOT_KEYCOMB_DEBUG:
		return {5, {0x20, 0x13, 0x2E, 0x17, 0x22}};
	case BOOT_KEYCOMB_T:
		return {1, {0x15}};
	case BOOT_KEYCOMB_N:
		return {1, {0x2F}};
	default:
		return {0, {}};
	}
}
} // namespace

TownsKeyboard::TownsKeyboard(FMTownsCommon *townsPtr, TownsPIC *picPtr)
    : Device(townsPtr), townsPtr(townsPtr), picPtr(picPtr)
{
}

// Keeps bootKeyCode, so a combination held across the reset is reported again from its first byte.
// The FIFO stays as well; ResetController is what empties it.
void TownsKeyboard::ResetDevice(void)
{
	intEnabled = false;
	intFlag = false;
	bootKeyIndex = 0;
}

void TownsKeyboard::RaiseInterrupt(void)
{
	// Set even while interrupts are off, so a guest polling 604h still sees it.
	intFlag = true;
	if(intEnabled)
	{
		picPtr->SetIRQLine(KEYBOARD_IRQ, true);
	}
}

void TownsKeyboard::PushKeyCode(unsigned int keyFlags, unsigned int keyCode)
{
	// A code the hook takes is neither recorded nor queued.
	if(townsPtr->ApplicationKeyHook(keyFlags, keyCode))
	{
		return;
	}
	if(InputEventRecorder::STATE_RECORDING == townsPtr->eventLog.state)
	{
		townsPtr->eventLog.RecordKeyCode(townsPtr->townsTime, (uint8_t)keyFlags, (uint8_t)keyCode);
	}
	if(KEY_RETURN == keyCode && breakOnEnter)
	{
		townsPtr->debugger.BreakWithReason("Break on Enter Key");
	}
	// A key code is two bytes: it needs two free places, or it is dropped.
	if(fifoLength + 2 <= FIFO_SIZE)
	{
		fifo[fifoLength++] = (uint8_t)keyFlags;
		fifo[fifoLength++] = (uint8_t)keyCode;
	}
	RaiseInterrupt();
}

void TownsKeyboard::PressAndReleaseKey(KeyCodePair key)
{
	const unsigned int F = key.keyFlags;
	// E3h strips the release, SHIFT and CTRL bits before release is set again: A4h (press with
	// SHIFT) becomes B0h. Modifiers are released in the reverse of the order they were pressed.
	const unsigned int releaseModifier = (F & 0xE3) | KEYFLAG_RELEASE;
	if(0 != (F & KEYFLAG_CTRL))
	{
		PushKeyCode(F, KEY_CTRL);
	}
	if(0 != (F & KEYFLAG_SHIFT))
	{
		PushKeyCode(F, KEY_SHIFT);
	}
	PushKeyCode(F, key.keyCode);
	PushKeyCode(F | KEYFLAG_RELEASE, key.keyCode);
	if(0 != (F & KEYFLAG_SHIFT))
	{
		PushKeyCode(releaseModifier, KEY_SHIFT);
	}
	if(0 != (F & KEYFLAG_CTRL))
	{
		PushKeyCode(releaseModifier, KEY_CTRL);
	}
}

int TownsKeyboard::CharToKeyCode(KeyCodePair &key, unsigned char c)
{
	const auto &entry = towns_keyboard::kCharTable[c];
	if(0 == entry.keyCode)
	{
		return 0;
	}
	key.keyFlags = (uint8_t)(KEYFLAG_PRESS | (entry.shift ? KEYFLAG_SHIFT : 0));
	key.keyCode = entry.keyCode;
	return 2;
}

bool TownsKeyboard::TypeNextCharacter(void)
{
	// Characters without a key are dropped here: typing nothing would leave the FIFO empty, and
	// the rest of the text would wait for a data read that never comes.
	size_t used = 0;
	KeyCodePair key;
	while(used < textToType.size() && 0 == CharToKeyCode(key, (unsigned char)textToType[used]))
	{
		++used;
	}
	const bool typed = (used < textToType.size());
	if(typed)
	{
		PressAndReleaseKey(key);
		++used;
	}
	textToType.erase(0, used);
	return typed;
}

void TownsKeyboard::TypeText(const std::string &text)
{
	// Twelve bytes: a press and a release wrapped in CTRL and SHIFT.
	textToType = text;
	// At most 19 bytes may be waiting, so a whole character fits: 19 + 12 = 31 of 32. With more
	// waiting, the text stays in textToType until ReadIOByte has drained the FIFO.
	if(fifoLength <= FIFO_SIZE - 13)
	{
		TypeNextCharacter();
	}
}

void TownsKeyboard::SetBootKeys(BootKeyCode code)
{
	if(BOOT_KEYCOMB_PAD_A != code && BOOT_KEYCOMB_PAD_B != code)
	{
		bootKeyCode = code;
		bootKeyIndex = 0;
	}
}

void TownsKeyboard::ClearBootKeys(void)
{
	bootKeyCode = BOOT_KEYCOMB_NONE;
}

// Even indexes give the flag byte, odd ones the key number. The first pair is A0h 7Fh, then the
// keys repeat for as long as the guest reads. For the CD combination that is A0 7F A0 20 A0 2C A0
// 20 and so on; from index 12 the flag byte is F0h.
unsigned int TownsKeyboard::BootKeyByte(void) const
{
	const uint32_t i = bootKeyIndex;
	if(0 == (i & 1))
	{
		return i < 12 ? 0xA0 : 0xF0;
	}
	if(1 == i)
	{
		return 0x7F;
	}
	const auto keys = BootKeysOf(bootKeyCode);
	if(0 == keys.count)
	{
		return 0;
	}
	const uint32_t half = i / 2;
	if(2 == keys.count)
	{
		return keys.keys[(half & 1) ? 1 : 0];
	}
	return keys.keys[half % keys.count];
}

unsigned int TownsKeyboard::ReadIOByte(unsigned int ioport)
{
	switch(ioport)
	{
	case IO_KEYBOARD_DATA:
	{
		// Reading the data port acknowledges the interrupt, whichever source the byte comes from.
		picPtr->SetIRQLine(KEYBOARD_IRQ, false);
		intFlag = false;
		if(BOOT_KEYCOMB_NONE != bootKeyCode)
		{
			const auto byte = BootKeyByte();
			++bootKeyIndex;
			return byte;
		}
		if(0 == fifoLength)
		{
			return 0;
		}
		const unsigned int byte = fifo[0];
		for(uint32_t i = 1; i < fifoLength; ++i)
		{
			fifo[i - 1] = fifo[i];
		}
		--fifoLength;
		// Loops because the application hook may take every code of a character and leave the FIFO
		// empty. Each successful call removes at least one character, so the loop ends.
		while(0 == fifoLength && TypeNextCharacter())
		{
		}
		if(0 != fifoLength && intEnabled)
		{
			townsPtr->ScheduleDevice(this, townsPtr->townsTime + REPEAT_INTERRUPT_NS);
		}
		return byte;
	}
	case IO_KEYBOARD_STATUS_COMMAND:
		return (0 != fifoLength || BOOT_KEYCOMB_NONE != bootKeyCode) ? 1 : 0;
	case IO_KEYBOARD_INT_CONTROL:
		return intFlag ? 1 : 0;
	default:
		return 0xFF;
	}
}

void TownsKeyboard::OnScheduledTime(int64_t)
{
	// Checked again because the guest may have emptied the FIFO or disabled interrupts since the
	// read that scheduled this.
	if(0 != fifoLength && intEnabled)
	{
		RaiseInterrupt();
	}
}

void TownsKeyboard::ResetController(void)
{
	intEnabled = false;
	intFlag = false;
	bootKeyIndex = 0;
	fifoLength = 0;
}

void TownsKeyboard::WriteIOByte(unsigned int ioport, unsigned int data)
{
	data &= 0xFF;
	switch(ioport)
	{
	case IO_KEYBOARD_DATA:
		if(0xA1 == data || 0xA2 == data)
		{
			fifoLength = 0;
			PushKeyCode(0xB0, 0x7F);
			PushKeyCode(0xE8, 0x25);
		}
		break;
	case IO_KEYBOARD_STATUS_COMMAND:
	{
		const unsigned int last = lastCommand;
		lastCommand = (uint8_t)data;
		if(0xA0 == data || 0xA1 == data)
		{
			// Interrupts are off after this, so the codes pushed below set only the flag; the line
			// rises once the guest enables interrupts at 604h.
			ResetController();
			PushKeyCode(0xB0, 0x7F);
			// A0h is answered with both pairs. A1h gets the second pair only straight after A0h:
			// A0h, A1h, A1h queue four, four and two bytes.
			if(0xA0 == data || 0xA0 == last)
			{
				PushKeyCode(0xE8, 0x25);
			}
		}
		break;
	}
	case IO_KEYBOARD_INT_CONTROL:
		intEnabled = (0 != (data & 1));
		// Codes queued while interrupts were off never raised the line, so enabling has to do it
		// for them.
		if(intEnabled && 0 != fifoLength)
		{
			RaiseInterrupt();
		}
		break;
	default:
		break;
	}
}

void TownsKeyboard::SaveDeviceState(std::vector<unsigned char> &data, std::string) const
{
	AppendBool(data, intEnabled);
	AppendBool(data, intFlag);
	AppendUint32(data, bootKeyCode);
	AppendUint32(data, bootKeyIndex);
	AppendUint32(data, lastCommand);
}

bool TownsKeyboard::LoadDeviceState(StateCursor &data, std::string, uint32_t)
{
	// Read into locals first, so a bad record returns false with the device unchanged.
	const bool loadedIntEnabled = TakeBool(data);
	const bool loadedIntFlag = TakeBool(data);
	const uint32_t loadedBootKeyCode = TakeUint32(data);
	const uint32_t loadedBootKeyIndex = TakeUint32(data);
	const uint32_t loadedLastCommand = TakeUint32(data);
	// The last command is a byte written to 602h.
	if(!data.Ok() || 0xFF < loadedLastCommand)
	{
		return false;
	}
	intEnabled = loadedIntEnabled;
	intFlag = loadedIntFlag;
	bootKeyCode = loadedBootKeyCode;
	bootKeyIndex = loadedBootKeyIndex;
	lastCommand = (uint8_t)loadedLastCommand;
	return true;
}
