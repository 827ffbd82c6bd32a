// Load and save dispatch: which reader a file name goes to, which writer a save format uses, and
// the loading with its error box that every file command shares.
#include "formats/image_files.h"

#include <cctype>
#include <cstring>

#include "display/input.h"
#include "formats/bmp_file.h"
#include "formats/gif_reader.h"
#include "formats/icon_file.h"
#include "formats/jfif_reader.h"
#include "formats/jfif_writer.h"
#include "formats/png_file.h"
#include "formats/tga_file.h"
#include "formats/thumbnail_reader.h"
#include "formats/tiff_reader.h"
#include "formats/tiff_writer.h"
#include "store/error_code.h"
#include "store/image.h"
#include "ui/message_box.h"

const LoadExtension LoadExtensions[LoadExtensionCount] = {
    {".tif", readTiff}, {".bmp", readBmp},       {".tga", readTga},  {".gif", readGif},
    {".jpg", readJfif}, {".thm", readThumbnail}, {".ico", readIcon}, {".png", readPng},
    {".jpe", readJfif},
};

const SaveFormat SaveFormats[SaveFormatCount] = {
    {".tif", writeTiff}, {".bmp", writeBmp}, {".tga", writeTga}, {".jpg", writeJfif}, {".ico", writeIcon},
    {".png", writePng},
};

const char* const PrintFileFormats[PrintFileFormatCount] = {".hp", ".epi"};

char workingPath[WorkingPathSize];
char loadDirectory[DirectorySize];
char saveDirectory[DirectorySize];
char printDirectory[DirectorySize];

namespace {

// Plain or case-blind containment of `part` in `text`; empty texts and over-long pairs never
// match (the lengths together must stay within a 16-bit count).
bool contains(const char* text, const char* part, bool ignoreCase) {
  const size_t n = std::strlen(text), m = std::strlen(part);
  if (n == 0 || m == 0 || n + m > 32766 || m > n) return false;
  for (size_t i = 0; i + m <= n; ++i) {
    size_t k = 0;
    if (ignoreCase) {
      while (k < m && std::toupper(static_cast<unsigned char>(text[i + k])) ==
                          std::toupper(static_cast<unsigned char>(part[k])))
        ++k;
    } else {
      while (k < m && text[i + k] == part[k]) ++k;
    }
    if (k == m) return true;
  }
  return false;
}

}  // namespace

int loadExtensionIndex(const char* path) {
  if (!path) return -1;
  for (int i = 0; i < LoadExtensionCount; ++i)
    if (contains(path, LoadExtensions[i].extension, true)) return i;
  return -1;
}

Image* readImageFile(const char* path) {
  const int i = loadExtensionIndex(path);
  if (i < 0) {
    errorCode = ErrNotImageFile;
    return nullptr;
  }
  return LoadExtensions[i].reader(path);
}

bool pathFits(const char* path, const char* title) {
  if (!path || std::strlen(path) <= size_t(pc::PathLimit)) return true;
  confirmBox(title, path, "Path is too long", SingleButton);
  return false;
}

Image* loadImage(const char* path) {
  if (!path || !*path) return nullptr;
  if (!pathFits(path, "Error loading image")) {
    errorCode = 0;
    return nullptr;
  }
  setCursorShape(ShapeEggTimer);
  errorCode = ErrUnsupportedType;  // stays when a reader fails without saying why
  Image* image = readImageFile(path);
  setCursorShape(ShapeArrow);
  if (!image) {
    if (errorCode != ErrAborted) confirmBox("Error loading image", path, errorMessage(errorCode), SingleButton);
  }
  errorCode = 0;  // also after a success: no stale code for the next failure to show
  return image;
}

int replaySaveFormat(const char* path, int imageType) {
  if (!path) return SaveNoFormat;
  if (contains(path, ".tif", false)) return SaveTiff;
  if (contains(path, ".bmp", false) && imageType != Grey) return SaveBmp;
  if (contains(path, ".tga", false)) return SaveTga;
  if (contains(path, ".jpg", false)) return SaveJpg;
  if (contains(path, ".png", false)) return SavePng;
  if (contains(path, ".gif", false)) return SaveGifRefused;
  return SaveNoFormat;
}

int32_t tiffCompressionFor(int imageType, int colourChoice, int greyChoice) {
  if (imageType == Colour) return colourChoice == 1 ? 6 : 1;
  if (imageType == Grey) {
    switch (greyChoice) {
      case 1: return 32773;  // PackBits
      case 2: return 2;      // CCITT modified Huffman
      case 3: return 6;      // JPEG
      default: return 1;
    }
  }
  return 1;
}
