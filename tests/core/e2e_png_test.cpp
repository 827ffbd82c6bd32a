// PNG files through the real program: batch runs that load the peers' PNG variants and save them
// as PNG again (Pillow checks the pixels), damaged and huge files refused with the system's
// message and exit status 1, the file selector listing ".png", ".jpeg" and ".tiff" files, and an
// image with alpha saved as PNG from the selector.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/core/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;

// Each case as NAME.png with NAME.raw, the pixels Pillow reads (16-bit samples rounded to 8).
const char* const kMakeCorpus = R"PY(
import subprocess, numpy as np
from PIL import Image
rng = np.random.default_rng(3)
def raw(name, a):
    open(name + '.raw', 'wb').write(np.ascontiguousarray(a, dtype=np.uint8).tobytes())
def magick(src, name, *options):
    subprocess.run(['convert', src] + list(options) + ['PNG:' + name + '.png'], check=True)
g = (rng.integers(0, 16, (9, 14)) * 17).astype(np.uint8)
Image.fromarray(g).save('g_src.pgm')
magick('g_src.pgm', 'grey4', '-define', 'png:bit-depth=4', '-define', 'png:color-type=0')
raw('grey4', g)
g16 = rng.integers(0, 65536, (8, 11)).astype(np.uint16)
Image.fromarray(g16, 'I;16').save('grey16.png')
raw('grey16', np.round(g16 / 257.0))
rgb16 = rng.integers(0, 65536, (7, 10, 3)).astype('>u2')
open('rgb_src.ppm', 'wb').write(b'P6 10 7 65535\n' + rgb16.tobytes())
magick('rgb_src.ppm', 'rgb16_adam7', '-depth', '16', '-interlace', 'PNG')
raw('rgb16_adam7', np.round(rgb16.astype(np.float64) / 257.0))
pal = Image.fromarray(rng.integers(0, 8, (6, 9), dtype=np.uint8), 'P')
pal.putpalette(rng.integers(0, 256, 24, dtype=np.uint8).tolist())
pal.save('palette_trns.png', transparency=bytes([0, 90, 255, 30]))
raw('palette_trns', np.array(Image.open('palette_trns.png').convert('RGBA')))
la = rng.integers(0, 256, (5, 12, 2), dtype=np.uint8)
Image.fromarray(la, 'LA').save('grey_alpha.png')
raw('grey_alpha', la)
rgba = rng.integers(0, 256, (33, 21, 4), dtype=np.uint8)
Image.fromarray(rgba, 'RGBA').save('rgba.png')
raw('rgba', rgba)
rgb = rng.integers(0, 256, (4, 6, 3), dtype=np.uint8)
Image.fromarray(rgb).save('rgb.png')
raw('rgb', rgb)
)PY";

// Prints the name of every case whose saved NAME_out.png differs from NAME.raw.
const char* const kCheckCorpus = R"PY(
import sys, numpy as np
from PIL import Image
for name in sys.argv[1:]:
    try:
        got = np.array(Image.open(name + '_out.png')).astype(np.uint8).tobytes()
    except Exception as e:
        print(name, 'unreadable', e); continue
    if got != open(name + '.raw', 'rb').read():
        print(name, 'differs')
)PY";

class PngProgram : public e2e::ProgramTest {
 protected:
  // A batch run in the scratch folder (the image store's files there too); the exit status,
  // standard output and error in `output`.
  int batch(const std::string& program, std::string& output) {
    std::ofstream(dir / "job.pro") << program;
    const std::string command = "cd '" + dir.string() + "' && env TMP='" + dir.string() + "' '" VM_EXE "' --home=" +
                                home.string() + " --batch=job.pro < /dev/null > out.txt 2>&1";
    const int raw = std::system(command.c_str());
    std::ifstream in(dir / "out.txt");
    std::stringstream s;
    s << in.rdbuf();
    output = s.str();
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  bool python(const char* script, const std::string& arguments = "", const std::string& out = "py.txt") {
    std::ofstream(dir / "script.py") << script;
    return std::system(("cd '" + dir.string() + "' && /usr/bin/python3 script.py " + arguments + " > " + out + " 2>&1")
                           .c_str()) == 0;
  }
  std::string text(const std::string& name) {
    std::ifstream in(dir / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(PngProgram, PeerFilesLoadAndSaveWithTheirPixels) {
  if (std::system("command -v convert > /dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not available";
  ASSERT_TRUE(python(kMakeCorpus)) << text("py.txt");
  std::string names;
  for (const char* name : {"grey4", "grey16", "rgb16_adam7", "palette_trns", "grey_alpha", "rgba", "rgb"}) {
    std::string output;
    const std::string n = name;
    EXPECT_EQ(batch("p\n Load ./" + n + ".png\n Save ./" + n + "_out.png\n", output), 0) << n << "\n" << output;
    names += " " + n;
  }
  ASSERT_TRUE(python(kCheckCorpus, names, "check.txt")) << text("check.txt");
  EXPECT_EQ(text("check.txt"), "");
}

// Files made by hand in Python: a bad CRC, a cut file, tiny files declaring 65535 x 65535 (RGB,
// RGBA and grey), an unknown critical chunk.
TEST_F(PngProgram, DamagedAndHugeFilesEndTheRunWithTheMessage) {
  const char* const make = R"PY(
import zlib, struct
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
def png(w, h, colour, rows):
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, colour, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
good = png(8, 8, 2, b''.join(b'\0' + bytes(range(24)) for _ in range(8)))
bad = bytearray(good); bad[45] ^= 0x10
open('badcrc.png', 'wb').write(bytes(bad))
open('short.png', 'wb').write(good[:50])
open('bomb.png', 'wb').write(png(65535, 65535, 2, bytes(65535 * 3 + 1) * 4))
open('bomba.png', 'wb').write(png(65535, 65535, 6, bytes(1000)))
open('bombg.png', 'wb').write(png(65535, 65535, 0, bytes(65536) * 64))
open('variant.png', 'wb').write(good[:33] + chunk(b'ZZZZ', b'1') + good[33:])
)PY";
  ASSERT_TRUE(python(make)) << text("py.txt");
  struct Case { const char* file; const char* message; } cases[] = {
      {"badcrc.png", "Bad image file format"},
      {"short.png", "Bad image file format"},
      {"bomb.png", "No memory for image"},
      {"bomba.png", "No memory for image"},
      {"bombg.png", "No memory for image"},  // 4 GB would fit the store's offsets, not its row window
      {"variant.png", "File sub-format not supported yet"},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(batch(std::string("p\n Load ./") + c.file + "\n", output), 1) << c.file;
    EXPECT_NE(output.find(std::string("Error loading image: ./") + c.file), std::string::npos) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.file << ": " << output;
  }
  // Nothing of the image store is left in the folder.
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find("VMORPH."), std::string::npos) << e.path();
}

// The selector lists the longer names through their aliases, and loads them: a folder of a
// ".png", a ".jpeg" and a ".tiff" file (and a text file that must not show) has all three
// pictures tagged by walking the list.
TEST_F(PngProgram, SelectorListsPngJpegAndTiffFiles) {
  const fs::path pics = dir / "pics";
  fs::create_directories(pics);
  ASSERT_TRUE(writeImage("pics/a.png", "Image.new('RGB', (120, 90), (255, 0, 0))"));
  ASSERT_TRUE(writeImage("pics/b.jpeg", "Image.new('RGB', (80, 60), (0, 255, 0))"));
  ASSERT_TRUE(writeImage("pics/c.tiff", "Image.new('RGB', (40, 30), (0, 0, 255))"));
  std::ofstream(pics / "b.txt") << "not a picture\n";
  // Screen places of the 640 x 480 desktop: the File list's Load item, the selector's Load button.
  // The scratch folder lists <PARENT_DIR>, HOME, PICS; PICS lists <PARENT_DIR> and the three.
  const auto key = [](const char* k) { return std::string("key ") + k + "\nwait 30\n"; };
  const std::string script = std::string("wait 200\nmove 10 10\nwait 50\nmove 30 97\nwait 30\nclick left 30 97\n") +
                             "wait 200\n" + key("Down") + key("Down") + key("Enter") + key("Down") + key("Ins") + key("Down") +
                             key("Ins") + key("Down") + key("Ins") + "click left 195 384\nwait 400\nmove 300 470\n" +
                             shot("loaded") + "exit 0\n";
  std::ofstream(dir / "ui.txt") << script;
  const std::string command = "cd '" + dir.string() + "' && '" VM_EXE "' --headless --home=" + home.string() +
                              " --script=ui.txt 640 16M /nv > ui.out 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << text("ui.out");
  const e2e::Shot s = load("loaded");
  ASSERT_TRUE(s.valid());
  const e2e::Box board{112, 45, 622, 425};
  const auto near = [&](e2e::Rgb want) {
    return s.count(board, [&](int, int, e2e::Rgb c) {
      return std::abs(c.r - want.r) < 40 && std::abs(c.g - want.g) < 40 && std::abs(c.b - want.b) < 40;
    });
  };
  // Each picture shows, at least the part the ones loaded after it leave free.
  EXPECT_GT(near({255, 0, 0}), 120 * 90 - 80 * 60 - 500) << text("ui.out");
  EXPECT_GT(near({0, 255, 0}), 80 * 60 - 40 * 30 - 400);
  EXPECT_GT(near({0, 0, 255}), 40 * 30 - 200);
}

// File > Save of a picture with alpha: the selector proposes PNG for a PNG name (an overlay
// image could go only to TGA or ICON before), and the saved file has the loaded pixels.
TEST_F(PngProgram, OverlayImageSavesAsPngFromTheSelector) {
  ASSERT_TRUE(writeImage("logo.png", "Image.frombytes('RGBA', (24, 16), bytes((x * 37 + x * x // 5) % 256 for x in range(24 * 16 * 4)))"));
  const auto key = [](const char* k) { return std::string("key ") + k + "\nwait 30\n"; };
  // The File list's Save item, the name panel, the selector's Save button (640 x 480 desktop).
  std::string script = "wait 200\nmove 10 10\nwait 50\nmove 30 83\nwait 30\nclick left 30 83\nwait 200\n"
                       "click left 131 147\nwait 50\n" + key("End");
  for (int i = 0; i < 8; ++i) script += key("Backspace");
  script += "type saved\nwait 30\n" + key("Enter") + "click left 195 398\nwait 300\nexit 0\n";
  std::ofstream(dir / "ui.txt") << script;
  const std::string command = "cd '" + dir.string() + "' && '" VM_EXE "' --headless --home=" + home.string() +
                              " --script=ui.txt 640 16M /nv logo.png > ui.out 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << text("ui.out");
  const char* const compare = R"PY(
import numpy as np
from PIL import Image
a, b = Image.open('logo.png'), Image.open('saved.png')
print(b.mode, 'same' if (np.array(a) == np.array(b)).all() else 'differs')
)PY";
  ASSERT_TRUE(python(compare)) << text("py.txt") << text("ui.out");
  EXPECT_EQ(text("py.txt"), "RGBA same\n");
}

}  // namespace
