// Targa files (also the pattern files): the reader takes 8-bit grey or colour-mapped, 16-, 24-
// and 32-bit files, plain or run-length coded; the writer stores grey images as 8-bit files, RGB
// images as 24-bit and overlay images as 32-bit files with eight attribute bits.
#pragma once

struct Image;

// A new image (grey, RGB, or RGB with overlay for 16- and 32-bit files), or null with errorCode
// set (3 not found, 5 no storage, 6 short or damaged file, 7 row not available, 8 unsupported
// depth or image type, 27 aborted).
Image* readTga(const char* path);

// 1 on success (also after an abort, errorCode 27 and no file written), 0 with errorCode set
// (2 cannot create or short write, 4 no row buffer, 7 row not available, 8 a type other than
// grey, RGB and RGB with overlay). An existing file is replaced only by a complete new one.
int writeTga(Image* image, const char* path);
