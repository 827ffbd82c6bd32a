// The JPEG files users have, through the real program in batch mode: a corpus made in the run
// by cjpeg, jpegtran and Pillow (progressive, successive approximation, camera layouts with
// Exif first, ICC profiles, Adobe RGB, fill bytes) is loaded and saved as TIFF by a program
// " Load x.jpg" / " Save x.tif", and Pillow's reading of that TIFF is set beside djpeg's decode.
// Cut and unsupported files end the run with the message and status 1.
#include <cstdio>

#include "tests/core/e2e_fixture.h"

namespace {

class JpegVariantsBatch : public e2e::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* tool : {"cjpeg", "djpeg", "jpegtran"})
      if (!shell(std::string("command -v ") + tool)) GTEST_SKIP() << tool << " missing";
    // A picture of gradients, discs and grain, no side a multiple of any MCU.
    ASSERT_TRUE(python("import random\n"
                       "from PIL import Image, ImageDraw, ImageFilter\n"
                       "random.seed(5)\n"
                       "w, h = 203, 131\n"
                       "im = Image.merge('RGB', (Image.linear_gradient('L').resize((w, h)),\n"
                       "    Image.radial_gradient('L').resize((w, h)), Image.linear_gradient('L').rotate(90).resize((w, h))))\n"
                       "d = ImageDraw.Draw(im)\n"
                       "for i in range(12):\n"
                       "    x, y, r = random.randrange(w), random.randrange(h), random.randrange(5, 40)\n"
                       "    d.ellipse((x - r, y - r, x + r, y + r), fill=tuple(random.randrange(256) for _ in range(3)))\n"
                       "im = im.filter(ImageFilter.GaussianBlur(0.7))\n"
                       "im.putdata([tuple(min(255, max(0, c + random.randrange(-6, 7))) for c in p) for p in im.getdata()])\n"
                       "im.save('pic.ppm')\n"));
  }

  bool shell(const std::string& command) const {
    return std::system(("cd '" + dir.string() + "' && { " + command + "; } > /dev/null 2>&1").c_str()) == 0;
  }
  bool python(const std::string& script) const {
    std::ofstream(dir / "make.py") << script;
    return shell("/usr/bin/python3 make.py");
  }

  // One batch run of a program of one Load and one Save; the status, standard error in `output`.
  int loadAndSave(const std::string& jpeg, const std::string& tiff, std::string& output) const {
    std::ofstream(dir / "load.pro") << "variant\n Load ./" << jpeg << "\n Save ./" << tiff << "\n";
    const std::string command = "cd '" + dir.string() + "' && env TMP='" + dir.string() + "' '" + VM_EXE +
                                "' --home='" + home.string() + "' --batch=load.pro > err.txt 2>&1 < /dev/null";
    const int raw = std::system(command.c_str());
    std::ifstream in(dir / "err.txt");
    output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  // The largest difference between Pillow's reading of tiff and djpeg's decode of jpeg, or -1
  // when the two differ in size or either cannot be read.
  int worstDifference(const std::string& jpeg, const std::string& tiff) const {
    if (!shell("djpeg -dct int -nosmooth -outfile ref.pnm " + jpeg)) return -1;
    std::ofstream(dir / "compare.py")
        << "import sys\nfrom PIL import Image\n"
           "a, b = Image.open(sys.argv[1]), Image.open('ref.pnm')\n"
           "if a.size != b.size or a.mode != b.mode: print(-1); sys.exit()\n"
           "print(max(abs(x - y) for x, y in zip(a.tobytes(), b.tobytes())))\n";
    FILE* pipe = popen(("cd '" + dir.string() + "' && /usr/bin/python3 compare.py " + tiff + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return -1;
    int worst = -1;
    if (std::fscanf(pipe, "%d", &worst) != 1) worst = -1;
    pclose(pipe);
    return worst;
  }
};

TEST_F(JpegVariantsBatch, EveryVariantLoadsWithTheDecodersPixels) {
  std::ofstream(dir / "approx.txt") << "0,1,2: 0-0, 0, 1;\n0: 1-5, 0, 2;\n2: 1-63, 0, 1;\n1: 1-63, 0, 1;\n"
                                       "0: 6-63, 0, 2;\n0: 1-63, 2, 1;\n0,1,2: 0-0, 1, 0;\n2: 1-63, 1, 0;\n"
                                       "1: 1-63, 1, 0;\n0: 1-63, 1, 0;\n";
  ASSERT_TRUE(shell("cjpeg -progressive -sample 2x2 -outfile p420.jpg pic.ppm && "
                    "cjpeg -progressive -sample 1x1 -outfile p444.jpg pic.ppm && "
                    "cjpeg -progressive -grayscale -outfile pgrey.jpg pic.ppm && "
                    "cjpeg -sample 2x1 -outfile base.jpg pic.ppm && "
                    "jpegtran -progressive -outfile tran.jpg base.jpg && "
                    "jpegtran -scans approx.txt -outfile approx.jpg base.jpg && "
                    "cjpeg -rgb -outfile adobe.jpg pic.ppm && "
                    "cjpeg -rgb -progressive -outfile padobe.jpg pic.ppm"));
  // Camera layouts: Exif where JFIF would be, a baseline and a progressive one; an ICC profile
  // in several segments; fill bytes before every marker.
  ASSERT_TRUE(python("from PIL import Image\n"
                     "im = Image.open('pic.ppm')\n"
                     "exif = Image.Exif()\n"
                     "exif[0x010F] = 'Camera maker'\n"
                     "exif[0x0110] = 'Model 7'\n"
                     "def drop_jfif(name):\n"
                     "    d = open(name, 'rb').read()\n"
                     "    assert d[2:4] == b'\\xff\\xe0'\n"
                     "    open(name, 'wb').write(d[:2] + d[4 + (d[4] << 8 | d[5]):])\n"
                     "im.save('exif.jpg', exif=exif, quality=88)\n"
                     "drop_jfif('exif.jpg')\n"
                     "im.save('pexif.jpg', exif=exif, quality=88, progressive=True, subsampling=0)\n"
                     "drop_jfif('pexif.jpg')\n"
                     "im.save('icc.jpg', icc_profile=bytes(range(256)) * 400, quality=80, progressive=True)\n"
                     "d = open('base.jpg', 'rb').read()\n"
                     "out, i = bytearray(d[:2]), 2\n"
                     "while i < len(d):\n"
                     "    m = d[i + 1]\n"
                     "    end = i + 2 if m == 0xD9 else i + 2 + (d[i + 2] << 8 | d[i + 3])\n"
                     "    if m == 0xDA:\n"
                     "        while not (d[end] == 0xFF and d[end + 1] != 0 and not 0xD0 <= d[end + 1] <= 0xD7): end += 1\n"
                     "    out += b'\\xff\\xff' + d[i:end]\n"
                     "    i = end\n"
                     "open('fill.jpg', 'wb').write(out)\n"));
  for (const char* name : {"p420", "p444", "pgrey", "tran", "approx", "adobe", "padobe", "exif", "pexif", "icc", "fill"}) {
    SCOPED_TRACE(name);
    std::string output;
    const std::string jpeg = std::string(name) + ".jpg", tiff = std::string(name) + ".tif";
    EXPECT_EQ(loadAndSave(jpeg, tiff, output), 0) << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;
    const int worst = worstDifference(jpeg, tiff);
    EXPECT_GE(worst, 0);
    EXPECT_LE(worst, 2);
  }
}

// A progressive file cut in its headers, in its first scan, between scans, in its last scan or
// just before EOI gives the reader's message and ends the run with status 1; nothing is saved.
// A healthy file of a kind still refused says so rather than calling itself damaged.
TEST_F(JpegVariantsBatch, CutAndRefusedFilesEndTheRunWithTheirMessage) {
  ASSERT_TRUE(shell("cjpeg -progressive -sample 2x2 -outfile p.jpg pic.ppm && "
                    "cjpeg -progressive -arithmetic -outfile arith.jpg pic.ppm"));
  std::ifstream in(dir / "p.jpg", std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Offsets of the scan headers.
  std::vector<size_t> scans;
  for (size_t i = 0; i + 1 < whole.size(); ++i)
    if (uint8_t(whole[i]) == 0xFF && uint8_t(whole[i + 1]) == 0xDA) scans.push_back(i);
  ASSERT_GE(scans.size(), 4u);
  const size_t cuts[] = {scans[0] - 30, scans[0] + 40, scans[2], (scans.back() + whole.size()) / 2, whole.size() - 2};
  int n = 0;
  for (size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string name = "cut" + std::to_string(n++);
    std::ofstream(dir / (name + ".jpg"), std::ios::binary) << whole.substr(0, cut);
    std::string output;
    EXPECT_EQ(loadAndSave(name + ".jpg", name + ".tif", output), 1);
    const std::string shown = "Error loading image: ./" + name + ".jpg / ";
    EXPECT_TRUE(output.find(shown + "JPEG decode data error") != std::string::npos ||
                output.find(shown + "Bad image file format") != std::string::npos)
        << output;
    EXPECT_FALSE(e2e::fs::exists(dir / (name + ".tif")));
  }
  std::string output;
  EXPECT_EQ(loadAndSave("arith.jpg", "arith.tif", output), 1);
  EXPECT_NE(output.find("Error loading image: ./arith.jpg / File sub-format not supported yet"), std::string::npos)
      << output;
}

}  // namespace
