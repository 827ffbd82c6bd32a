// Load and save dispatch: the reader chosen by the file name's extension, the writers by save
// format, the shared path buffers (the working path and the remembered directories of the file
// selector) and loadImage, which reads a file and tells the user when it could not.
#pragma once
#include <cstdint>

#include "platform/dos_files.h"

struct Image;

using ImageReader = Image* (*)(const char* path);
using ImageWriter = int (*)(Image* image, const char* path);

struct LoadExtension {
  const char* extension;
  ImageReader reader;
};
constexpr int LoadExtensionCount = 9;
// Tested in this order by readImageFile. The later entries come last so that no name an
// earlier one matched changes reader; ".jpe" also matches ".jpeg" and the 8.3 aliases of both
// (PHOTO~1.JPE), as ".tif" matches ".tiff" and its alias.
extern const LoadExtension LoadExtensions[LoadExtensionCount];

enum SaveFormatIndex : int16_t { SaveTiff = 0, SaveBmp = 1, SaveTga = 2, SaveJpg = 3, SaveIco = 4, SavePng = 5 };
struct SaveFormat {
  const char* extension;
  ImageWriter writer;
};
constexpr int SaveFormatCount = 6;
extern const SaveFormat SaveFormats[SaveFormatCount];

constexpr int PrintFileFormatCount = 2;
extern const char* const PrintFileFormats[PrintFileFormatCount];  // ".hp", ".epi"

// Every full path is built here: pc::PathLimit characters and the terminator.
constexpr int WorkingPathSize = pc::PathLimit + 1;
extern char workingPath[WorkingPathSize];
// The directories the file selector starts in and stores where it ended (configuration keys
// "load-path", "save-path", "print-path").
constexpr int DirectorySize = pc::PathLimit + 1;
extern char loadDirectory[DirectorySize];
extern char saveDirectory[DirectorySize];
extern char printDirectory[DirectorySize];

// The first LoadExtensions entry whose extension the path contains anywhere, ignoring case;
// -1 when none does.
int loadExtensionIndex(const char* path);
// A new image from the reader of the path's extension, or null with errorCode set (11 when no
// extension matches; a reader that fails leaves its own code).
Image* readImageFile(const char* path);
// A path longer than pc::PathLimit is refused, never cut: false after the box `title` /
// the path / "Path is too long". True for a path that fits (and for none).
bool pathFits(const char* path, const char* title);

// Reads the file under the busy cursor; a path that does not fit is refused (pathFits). On
// failure (other than an abort with Esc) shows "Error loading image" / the path / the error
// text; errorCode is 0 afterwards. The image, or null; null also for an empty path. The caller
// makes it the current image.
Image* loadImage(const char* path);

// What a program line's "Save" path asks for: the SaveFormats index of the first extension the
// path contains (case-sensitive) in the order ".tif", ".bmp" (not for grey images), ".tga",
// ".jpg", ".png"; SaveNoFormat when none, SaveGifRefused for ".gif".
constexpr int SaveNoFormat = -1;
constexpr int SaveGifRefused = -2;
int replaySaveFormat(const char* path, int imageType);

// The TIFF compression code for an image type and the Save command's parameters 1 (colour
// choice) and 3 (grey choice).
int32_t tiffCompressionFor(int imageType, int colourChoice, int greyChoice);
