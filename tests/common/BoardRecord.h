// The state record of an enabled graphics board as a machine state would carry it: its register
// window at 46000000h, its frame-buffer window at 8A000000h and, on the FMT-3631, its
// board-register block at 46000F00h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "video/FMT3631.h"

namespace board_record
{
constexpr uint32_t REGS = 0x46000000;
constexpr uint32_t WINDOW = 0x8A000000;
constexpr uint32_t BLOCK = 0x46000F00;

// `control` is the board-control word (10h: the board drives the display); every display
// register is 0.
inline std::vector<unsigned char> BoardRecord(bool fmt3632, size_t frameBufferBytes, uint32_t blockBase = BLOCK,
                                              uint32_t control = 0)
{
	FMT3631 board(nullptr);
	board.enabled = true;
	board.isFMT3632 = fmt3632;
	board.ResetDevice();
	board.frameBuffer.assign(frameBufferBytes, 0);
	board.boardBlockBase = fmt3632 ? 0 : blockBase;
	board.computedBase = REGS;
	board.windowStart = WINDOW;
	board.windowEnd = WINDOW + 0x200000;
	board.boardControl = control;
	return board.SaveState("");
}
} // namespace board_record
