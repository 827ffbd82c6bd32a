// Progressive and extended JPEG files, and the JFIF-less layouts of camera and editor files,
// against the peers: files made by cjpeg, jpegtran and Pillow during the run decode as djpeg
// decodes them (islow, chroma by replication); refused files get their codes, and a failed or
// aborted read leaves no storage behind.
#include <gtest/gtest.h>

#include <sstream>

#include "formats/jfif_reader.h"
#include "platform/xms.h"
#include "store/backing_storage.h"
#include "store/conventional.h"
#include "store/progress.h"
#include "jpeg_fixture.h"
#include "tiff_fixture.h"

namespace {

using tifftest::Bytes;
namespace fs = std::filesystem;

using jpegtest::Pnm;
using jpegtest::readPnm;

// A file as its markers: each piece is a marker with its segment, and for SOS also the entropy
// data after it.
struct Piece {
  uint8_t marker = 0;
  Bytes bytes;
};

std::vector<Piece> piecesOf(const Bytes& f) {
  std::vector<Piece> out;
  size_t i = 2;  // after SOI
  while (i + 1 < f.size()) {
    const uint8_t m = f[i + 1];
    size_t end = i + 2;
    if (m != 0xD9) end += size_t(f[i + 2]) << 8 | f[i + 3];
    if (m == 0xDA)
      while (end + 1 < f.size() && !(f[end] == 0xFF && f[end + 1] != 0 && (f[end + 1] < 0xD0 || f[end + 1] > 0xD7)))
        ++end;
    out.push_back({m, Bytes(f.begin() + long(i), f.begin() + long(end))});
    i = end;
  }
  return out;
}

Bytes joined(const std::vector<Piece>& pieces) {
  Bytes out = {0xFF, 0xD8};
  for (const Piece& p : pieces) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  return out;
}

Piece segment(uint8_t marker, const std::string& data) {
  Piece p{marker, Bytes(data.size() + 4)};
  p.bytes[0] = 0xFF;
  p.bytes[1] = marker;
  p.bytes[2] = uint8_t((data.size() + 2) >> 8);
  p.bytes[3] = uint8_t(data.size() + 2);
  std::copy(data.begin(), data.end(), p.bytes.begin() + 4);
  return p;
}

class JpegProgressive : public tifftest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    for (const char* tool : {"cjpeg", "djpeg", "jpegtran"})
      if (!tifftest::haveTool(tool)) GTEST_SKIP() << tool << " missing";
    jpegtest::writeTestPictures(dir_);
    // A progression with successive approximation of the DC and of both AC bands, and bands
    // split at 5 and 6: every kind of scan.
    std::ofstream(dir_ / "approx.txt") << "0,1,2: 0-0, 0, 2;\n0: 1-5, 0, 3;\n2: 1-63, 0, 1;\n1: 1-63, 0, 1;\n"
                                          "0: 6-63, 0, 3;\n0: 1-63, 3, 2;\n0: 1-63, 2, 1;\n0,1,2: 0-0, 2, 1;\n"
                                          "0,1,2: 0-0, 1, 0;\n2: 1-63, 1, 0;\n1: 1-63, 1, 0;\n0: 1-63, 1, 0;\n";
    std::ofstream(dir_ / "greyapprox.txt") << "0: 0-0, 0, 1;\n0: 1-9, 0, 2;\n0: 10-63, 0, 2;\n0: 1-63, 2, 1;\n"
                                              "0: 0-0, 1, 0;\n0: 1-63, 1, 0;\n";
    std::ofstream(dir_ / "separate.txt") << "0: 0-63, 0, 0;\n1: 0-63, 0, 0;\n2: 0-63, 0, 0;\n";
  }
  void TearDown() override {
    // Nothing of a read stays in the store: no XMS block, no temporary file.
    if (scope_) {
      EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u);
      for (int n = 0; n < kTempFileSlots; ++n) EXPECT_EQ(TempFileTable[n], 0) << "temporary file " << n + 1;
    }
    MachineFixture::TearDown();
  }

  // Decodes name.jpg with djpeg and with readJfif and compares them.
  void compareWithPeer(const std::string& name) {
    SCOPED_TRACE(name);
    jpegtest::expectMatchesDjpeg(dir_, name);
  }

  Bytes make(const std::string& name, const std::string& command) {
    EXPECT_TRUE(tifftest::runShell(dir_, command)) << command;
    return tifftest::readFile(dir_ / (name + ".jpg"));
  }
  Bytes pixelsOfFile(const std::string& name) {
    Image* image = readJfif(path(name).c_str());
    EXPECT_NE(image, nullptr) << name << ": errorCode " << errorCode;
    if (image == nullptr) return {};
    Bytes b = tifftest::pixelsOf(image);
    destroyImage(image);
    return b;
  }
  int16_t codeOf(const Bytes& bytes) {
    tifftest::writeFile(dir_ / "case.jpg", bytes);
    errorCode = 0;
    Image* image = readJfif(path("case.jpg").c_str());
    if (image == nullptr) return errorCode;
    destroyImage(image);
    return 0;
  }
};

TEST_F(JpegProgressive, MatchesDjpeg) {
  struct {
    const char* name;
    const char* command;
  } cases[] = {
      {"p420", "cjpeg -progressive -sample 2x2 -outfile p420.jpg large.ppm"},
      {"p444", "cjpeg -progressive -sample 1x1 -outfile p444.jpg large.ppm"},
      {"pgrey", "cjpeg -progressive -grayscale -outfile pgrey.jpg large.ppm"},
      {"p42edges", "cjpeg -progressive -sample 4x2 -outfile p42edges.jpg small.ppm"},  // partial MCUs
      {"prestart", "cjpeg -progressive -sample 2x1 -restart 2B -outfile prestart.jpg large.ppm"},  // runs end at RSTm
      {"poptimised", "cjpeg -progressive -optimize -outfile poptimised.jpg large.ppm"},
      {"pcoarse", "cjpeg -progressive -quality 3 -outfile pcoarse.jpg large.ppm"},  // 16-bit tables
      {"transcoded", "cjpeg -sample 2x2 -outfile b.jpg large.ppm && jpegtran -progressive -outfile transcoded.jpg b.jpg"},
      {"approx", "cjpeg -sample 2x2 -outfile b.jpg large.ppm && jpegtran -scans approx.txt -outfile approx.jpg b.jpg"},
      {"greyapprox", "cjpeg -grayscale -scans greyapprox.txt -outfile greyapprox.jpg small.ppm"},
      {"extended", "cjpeg -quality 3 -outfile extended.jpg large.ppm"},  // SOF1
      {"widebaseline",  // the same marked as baseline
       "cjpeg -quality 3 -outfile w.jpg large.ppm && /usr/bin/python3 -c \"d = open('w.jpg', 'rb').read(); "
       "open('widebaseline.jpg', 'wb').write(d.replace(b'\\xff\\xc1', b'\\xff\\xc0', 1))\""},
      {"separate", "cjpeg -outfile b.jpg large.ppm && jpegtran -scans separate.txt -outfile separate.jpg b.jpg"},
      {"rgb", "cjpeg -rgb -outfile rgb.jpg large.ppm"},  // Adobe transform 0
      {"prgb", "cjpeg -rgb -progressive -outfile prgb.jpg small.ppm"},
  };
  for (auto c : cases) {
    ASSERT_TRUE(tifftest::runShell(dir_, c.command)) << c.command;
    compareWithPeer(c.name);
  }
}

// The same coefficients, sent at once or in any progression, give the same pixels to the byte:
// the coefficient path ends in the baseline path's own arithmetic.
TEST_F(JpegProgressive, AnyProgressionOfACodeGivesTheBaselinePixels) {
  ASSERT_TRUE(tifftest::runShell(dir_, "cjpeg -sample 2x2 -restart 1 -outfile base.jpg large.ppm && "
                                       "jpegtran -progressive -outfile p.jpg base.jpg && "
                                       "jpegtran -scans approx.txt -restart 3B -outfile a.jpg base.jpg && "
                                       "jpegtran -scans separate.txt -outfile s.jpg base.jpg"));
  const Bytes want = pixelsOfFile("base.jpg");
  ASSERT_FALSE(want.empty());
  for (const char* name : {"p.jpg", "a.jpg", "s.jpg"}) EXPECT_EQ(pixelsOfFile(name), want) << name;
}

// Application segments of every kind, the JFIF segment missing or not first, and fill bytes
// before markers change nothing; an Adobe segment says whether the components are RGB.
TEST_F(JpegProgressive, LayoutsOfCameraAndEditorFilesReadAlike) {
  for (const char* source : {"cjpeg -sample 2x2 -outfile src.jpg large.ppm",
                             "cjpeg -progressive -sample 2x1 -outfile src.jpg large.ppm"}) {
    SCOPED_TRACE(source);
    const std::vector<Piece> pieces = piecesOf(make("src", source));
    ASSERT_EQ(pieces.front().marker, 0xE0);
    const Bytes want = pixelsOfFile("src.jpg");
    ASSERT_FALSE(want.empty());
    const std::vector<Piece> noJfif(pieces.begin() + 1, pieces.end());
    auto with = [](std::vector<Piece> list, size_t at, std::initializer_list<Piece> added) {
      list.insert(list.begin() + long(at), added);
      return list;
    };
    const Piece exif = segment(0xE1, std::string("Exif\0\0MM\0*\0\0\0\x08\0\0", 16));
    const Piece xmp = segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>");
    const Piece icc = segment(0xE2, "ICC_PROFILE\0\x01\x01" + std::string(60000, 'p'));
    const Piece adobeYcc = segment(0xEE, std::string("Adobe\0\x64\0\0\0\0\x01", 12));
    const Piece adobeRgb = segment(0xEE, std::string("Adobe\0\x64\0\0\0\0\x00", 12));
    const Piece comment = segment(0xFE, "made here");
    std::vector<Piece> filled;
    for (Piece p : pieces) {
      p.bytes.insert(p.bytes.begin(), {0xFF, 0xFF, 0xFF});
      filled.push_back(p);
    }
    struct {
      const char* what;
      std::vector<Piece> layout;
    } cases[] = {
        {"Exif first, no JFIF", with(noJfif, 0, {exif})},
        {"tables first, no application segment", noJfif},
        {"JFIF, Exif, XMP, ICC and a comment", with(pieces, 1, {exif, xmp, icc, comment})},
        {"Exif before JFIF", with(pieces, 0, {exif})},
        {"Adobe transform 1 without JFIF", with(noJfif, 0, {adobeYcc})},
        {"JFIF says YCbCr whatever Adobe says", with(pieces, 1, {adobeRgb})},
        {"fill bytes before every marker", filled},
    };
    for (const auto& c : cases) {
      tifftest::writeFile(dir_ / "variant.jpg", joined(c.layout));
      EXPECT_EQ(pixelsOfFile("variant.jpg"), want) << c.what;
    }
    // Without JFIF, Adobe transform 0 takes the same samples as R, G and B: djpeg agrees.
    tifftest::writeFile(dir_ / "adobergb.jpg", joined(with(noJfif, 0, {adobeRgb})));
    compareWithPeer("adobergb");
    EXPECT_NE(pixelsOfFile("adobergb.jpg"), want);
  }
}

// A progressive picture whose coefficients fit neither XMS nor conventional memory loads
// through temporary files, and only its image stays in the store.
TEST_F(JpegProgressive, CoefficientsLiveInTheStoresBacking) {
  stopBackingStorage();
  scope_.reset();
  pc::HostOptions options;
  options.xmsKb = 1024;
  scope_ = std::make_unique<pc::MachineScope>(options);
  scope_->get().dos().setEnv("TMP", (dir_ / "tmp").string());
  ASSERT_TRUE(startBackingStorage("VMTEST"));
  ASSERT_TRUE(tifftest::runPython(dir_, "from PIL import Image\n"
                                        "Image.open('large.ppm').resize((1500, 1100)).save('wide.ppm')\n"));
  ASSERT_TRUE(tifftest::runShell(dir_, "cjpeg -progressive -sample 1x1 -outfile wide.jpg wide.ppm"));
  // 1500 x 1100 x 3 coefficients of 2 bytes: 9.9 MB.
  const uint32_t conventionalBefore = farLargestFree();
  compareWithPeer("wide");
  EXPECT_EQ(farLargestFree(), conventionalBefore);
}

TEST_F(JpegProgressive, RefusesWithTheRightCode) {
  const Bytes base = make("prog", "cjpeg -progressive -sample 2x2 -outfile prog.jpg small.ppm");
  const std::vector<Piece> pieces = piecesOf(base);
  size_t sof = 0, firstScan = 0, firstAcScan = 0;
  for (size_t i = 0, at = 2; i < pieces.size(); at += pieces[i].bytes.size(), ++i) {
    if (pieces[i].marker == 0xC2) sof = at;
    // The header of scan Ns components: Ss is at 5 + 2 Ns from the marker.
    if (pieces[i].marker == 0xDA && firstScan == 0) firstScan = at;
    if (pieces[i].marker == 0xDA && firstAcScan == 0 && pieces[i].bytes[4] == 1 && pieces[i].bytes[7] != 0) firstAcScan = at;
  }
  ASSERT_TRUE(sof && firstScan && firstAcScan);
  auto patched = [](Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
    return b;
  };
  // The first AC scan and its table moved before the first scan; the frame and EOI alone.
  std::vector<Piece> reordered = pieces, noScan;
  size_t dcAt = 0, acAt = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].marker == 0xDA && dcAt == 0) dcAt = i;
    if (pieces[i].marker == 0xDA && acAt == 0 && pieces[i].bytes[4] == 1 && pieces[i].bytes[7] != 0) acAt = i;
    if (dcAt == 0) noScan.push_back(pieces[i]);
  }
  ASSERT_EQ(pieces[acAt - 1].marker, 0xC4);
  reordered.erase(reordered.begin() + long(acAt) - 1, reordered.begin() + long(acAt) + 1);
  reordered.insert(reordered.begin() + long(dcAt), pieces.begin() + long(acAt) - 1, pieces.begin() + long(acAt) + 1);
  const Bytes acFirst = joined(reordered);
  noScan.push_back(Piece{0xD9, {0xFF, 0xD9}});
  const bool pillow = tifftest::runPython(dir_, "from PIL import Image\n"
                                                "Image.open('small.ppm').convert('CMYK').save('cmyk.jpg', progressive=True)\n");
  struct {
    const char* what;
    Bytes bytes;
    int16_t code;
  } cases[] = {
      {"arithmetic progressive (SOF10)", make("arith", "cjpeg -arithmetic -progressive -outfile arith.jpg small.ppm"),
       ErrSubFormat},
      {"12-bit samples", patched(base, sof + 4, {12}), ErrSubFormat},
      {"CMYK", pillow ? tifftest::readFile(dir_ / "cmyk.jpg") : Bytes{}, pillow ? ErrSubFormat : ErrNotImageFile},
      {"a DC scan with AC coefficients", patched(base, firstScan + 12, {5}), ErrJpegData},
      {"an AC scan before the DC scan", acFirst, ErrJpegData},
      {"a refinement before the first coding", patched(base, firstAcScan + 9, {0x21}), ErrJpegData},
      {"a refinement of two bits", patched(base, firstAcScan + 9, {0x20}), ErrJpegData},
      {"an AC scan of components it does not have", patched(base, firstAcScan + 5, {9}), ErrJpegData},
      {"no scan before EOI", joined(noScan), ErrJpegData},
  };
  for (const auto& c : cases) EXPECT_EQ(codeOf(c.bytes), c.code) << c.what;
}

// Cut anywhere, a progressive file gives a message and no image, after work bounded by its
// size; byte damage gives a clean picture or a code.
TEST_F(JpegProgressive, TruncatedAndDamagedFilesAreRefused) {
  const Bytes base = make("prog", "cjpeg -progressive -sample 2x1 -restart 1 -outfile prog.jpg large.ppm");
  for (size_t length = 2; length < base.size() - 1; length += length < 700 ? 37 : 997) {
    Bytes cut(base.begin(), base.begin() + long(length));
    const int16_t code = codeOf(cut);
    EXPECT_TRUE(code == ErrBadFormat || code == ErrJpegData || code == ErrNotImageFile)
        << "cut at " << length << " gave " << code;
  }
  // Rows cut off and the frame saying far more: nothing is made for it.
  Bytes huge = base;
  for (size_t i = 0; i + 8 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC2) {
      huge[i + 5] = huge[i + 7] = 0xF0;
      break;
    }
  EXPECT_EQ(codeOf(huge), ErrJpegData);

  const Bytes small = make("dmg", "cjpeg -progressive -sample 2x2 -restart 1 -outfile dmg.jpg small.ppm");
  for (size_t at = 2; at < small.size(); at += 2)
    for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(small[at] ^ 0x24)}) {
      Bytes b = small;
      b[at] = value;
      const int16_t code = codeOf(b);
      EXPECT_TRUE(code == 0 || code == ErrNotImageFile || code == ErrBadFormat || code == ErrSubFormat ||
                  code == ErrJpegData || code == ErrNoMemoryForImage)
          << "byte " << at << " = " << int(value) << " gave " << code;
    }
}

int stepsAllowed = 0, stepsSeen = 0;
bool abortAfter(int32_t) { return ++stepsSeen > stepsAllowed; }

TEST_F(JpegProgressive, EscStopsTheReadWithoutAnImage) {
  make("prog", "cjpeg -progressive -outfile prog.jpg large.ppm");
  const ProgressHooks previous = installProgressHooks(ProgressHooks{nullptr, abortAfter, nullptr, nullptr});
  for (int allowed : {0, 5, 40}) {
    stepsAllowed = allowed;
    stepsSeen = 0;
    errorCode = 0;
    EXPECT_EQ(readJfif(path("prog.jpg").c_str()), nullptr);
    EXPECT_EQ(errorCode, ErrAborted);
    EXPECT_EQ(stepsSeen, allowed + 1);
  }
  // Without Esc the same file steps all the way through.
  stepsAllowed = 1 << 30;
  stepsSeen = 0;
  Image* image = readJfif(path("prog.jpg").c_str());
  EXPECT_NE(image, nullptr);
  EXPECT_GT(stepsSeen, 40);
  destroyImage(image);
  installProgressHooks(previous);
}

}  // namespace
