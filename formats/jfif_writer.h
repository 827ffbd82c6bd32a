// The writer of ".jpg" files in the JFIF layout: baseline, one scan, no subsampling, the standard
// Huffman tables, quantisation tables from the quality level in jpegQuality, and a restart
// marker after every row of 8 x 8 blocks.
#pragma once
#include <cstdint>

struct Image;

// The text of the COM segment.
extern const char kJfifComment[];

// Writes a grey (one component) or colour (three) image. 1 on success, and also after an abort
// with Esc (errorCode 27, nothing written: the old file, if any, is unchanged). 0 on failure with
// errorCode set (2 cannot create or short write, 4 no memory, 7 rows not available, 8 an image
// of another type); a failed or aborted write leaves no file behind and the old one unchanged.
int writeJfif(Image* image, const char* path);
