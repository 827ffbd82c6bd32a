// Windows icons: the reader takes the first image of a 16-colour (4-bit) icon file into an RGB
// image with overlay, the mask giving the opacity; the writer stores 32 x 32 images as
// 16-colour icons, with the image's own colours when there are few enough.
#pragma once

struct Image;

// A new image of type ColourOverlay, or null with errorCode set (3 not found, 4 no memory or
// row not available, 8 not a 16-colour bitmap icon, 10 short file).
Image* readIcon(const char* path);

// 1 on success, 0 with errorCode set (2 cannot create or short write, 4 row not available,
// 8 not an RGB image of 32 x 32). An existing file is replaced only by a complete new one.
int writeIcon(Image* image, const char* path);

// The fixed 16-colour palette (blue, green, red) used for images with more colours.
extern const unsigned char kIconFixedPalette[16][3];
