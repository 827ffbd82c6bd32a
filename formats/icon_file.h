// Windows icons: the reader takes the largest image of an icon file (1-, 4- and 8-bit palette
// bitmaps with their mask as the overlay, 24-bit likewise, 32-bit with their own alpha, or a PNG
// held in the entry) into an image with overlay; the writer stores 32 x 32 images as 16-colour
// icons, with the image's own colours when there are few enough.
#pragma once
#include <cstdint>

struct Image;
class FileSource;

// A new image of type ColourOverlay (a PNG entry's grey or RGB picture made so, opaque where it
// has no alpha), or null with errorCode set (3 not found, 4 no memory or row not available, 10 short file, 14 an entry
// of another depth or compression, or a PNG entry while no PNG reader is set, 27 aborted).
Image* readIcon(const char* path);

// Reads the PNG file that starts at `start` of the open icon file (the file is there already),
// as the PNG reader does a file of its own: a new image, or null with errorCode set. Null until
// a PNG reader is set; PNG entries are refused with code 14 then.
using IconPngReader = Image* (*)(FileSource& file, uint32_t start);
extern IconPngReader iconPngReader;

// 1 on success, 0 with errorCode set (2 cannot create or short write, 4 row not available,
// 8 not an RGB image of 32 x 32). An existing file is replaced only by a complete new one.
int writeIcon(Image* image, const char* path);

// The fixed 16-colour palette (blue, green, red) used for images with more colours.
extern const unsigned char kIconFixedPalette[16][3];
