// Targa files (also the pattern files): the reader takes 8-bit grey or colour-mapped, 16-, 24-
// and 32-bit files, plain or run-length coded; the writer stores grey images as 8-bit files, grey
// images with overlay as 16-bit grey and alpha, RGB images as 24-bit and RGB images with overlay
// as 32-bit files with eight attribute bits.
#pragma once

struct Image;

// A new image (grey; RGB; RGB with overlay for 32-bit files, 16-bit files whose header counts
// an attribute bit and maps of 4-byte entries; grey with overlay for 16-bit grey files), or null
// with errorCode set (3 not found, 4 no storage or a row wider than the store's window, 6 short
// or damaged file, 8 unsupported depth or image type, 27 aborted).
Image* readTga(const char* path);

// 1 on success (also after an abort, errorCode 27 and no file written), 0 with errorCode set
// (2 cannot create or short write, 4 no row buffer, 7 row not available, 8 a type other than
// grey, RGB and their overlay forms). An existing file is replaced only by a complete new one.
int writeTga(Image* image, const char* path);
