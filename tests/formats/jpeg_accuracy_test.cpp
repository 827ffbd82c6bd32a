// Decoding accuracy on a photo-like picture (gradients, hard-edged discs, texture and grain,
// made by Pillow during the run), encoded by cjpeg at several settings: the JFIF reader against
// djpeg's integer decode with chroma by replication, both in RGB and plane by plane.
#include <gtest/gtest.h>

#include <sstream>

#include "formats/jfif_reader.h"
#include "formats/jpeg_idct.h"
#include "jpeg_fixture.h"
#include "tiff_fixture.h"

namespace {

using tifftest::Bytes;

// 645 x 483: no side is a multiple of any MCU size, so every setting has partial MCUs at the
// right and at the bottom.
const char* const kPhotoScript = R"PY(
import numpy as np
from PIL import Image
w, h = 645, 483
y, x = np.mgrid[0:h, 0:w].astype(np.float32)
r = 128 + 100 * np.sin(x / 83.0) * np.cos(y / 63.0)
g = 255 * x / w * 0.6 + 60 * np.sin((x + y) / 41.0) + 40
b = 255 * y / h * 0.7 + 50 * np.cos(x / 19.0) + 30
img = np.stack([r, g, b], axis=-1)
rng = np.random.default_rng(7)
for _ in range(40):
    cx, cy, rad = rng.integers(0, w), rng.integers(0, h), rng.integers(6, 70)
    colour = rng.choice([0, 40, 128, 215, 255], 3)  # saturated ones too: strong chroma
    yy, xx = np.ogrid[0:h, 0:w]
    img[(yy - cy) ** 2 + (xx - cx) ** 2 < rad * rad] = colour
small = rng.normal(0, 1, (h // 4 + 1, w // 4 + 1)).astype(np.float32)
texture = np.asarray(Image.fromarray(small, 'F').resize((w, h), Image.BICUBIC))
img += 14 * texture[..., None]
img += rng.normal(0, 3, img.shape)
Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), 'RGB').save('photo.ppm')
)PY";

using jpegtest::Pnm;
using jpegtest::readPnm;

// The same JPEG without its APP0 segment and with the components named 'R', 'G', 'B': a decoder
// then takes the planes for RGB already and hands out the Y, Cb and Cr samples unconverted
// (upsampled). Empty when the headers cannot be walked.
Bytes unconvertedCopy(const Bytes& jpeg) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (size_t at = 2; at + 4 <= jpeg.size();) {
    const uint8_t marker = jpeg[at + 1];
    const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (jpeg[at] != 0xFF || at + 2 + length > jpeg.size()) return {};
    Bytes segment(jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length));
    at += 2 + length;
    if (marker == 0xE0) continue;
    if (marker == 0xC0)
      for (int k = 0; k < segment[9] && k < 3; ++k) segment[10 + 3 * k] = uint8_t("RGB"[k]);
    out.insert(out.end(), segment.begin(), segment.end());
    if (marker == 0xDA) {
      for (int k = 0; k < segment[4] && k < 3; ++k) out[out.size() - length + 3 + 2 * k] = uint8_t("RGB"[k]);
      out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
      return out;
    }
  }
  return {};
}

class JpegAccuracy : public tifftest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    for (const char* tool : {"cjpeg", "djpeg"})
      if (!tifftest::haveTool(tool)) GTEST_SKIP() << tool << " missing";
    if (!tifftest::runPython(dir_, kPhotoScript)) GTEST_SKIP() << "Pillow with numpy missing";
  }

  // Largest difference between two equally long sample lists, and where it is.
  static int worstOf(const Bytes& a, const Bytes& b, size_t& at) {
    int worst = 0;
    at = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      const int d = std::abs(int(a[i]) - int(b[i]));
      if (d > worst) worst = d, at = i;
    }
    return worst;
  }
};

// Within 2 of djpeg in every sample. Beyond that, the decoded planes (inverse DCT, chroma
// replication) must be djpeg's exactly: a single unit of Cb is worth 1.772 in blue, so with any
// plane difference the RGB bound holds only by luck of the picture. What remains is the colour
// conversion's own rounding (its factors are 10-bit), at most 1.
TEST_F(JpegAccuracy, AgreesWithDjpegOnAPhoto) {
  struct {
    const char* name;
    const char* options;
  } cases[] = {
      {"q75s22", "-quality 75 -sample 2x2"},                  // 4:2:0
      {"q90s22", "-quality 90 -sample 2x2"},
      {"q75s11", "-quality 75 -sample 1x1"},                  // 4:4:4
      {"q90s11", "-quality 90 -sample 1x1"},
      {"q98s11", "-quality 98 -sample 1x1"},                  // large coefficients, more clamping
      {"q85s21", "-quality 85 -sample 2x1"},                  // 4:2:2
      {"q90s12", "-quality 90 -sample 1x2"},                  // 4:4:0
      {"q60s42", "-quality 60 -sample 4x2"},                  // ten blocks per MCU
      {"rst22", "-quality 80 -sample 2x2 -restart 5B"},       // restarts inside MCU rows
      {"rst11", "-quality 90 -sample 1x1 -restart 1 -optimize"},  // per MCU row, own tables
      {"grey", "-quality 75 -grayscale"},
      {"grey22", "-quality 90 -grayscale -sample 2x2 -restart 7B"},  // non-interleaved
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": cjpeg " + c.options);
    const std::string jpg = std::string(c.name) + ".jpg";
    ASSERT_TRUE(tifftest::runShell(dir_, std::string("cjpeg ") + c.options + " -outfile " + jpg +
                                             " photo.ppm && djpeg -dct int -nosmooth -outfile ref.pnm " + jpg));
    const Pnm expected = readPnm(dir_ / "ref.pnm");
    Image* image = readJfif(path(jpg).c_str());
    ASSERT_NE(image, nullptr) << "errorCode " << errorCode;
    EXPECT_EQ(image->width, 645);
    EXPECT_EQ(image->height, 483);
    EXPECT_EQ(image->type, expected.channels == 1 ? Grey : Colour);
    const Bytes ours = tifftest::pixelsOf(image);
    destroyImage(image);
    ASSERT_EQ(ours.size(), expected.pixels.size());

    size_t at = 0;
    const int worst = worstOf(ours, expected.pixels, at);
    EXPECT_LE(worst, 2) << "at pixel " << at / expected.channels << " sample " << at % expected.channels;
    if (expected.channels == 1) {
      EXPECT_EQ(worst, 0) << "grey samples are the inverse DCT's alone";
      continue;
    }

    // The planes as djpeg decodes them, put through our own conversion: our image exactly.
    tifftest::writeFile(dir_ / "planes.jpg", unconvertedCopy(tifftest::readFile(dir_ / jpg)));
    ASSERT_TRUE(tifftest::runShell(dir_, "djpeg -dct int -nosmooth -outfile planes.pnm planes.jpg"));
    Pnm planes = readPnm(dir_ / "planes.pnm");
    ASSERT_EQ(planes.pixels.size(), ours.size());
    ycbcrToRgbRow(planes.pixels.data(), planes.width * planes.height);
    EXPECT_EQ(worstOf(ours, planes.pixels, at), 0)
        << "planes differ: pixel " << at / 3 << ", " << "RGB"[at % 3] << " after conversion";
  }
}

}  // namespace
