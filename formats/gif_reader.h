// The GIF reader: a "GIF87a" file becomes an RGB image of the logical screen's size, every image
// block decoded through its colour table into its rectangle (later blocks over earlier ones).
// There is no GIF writer.
#pragma once

struct Image;

// A new image, or null with errorCode set (3 not found, 4 no memory, 6 bad file, 8 not
// "GIF87a", 27 aborted).
Image* readGif(const char* path);
