// PackBits (TIFF compression 32773) rows: control byte n 0..127 copies the next n + 1 bytes,
// 129..255 repeats the next byte 257 - n times, 128 is a no-op.
#pragma once
#include <cstdint>

// Fills one row of rowBytes bytes from data[position..length), leaving position after the bytes
// it used. A run that would overrun the row ends the row without being used (the next row starts
// with it); the rest of such a row is 0. False when the data ends before the row is full, or when
// the first run of a row already overruns it (the data could never advance).
bool packBitsDecodeRow(const uint8_t* data, uint32_t length, uint32_t& position, uint8_t* row,
                       uint32_t rowBytes);
