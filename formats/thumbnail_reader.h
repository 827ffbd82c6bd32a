// Thumbnail files (".thm"): a 12-byte header and uncompressed rows top-down of grey, fifteen-bit
// colour or RGB pixels. Read only.
#pragma once

struct Image;

// A new grey or RGB image, or null with errorCode set (3 not found, 5 no storage, 6 short or
// damaged file, also an unknown pixel size, or row not available).
Image* readThumbnail(const char* path);
