// Windows bitmaps: the reader takes uncompressed 1-, 4-, 8- and 24-bit files into RGB images;
// the writer stores RGB images as 24-bit files with the 40-byte header.
#pragma once

struct Image;

// A new RGB image, or null with errorCode set (3 not found, 4 no memory, 6 bad or short pixel
// data, 7 row not available, 8 not "BM" or an unsupported depth or header, 10 short header,
// 12 compressed, 27 aborted).
Image* readBmp(const char* path);

// 1 on success (also after an abort, errorCode 27 and no file written), 0 with errorCode set
// (2 cannot create or short write, 4 no row buffer, 7 row not available, 8 not an RGB image).
// An existing file of that name is replaced only when the whole new file was written.
int writeBmp(Image* image, const char* path);
