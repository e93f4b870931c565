// BootKeyCode: the boot device whose keys (or pad buttons) are held down during a reset.
#pragma once

#include <cstdint>

enum BootKeyCode : uint32_t
{
	BOOT_KEYCOMB_NONE = 0,
	BOOT_KEYCOMB_CD = 1,
	BOOT_KEYCOMB_F0 = 2,
	BOOT_KEYCOMB_F1 = 3,
	BOOT_KEYCOMB_F2 = 4,
	BOOT_KEYCOMB_F3 = 5,
	BOOT_KEYCOMB_H0 = 6,
	BOOT_KEYCOMB_H1 = 7,
	BOOT_KEYCOMB_H2 = 8,
	BOOT_KEYCOMB_H3 = 9,
	BOOT_KEYCOMB_H4 = 10,
	BOOT_KEYCOMB_ICM = 11,
	BOOT_KEYCOMB_DEBUG = 12,
	BOOT_KEYCOMB_PAD_A = 13,
	BOOT_KEYCOMB_PAD_B = 14,
	BOOT_KEYCOMB_PAD_RUN = 15,
	BOOT_KEYCOMB_T = 16,
	BOOT_KEYCOMB_N = 17,
};
