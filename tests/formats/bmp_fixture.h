// Shared by the tests of the simple formats (BMP, TGA, icon, thumbnail, GIF): images filled with
// known pixels, and the peers' view of a file, as raw bytes in a given Pillow mode.
#pragma once
#include <cstdint>
#include <string>

#include "tiff_fixture.h"

namespace simpletest {

using tifftest::Bytes;

// An image whose every byte is a function of its place, so that a lost row, a swapped channel or a
// mirrored row shows. Overlay bytes take the values 0, 100, 127, 128, 200 and 255.
inline Image* patternImage(int type, int width, int height, int seed = 0) {
  Image* image = createImage(0, 0, height, width, type);
  if (image == nullptr) return nullptr;
  for (int r = 0; r < height; ++r) {
    uint8_t* row = rowPointer(image, r);
    if (row == nullptr) return nullptr;
    for (uint32_t i = 0; i < image->rowBytes; ++i) row[i] = uint8_t(r * 37 + i * 11 + seed * 101 + (i * i) / 7);
    if (type == ColourOverlay || type == GreyOverlay) {
      static const uint8_t overlays[] = {0, 100, 127, 128, 200, 255};
      for (int x = 0; x < width; ++x) row[x * image->bytesPerPixel + image->bytesPerPixel - 1] = overlays[(x + r) % 6];
    }
    markRowsDirty(image);
  }
  flushImage(image);
  return image;
}

// An image of the given pixel bytes (rows top to bottom).
inline Image* imageOf(int type, int width, int height, const Bytes& pixels) {
  Image* image = createImage(0, 0, height, width, type);
  if (image == nullptr) return nullptr;
  for (int r = 0; r < height; ++r) {
    uint8_t* row = rowPointer(image, r);
    if (row == nullptr) return nullptr;
    std::copy(pixels.begin() + size_t(r) * image->rowBytes, pixels.begin() + size_t(r + 1) * image->rowBytes, row);
    markRowsDirty(image);
  }
  flushImage(image);
  return image;
}

// Writes `file` to `path` and reads it back with `reader`, errorCode cleared first.
inline Image* readBytes(const std::filesystem::path& path, const Bytes& file, Image* (*reader)(const char*)) {
  tifftest::writeFile(path, file);
  errorCode = 0;
  return reader(path.string().c_str());
}

// The image read is of `type` with the `expected` pixels; it is destroyed.
inline void expectPicture(Image* image, int type, const Bytes& expected) {
  ASSERT_NE(image, nullptr) << "errorCode " << errorCode;
  EXPECT_EQ(image->type, type);
  EXPECT_EQ(tifftest::pixelsOf(image), expected);
  destroyImage(image);
}

// Pillow's pixels of a file in a mode ("L", "RGB", "RGBA"), or empty when Pillow cannot read it.
inline Bytes pillowPixels(const std::filesystem::path& dir, const std::string& file, const std::string& mode) {
  const std::string script = "from PIL import Image\nimport numpy as np\nim = Image.open('" + file +
                             "')\nopen('pillow.raw', 'wb').write(np.array(im.convert('" + mode + "')).tobytes())\n";
  std::filesystem::remove(dir / "pillow.raw");
  if (!tifftest::runPython(dir, script)) return {};
  return tifftest::readFile(dir / "pillow.raw");
}

// ImageMagick's pixels of a file as 8-bit "gray", "rgb" or "rgba" samples, turned the way the
// file's row order says (ImageMagick keeps bottom-up Targa rows as stored); empty on failure.
inline Bytes magickPixels(const std::filesystem::path& dir, const std::string& file, const std::string& map) {
  std::filesystem::remove(dir / "magick.raw");
  if (!tifftest::runShell(dir, "convert '" + file + "' -auto-orient -depth 8 " + map + ":magick.raw")) return {};
  return tifftest::readFile(dir / "magick.raw");
}

inline bool havePillow(const std::filesystem::path& dir) {
  return tifftest::runPython(dir, "import numpy\nfrom PIL import Image\n");
}

}  // namespace simpletest
