// The TIFF writer: a grey or colour image as a little-endian TIFF file with one directory, in
// strips of about 8192 bytes, uncompressed or with the compression in tiffCompression (PackBits
// and CCITT modified Huffman as 1-bit bilevel for grey images, JPEG with tables in the directory).
#pragma once
#include <cstdint>

struct Image;

// 1 on success, and also after an abort with Esc (errorCode 27, nothing written: an old file of
// that name is unchanged). 0 on failure with errorCode set: 2 cannot create, short write or a
// JPEG strip too large for its 32768-byte buffer (or a bilevel strip for its 16384-byte one),
// 4 no memory, 7 rows not available, 8 a type or compression that cannot be written, 30 too
// wide for JPEG strips of 8 rows. A failed write leaves no file behind.
int writeTiff(Image* image, const char* path);

// Rows per strip and strip count for an image of width x height with `samples` bytes per pixel.
// False (code 30) when JPEG strips of 8 rows would not fit 64000 bytes.
bool tiffStripLayout(uint32_t width, uint32_t height, uint32_t samples, bool jpeg,
                     uint32_t& rowsPerStrip, uint32_t& strips);

// One packed row of m bytes, PackBits-encoded into out[position..capacity); false when it does
// not fit. Rows never share a run or a literal.
bool packBitsEncodeRow(const uint8_t* row, uint32_t m, uint8_t* out, uint32_t capacity,
                       uint32_t& position);
// One grey row (bytes of 128 or more white) as T.4 modified Huffman runs, starting with white and
// ending on a byte boundary; false when it does not fit out[position..capacity).
bool ccittEncodeRow(const uint8_t* row, uint32_t width, uint8_t* out, uint32_t capacity,
                    uint32_t& position);
