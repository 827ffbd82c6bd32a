// The GIF reader: a "GIF87a" file becomes an RGB image of the logical screen's size, every image
// block decoded through its colour table into its rectangle (later blocks over earlier ones); a
// "GIF89a" file becomes the picture of its first image block, with an overlay byte when that
// block has a transparent colour index. There is no GIF writer.
#pragma once

struct Image;

// A new image (RGB, or RGB with overlay for a transparent "GIF89a" picture), or null with
// errorCode set (3 not found, 4 no memory, 6 bad file, 8 not a GIF, 14 a GIF of another
// version, 27 aborted).
Image* readGif(const char* path);
