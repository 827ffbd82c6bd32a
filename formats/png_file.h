// PNG files through libpng. The reader takes every colour type and bit depth, interlaced or not:
// grey, grey with alpha, RGB, RGB with alpha and palette images; 16-bit samples are rounded to
// 8 bits, and alpha (also a tRNS chunk's transparency) becomes the overlay byte. The writer
// stores grey, grey with overlay, RGB and RGB with overlay images as 8-bit files, the overlay
// byte as alpha.
#pragma once
#include <cstdint>

class FileSource;

struct Image;

// A new image (grey, grey with overlay, RGB or RGB with overlay), or null with errorCode set
// (3 not found, 4 larger than the image store can hold, 6 damaged or short file, 14 a PNG
// variant that is not read, 27 aborted).
Image* readPng(const char* path);
// The same for a PNG stream inside an open file from byte `start` (an icon's entry).
Image* readPngAt(FileSource& file, uint32_t start);

// 1 on success (also after an abort, errorCode 27 and nothing saved), 0 with errorCode set
// (2 cannot create or short write, 4 no memory for the encoder, 7 row not available, 8 a type
// other than grey, RGB and their overlay forms). An existing file is replaced only by a
// complete new one.
int writePng(Image* image, const char* path);
