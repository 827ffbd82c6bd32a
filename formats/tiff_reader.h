// The TIFF reader: the first directory of a little- or big-endian file, strips or tiles
// uncompressed, PackBits, CCITT modified Huffman, JPEG (tables in the directory), LZW or Deflate,
// samples of up to 16 bits. Bilevel and grey files give grey images; palette, RGB and YCbCr files
// give RGB images; an alpha sample makes the overlay byte. Also the 1-bit and 4-bit row
// expansions that the other readers and writers share.
#pragma once
#include <cstdint>

struct Image;

// A new image, or null with errorCode set (3 not found, 4 no memory, 6 bad tags or damaged LZW
// or Deflate data, 8 neither "II" nor "MM", 10 short file, 12 compression, 14 a sound kind of file
// not read, 21/22/28/29/31 strip decoding, 27 aborted).
Image* readTiff(const char* path);

// Expands `width` 1-bit pixels (most significant bit first) held in the first `bytes` bytes of
// row, in place, to one byte each: a set bit 255, a clear bit 0. Works from the end backwards.
void unpackBits1(uint8_t* row, uint32_t bytes, uint32_t width);
// Expands `width` 4-bit pixels (high nibble first) in place to bytes n * 17.
void unpackNibbles(uint8_t* row, uint32_t width);
// Packs bytes with the high bit set to 1 bits, most significant first, the last byte padded with
// 0 bits; returns (width + 7) / 8.
uint32_t packBits1(uint8_t* out, const uint8_t* row, uint32_t width);
