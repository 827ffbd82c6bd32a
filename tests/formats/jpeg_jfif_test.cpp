// The JFIF reader against the peers: files made by cjpeg and ImageMagick during the run are
// decoded and compared with djpeg's own decode (islow integer DCT, chroma by replication), and
// damaged or unsupported files are refused with their codes.
#include <gtest/gtest.h>

#include <sstream>

#include "formats/jfif_reader.h"
#include "jpeg_fixture.h"
#include "tiff_fixture.h"

namespace {

using tifftest::Bytes;

using jpegtest::Pnm;
using jpegtest::readPnm;

class JfifReader : public tifftest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    for (const char* tool : {"cjpeg", "djpeg", "convert"})
      if (!tifftest::haveTool(tool)) GTEST_SKIP() << tool << " missing";
    jpegtest::writeTestPictures(dir_);
  }

  // Makes name.jpg with the command, decodes it with djpeg and with readJfif, and compares.
  void compareWithPeer(const std::string& name, const std::string& command) {
    SCOPED_TRACE(name + ": " + command);
    ASSERT_TRUE(tifftest::runShell(dir_, command));
    jpegtest::expectMatchesDjpeg(dir_, name);
  }

  Bytes makeJpeg(const std::string& options, const std::string& source = "small.ppm") {
    EXPECT_TRUE(tifftest::runShell(dir_, "cjpeg " + options + " -outfile made.jpg " + source));
    return tifftest::readFile(dir_ / "made.jpg");
  }
  // Offset of the first 255, m in the file.
  static size_t find(const Bytes& f, uint8_t m) {
    for (size_t i = 0; i + 1 < f.size(); ++i)
      if (f[i] == 0xFF && f[i + 1] == m) return i;
    return std::string::npos;
  }
  int16_t readBytes(const Bytes& bytes) {
    tifftest::writeFile(dir_ / "case.jpg", bytes);
    errorCode = 0;
    Image* image = readJfif(path("case.jpg").c_str());
    if (image != nullptr) {
      destroyImage(image);
      return 0;
    }
    return errorCode;
  }
};

TEST_F(JfifReader, MatchesDjpeg) {
  struct { const char* name; const char* command; } cases[] = {
      {"grey", "cjpeg -grayscale -outfile grey.jpg small.ppm"},            // one component
      {"grey22", "cjpeg -grayscale -sample 2x2 -outfile grey22.jpg large.ppm"},  // non-interleaved scan
      {"s11", "cjpeg -sample 1x1 -outfile s11.jpg small.ppm"},             // no subsampling
      {"s21", "cjpeg -sample 2x1 -outfile s21.jpg small.ppm"},             // h2v1
      {"s22", "cjpeg -sample 2x2 -outfile s22.jpg large.ppm"},             // h2v2, several MCU rows
      {"s12", "cjpeg -sample 1x2 -outfile s12.jpg small.ppm"},             // h1v2
      {"s41", "cjpeg -sample 4x1 -outfile s41.jpg large.ppm"},             // h4v1
      {"s42", "cjpeg -sample 4x2 -outfile s42.jpg small.ppm"},             // h4v2, 10 blocks per MCU
      {"restart", "cjpeg -sample 2x2 -restart 3B -outfile restart.jpg large.ppm"},  // RST every 3 MCUs
      {"restartrow", "cjpeg -restart 1 -outfile restartrow.jpg large.ppm"},  // RST every MCU row
      {"greyrestart", "cjpeg -grayscale -restart 1B -outfile greyrestart.jpg small.ppm"},
      {"q100", "cjpeg -quality 100 -sample 1x1 -outfile q100.jpg large.ppm"},  // large coefficients
      {"optimised", "cjpeg -optimize -outfile optimised.jpg large.ppm"},     // long Huffman codes
      {"im422", "convert large.ppm -sampling-factor 4:2:2 im422.jpg"},
      {"im420", "convert small.ppm -sampling-factor 4:2:0 -quality 30 im420.jpg"},
      {"im444", "convert large.ppm -sampling-factor 4:4:4 im444.jpg"},
  };
  for (auto c : cases) compareWithPeer(c.name, c.command);
}

TEST_F(JfifReader, AcceptsAnyRestartMarkerNumber) {
  // Every RSTm renumbered to RST5: the decode must not change.
  ASSERT_TRUE(tifftest::runShell(dir_, "cjpeg -restart 1B -outfile made.jpg large.ppm"));
  Image* original = readJfif(path("made.jpg").c_str());
  ASSERT_NE(original, nullptr);
  Bytes want = tifftest::pixelsOf(original);
  destroyImage(original);
  Bytes f = tifftest::readFile(dir_ / "made.jpg");
  int renumbered = 0;
  for (size_t i = find(f, 0xDA); i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7) f[i + 1] = 0xD5, ++renumbered;
  ASSERT_GT(renumbered, 8);
  tifftest::writeFile(dir_ / "five.jpg", f);
  Image* image = readJfif(path("five.jpg").c_str());
  ASSERT_NE(image, nullptr) << errorCode;
  EXPECT_EQ(tifftest::pixelsOf(image), want);
  destroyImage(image);
}

TEST_F(JfifReader, RefusesWithTheRightCode) {
  const Bytes base = makeJpeg("-sample 2x2");
  const Bytes restart = makeJpeg("-restart 1B");
  const size_t sof = find(base, 0xC0), sos = find(base, 0xDA), app0 = find(base, 0xE0);
  ASSERT_NE(sof, std::string::npos);
  ASSERT_NE(sos, std::string::npos);
  auto patched = [](Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
    return b;
  };
  auto cut = [](Bytes b, size_t length) {
    b.resize(length);
    return b;
  };
  Bytes exif = base;  // APP1 "Exif" where APP0 should be
  exif[app0 + 1] = 0xE1;
  std::copy_n("Exif", 4, exif.begin() + long(app0) + 4);
  Bytes extraData = base;  // a stray data byte after the scan, before EOI
  extraData.insert(extraData.end() - 2, 0x55);
  // A 16-bit quantisation table: precision 1 in the DQT segment.
  const size_t dqt = find(base, 0xDB);
  // Restart marker replaced by data bytes.
  Bytes noRst = restart;
  const size_t rst = find(Bytes(restart.begin() + long(find(restart, 0xDA)), restart.end()), 0xD0) +
                     find(restart, 0xDA);
  struct Case {
    const char* what;
    Bytes bytes;
    int16_t code;
  } cases[] = {
      {"no SOI", patched(base, 1, {0xD9}), ErrNotImageFile},
      {"Exif where the JFIF segment is", exif, 0},
      {"APP0 not JFIF", patched(base, app0 + 4, {'J', 'F', 'X', 'X'}), 0},
      {"a restart marker before the frame", patched(base, app0 + 1, {0xD3}), ErrNotImageFile},
      {"empty file", Bytes{}, ErrNotImageFile},
      {"arithmetic (SOF9)", makeJpeg("-arithmetic"), ErrSubFormat},
      {"lossless (SOF3)", patched(base, sof + 1, {0xC3}), ErrSubFormat},
      {"unknown marker before SOF", patched(base, dqt + 1, {0xF5}), ErrBadFormat},
      {"cut in the headers", cut(base, sof + 5), ErrBadFormat},
      {"precision 12", patched(base, sof + 4, {12}), ErrSubFormat},
      {"two components", patched(base, sof + 9, {2}), ErrSubFormat},
      {"scan count differs from its length", patched(base, sos + 4, {1}), ErrJpegData},
      {"scan count above the frame's", patched(base, sos + 4, {4}), ErrSubFormat},
      {"scan out of order", patched(base, sos + 5, {2}), ErrSubFormat},
      {"no EOI", cut(base, base.size() - 2), ErrSubFormat},
      {"data before EOI", extraData, ErrSubFormat},
      {"sampling factor 3", patched(base, sof + 11, {0x31}), ErrJpegData},
      {"quantisation table 3", patched(base, sof + 12, {3}), ErrJpegData},
      {"undefined AC table", patched(base, sos + 6, {0x02}), ErrJpegData},
      {"table number 3", patched(base, sos + 6, {0x30}), ErrJpegData},
      {"spectral start 1", patched(base, sos + 11, {1}), ErrJpegData},
      {"spectral end 62", patched(base, sos + 12, {62}), ErrJpegData},
      {"approximation bits", patched(base, sos + 13, {0x10}), ErrJpegData},
      {"16-bit quantisation", patched(base, dqt + 4, {0x10}), ErrJpegData},
      {"DHT table number 2", patched(base, find(base, 0xC4) + 4, {0x02}), ErrJpegData},
      {"cut in the scan", cut(base, sos + 40), ErrJpegData},
      {"bad restart marker", patched(noRst, rst, {0x12, 0x34}), ErrJpegData},
  };
  for (const Case& c : cases) EXPECT_EQ(readBytes(c.bytes), c.code) << c.what;

  EXPECT_EQ(readJfif(path("missing.jpg").c_str()), nullptr);
  EXPECT_EQ(errorCode, ErrFileNotFound);
}

TEST_F(JfifReader, DamagedFilesNeverCrash) {
  // Bytes of a real file overwritten one at a time: a clean result or a code, nothing else.
  const Bytes base = makeJpeg("-sample 2x1 -restart 2B");
  for (size_t at = 2; at < base.size(); at += 3)
    for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(base[at] ^ 0x10)}) {
      Bytes b = base;
      b[at] = value;
      int16_t code = readBytes(b);
      EXPECT_TRUE(code == 0 || code == ErrNotImageFile || code == ErrBadFormat ||
                  code == ErrSubFormat || code == ErrJpegData || code == ErrNoMemoryForImage)
          << "byte " << at << " = " << int(value) << " gave " << code;
    }
}

}  // namespace
