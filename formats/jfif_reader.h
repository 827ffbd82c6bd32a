// The reader of ".jpg" files in the JFIF layout: baseline sequential DCT, Huffman coding, 8-bit
// samples, one or three components, one scan, restart intervals.
#pragma once

struct Image;

// A new grey (one component) or colour (three) image, or null with errorCode set.
Image* readJfif(const char* path);
