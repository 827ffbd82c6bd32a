// The image list: every image on the board with its path name, entry 0 the current image, the
// list packed; the generated names of images that were not loaded from disk; the room check.
// The list owns its images: dropping an entry or freeing the list destroys them.
#pragma once
#include <cstdint>

#include "platform/dos_files.h"

struct Image;

constexpr int MaxImages = 64;
constexpr int ImagePathSize = pc::PathLimit + 1;  // host paths are long; never cut

struct ImageSlot {
  Image* image = nullptr;
  char path[ImagePathSize] = {};
};
extern ImageSlot imageList[MaxImages];

// Set when a command reports changed pixels; cleared when the start image is loaded, by
// "Restart" and by a save.
extern bool imageModified;

// Prefix indices of the generated names ("%s%3.3u": prefix and its own counter).
enum NamePrefix : int {
  NoName = -1,
  PrefixCopy = 0,
  PrefixRed = 1,
  PrefixGreen = 2,
  PrefixBlue = 3,
  PrefixCyan = 4,
  PrefixMagenta = 5,
  PrefixYellow = 6,
  PrefixBlack = 7,
  PrefixMask = 8,
  PrefixSleep = 9,
  PrefixGrab = 10,
  PrefixOverlay = 11,
  PrefixFft = 12,
  PrefixScan = 13,
};
constexpr int NamePrefixCount = 14;
extern const char* const namePrefixes[NamePrefixCount];
extern uint16_t nameCounters[NamePrefixCount];  // each starts at 1

// The next generated name of a prefix into out (at least ImagePathSize bytes); the counter grows.
// False (out empty) for an index outside the table.
bool generateName(int prefix, char* out);
// True for a generated name itself, a prefix and its counter's digits (at least three) and
// nothing more: the image was not loaded from disk. A file such as scan_01.tif is a file.
bool isGeneratedName(const char* name);

// Listed images (the first empty entry ends the list).
int imageCount();
// The list entry of an image, or -1.
int findImageEntry(const Image* image);
// The path name of entry 0, "" without one.
const char* currentImageName();
// The file name part of a path: after the last "/" or "\", or without either after the drive
// colon.
const char* baseName(const char* path);

// True when another image fits. Otherwise shows "Full" / "No room for" / "any more images"
// (normal cursor around the box, the busy cursor back afterwards) and answers false.
bool roomForImage();

// Enters the image as the current one: every entry moves down one place (the last falls off and
// is destroyed), the undo image is destroyed; the path becomes `name`, or stays the previous
// current image's name when `name` is null. Null images are ignored.
void addImage(Image* image, const char* name);
// The usual way for commands: adds the image under a generated name of `prefix` (NoName: the
// previous current image's name), places it by the layout rules and redisplays the board.
// False when the list is full (the image is then destroyed).
// With `inRegister` the image keeps the current image's position instead (a plane taken out
// of a picture lies on the picture it came from, where Plane-insert finds it).
bool addAndShowImage(Image* image, int prefix, bool inRegister = false);
// Destroys the current image, moves the rest up one place; the new entry 0 becomes current.
void dropCurrentImage();
// Destroys every listed image and empties the list (currentImage becomes null).
void freeAllImages();
// Brings entry `index` to the front (the entries above it move down by one) as the current image.
void bringToFront(int index);
// Moves the current image to the end of the list; entry 1 becomes current. False with fewer
// than two images.
bool sendToBack();
// Makes entry 0 follow currentImage after a handler replaced it (or entered a new one).
void syncCurrentImage();
