// The Shift-JIS pair table: every single-byte (A1h-DFh) and double-byte code of code page 932
// in ascending order, 6 bytes a record (code little-endian, UTF-8 form padded with zeros).
#pragma once

constexpr unsigned int SJIS_PAIR_TABLE_RECORDS = 11343;
extern const unsigned char sjisPairTable[SJIS_PAIR_TABLE_RECORDS * 6];
