// GIF89a, the BMP variants, 32-bit icons and the mended Targa cases through the real program in
// batch: each file of a corpus the peers (Pillow, ImageMagick) make during the run is loaded and
// saved as Targa, and Pillow compares what was saved with what it reads in the source; damaged
// files end the run with the system's message and status 1.
#include <sys/wait.h>

#include "tests/core/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;

class MoreFormats : public e2e::ProgramTest {
 protected:
  // Runs the program line " Load ./<in>" (and " Save ./<out>" when given) in batch in the scratch
  // folder; the exit status, the messages in output().
  int batch(const std::string& in, const std::string& out = "") {
    std::string program = "p\n Load ./" + in + "\n";
    if (!out.empty()) program += " Save ./" + out + "\n";
    std::ofstream(dir / "job.pro") << program;
    const std::string command = "cd " + dir.string() + " && " + VM_EXE + " --home=" + home.string() +
                                " --batch=job.pro < /dev/null > out.txt 2>&1";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::string output() const {
    std::ifstream in(dir / "out.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool python(const std::string& script) const {
    std::ofstream(dir / "make.py") << script;
    return std::system(("cd " + dir.string() + " && /usr/bin/python3 make.py > py.txt 2>&1").c_str()) == 0;
  }
  bool shell(const std::string& line) const { return std::system(("cd " + dir.string() + " && " + line).c_str()) == 0; }
  // Pillow's verdict on each saved file against what it expects, one line "name ok" or
  // "name <what differs>" per pair; `cases` is a Python table of (source, saved file, rule): the
  // rule is a Pillow mode to read the source in, "magick4" for ImageMagick's RGBA of a file of
  // 4-bit samples (ImageMagick reads a sample v as v << 4; a full one is 255 here, v * 17), "RGB +
  // srca.png" for Pillow's RGB and the alpha of the picture the file was made from, or "made" for
  // the RGB pixels in <source>.npy.
  std::string compare(const std::string& cases) const {
    const std::string script = "import numpy as np\nfrom PIL import Image\n" + cases + R"PY(
def arr(path, mode):
    im = Image.open(path)
    im.seek(0)
    return np.array(im.convert(mode))
def magick(path, w, h):
    import subprocess
    raw = subprocess.run(['convert', path, '-depth', '8', 'rgba:-'], capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype=np.uint8).reshape(h, w, 4)
for name, out, how in cases:
    try:
        got = Image.open(out)
        mode = {'magick4': 'RGBA', 'RGB + srca.png': 'RGBA', 'made': 'RGB'}.get(how, how)
        if got.mode != mode:
            print(name, 'saved as', got.mode, 'not', mode); continue
        got = np.array(got)
        if how == 'magick4':
            want = (magick(name, got.shape[1], got.shape[0]) >> 4) * 17
        elif how == 'RGB + srca.png':
            want = np.dstack([arr(name, 'RGB'), arr('srca.png', 'RGBA')[:, :, 3]])
        elif how == 'made':
            want = np.load(name + '.npy')
        else:
            want = arr(name, how)
        print(name, 'ok' if want.shape == got.shape and (want == got).all() else 'differs')
    except Exception as e:
        print(name, 'error', e)
)PY";
    std::ofstream(dir / "compare.py") << script;
    std::system(("cd " + dir.string() + " && /usr/bin/python3 compare.py > verdict.txt 2>&1").c_str());
    std::ifstream in(dir / "verdict.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(MoreFormats, PeerFilesLoadWithThePixelsPillowSees) {
  ASSERT_TRUE(python(R"PY(
import numpy as np
from PIL import Image
rng = np.random.default_rng(5)
rgb = rng.integers(0, 256, (23, 29, 3), dtype=np.uint8)
alpha = np.where(rng.random((23, 29)) < 0.3, 0, 255).astype(np.uint8)
Image.fromarray(rgb).save('src.png')
Image.fromarray(np.dstack([rgb, alpha])).save('srca.png')
Image.fromarray(np.dstack([rgb, rng.integers(0, 256, (23, 29), dtype=np.uint8)])).save('srcs.png')
q = Image.fromarray(rgb).quantize(60)
q.save('p89.gif', comment=b'Pillow')                 # a comment makes it GIF89a
q.save('ptr.gif', transparency=3)                     # a transparent colour index
frames = [Image.fromarray(np.roll(rgb, 5 * k, axis=1)).quantize(60) for k in range(3)]
frames[0].save('pan.gif', save_all=True, append_images=frames[1:], duration=100, loop=0)
for name in ('p89.gif', 'ptr.gif', 'pan.gif'):
    assert open(name, 'rb').read(6) == b'GIF89a', name
Image.fromarray(rgb).save('p24.bmp')
q.save('p8.bmp')
Image.fromarray(rng.random((23, 29)) < 0.5).save('p1.bmp')
Image.fromarray(np.dstack([rgb, alpha])).save('p32.bmp')  # 32-bit, no bit fields: no alpha
big = Image.fromarray(np.dstack([rng.integers(0, 256, (40, 40, 3), dtype=np.uint8),
                                 rng.integers(0, 256, (40, 40), dtype=np.uint8)]))
big.save('p32.ico', bitmap_format='bmp', sizes=[(16, 16), (40, 40), (24, 24)])
)PY")) << "Pillow is needed";
  ASSERT_TRUE(shell("convert src.png m89.gif && convert srca.png mtr.gif && "
                    "convert src.png -define bmp:format=bmp3 mv3.bmp && "
                    "convert src.png -define bmp:subtype=RGB565 m565.bmp && "
                    "convert src.png -define bmp:subtype=RGB555 m555.bmp && "
                    "convert srca.png -define bmp:subtype=ARGB1555 m1555.bmp && "
                    "convert srcs.png -define bmp:subtype=ARGB4444 m4444.bmp && "
                    "convert srcs.png m32a.bmp && "
                    "convert src.png -compress RLE -colors 200 -type Palette mrle8o.bmp && "
                    "convert src.png -crop 28x23+0+0 -compress RLE -colors 100 -type Palette mrle8e.bmp && "
                    "convert srcs.png -resize 48x48! m32.ico"))
      << "ImageMagick is needed";
  struct Case {
    const char* file;
    const char* expected;  // what Pillow compares with: the source in this mode, or another rule
  } cases[] = {
      {"p89.gif", "RGB"},                     // Pillow, GIF89a with a comment
      {"ptr.gif", "RGBA"},                    // Pillow, a transparent index: the overlay
      {"pan.gif", "RGB"},                     // Pillow, an animation of 3 frames: the first
      {"m89.gif", "RGB"},                     // ImageMagick's GIF89a
      {"mtr.gif", "RGBA"},                    // ImageMagick, transparent where the alpha was 0
      {"p24.bmp", "RGB"},                     // Pillow 24-bit
      {"p8.bmp", "RGB"},                      // Pillow 8-bit palette
      {"p1.bmp", "RGB"},                      // Pillow 1-bit
      {"p32.bmp", "RGB"},                     // Pillow 32-bit without bit fields
      {"mv3.bmp", "RGB"},                     // ImageMagick, version 3 header
      {"m565.bmp", "RGB"},                    // ImageMagick 16-bit 5-6-5 bit fields
      {"m555.bmp", "RGB"},                    // ImageMagick 16-bit 5-5-5 bit fields
      {"m1555.bmp", "RGB + srca.png"},        // 1-5-5-5: the alpha bit, which Pillow leaves out
      {"m4444.bmp", "magick4"},               // 4-4-4-4, which Pillow does not read
      {"m32a.bmp", "RGBA"},                   // ImageMagick 32-bit with an alpha mask
      {"mrle8o.bmp", "RGB"},                  // RLE8 of odd width: ImageMagick codes the pad
      {"mrle8e.bmp", "RGB"},                  // RLE8 of even width
      {"p32.ico", "RGBA"},                    // Pillow, 32-bit entries of three sizes
      {"m32.ico", "RGBA"},                    // ImageMagick 32-bit icon
  };
  std::string table = "cases = [\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string out = "o" + std::to_string(i) + ".tga";
    EXPECT_EQ(batch(cases[i].file, out), 0) << cases[i].file << ": " << output();
    table += "    ('" + std::string(cases[i].file) + "', '" + out + "', '" + cases[i].expected + "'),\n";
  }
  const std::string verdict = compare(table + "]\n");
  for (const Case& c : cases) EXPECT_NE(verdict.find(std::string(c.file) + " ok\n"), std::string::npos) << c.file << "\n" << verdict;
}

// The Targa faults, each once wrong through the program: a 16-bit file without attribute bits
// loaded all transparent (and could not be saved as BMP), a colour map starting past index 0 gave
// a black picture, a grey picture with alpha could not be saved at all, and a row too wide for the
// store read "Assertion error".
TEST_F(MoreFormats, MendedTargaCases) {
  ASSERT_TRUE(python(R"PY(
import struct
import numpy as np
from PIL import Image
def tga(w, h, depth, desc, kind, rest, first=0, maptype=0, length=0, bits=0):
    return bytes([0, maptype, kind]) + struct.pack('<HHB', first, length, bits) + struct.pack('<HHHH', 0, 0, w, h) \
        + bytes([depth, desc]) + rest
rng = np.random.default_rng(2)
words = rng.integers(0, 0x10000, (6, 7), dtype=np.uint16)          # x RRRRR GGGGG BBBBB, top row first
open('rgb16.tga', 'wb').write(tga(7, 6, 16, 0x20, 2, words.astype('<u2').tobytes()))
want = np.dstack([((words >> 10) & 31) * 8, ((words >> 5) & 31) * 8, (words & 31) * 8]).astype(np.uint8)
np.save('rgb16.tga.npy', want)
# A map of 20 entries standing for indexes 100 to 119.
cmap = rng.integers(0, 256, (20, 3), dtype=np.uint8)                # B, G, R
idx = rng.integers(100, 120, (5, 8), dtype=np.uint8)
open('map100.tga', 'wb').write(tga(8, 5, 8, 0x20, 1, cmap.tobytes() + idx.tobytes(), 100, 1, 20, 24))
np.save('map100.tga.npy', cmap[idx - 100][:, :, ::-1].copy())
la = np.dstack([rng.integers(0, 256, (9, 11), dtype=np.uint8), rng.integers(0, 256, (9, 11), dtype=np.uint8)])
Image.fromarray(la, 'LA').save('greya.tga')
# 16384 pixels of 4 bytes in one row, as runs of 128.
open('wide.tga', 'wb').write(tga(16384, 1, 32, 8, 10, bytes([0xFF, 1, 2, 3, 4]) * 128))
)PY")) << "Pillow is needed";
  EXPECT_EQ(batch("rgb16.tga", "rgb16.bmp"), 0) << output();  // opaque: BMP takes it
  EXPECT_EQ(batch("map100.tga", "map100.bmp"), 0) << output();
  EXPECT_EQ(batch("greya.tga", "greya2.tga"), 0) << output();
  const std::string verdict = compare("cases = [('rgb16.tga', 'rgb16.bmp', 'made'), ('map100.tga', 'map100.bmp', 'made'),"
                                      " ('greya.tga', 'greya2.tga', 'LA')]\n");
  for (const char* name : {"rgb16.tga", "map100.tga", "greya.tga"})
    EXPECT_NE(verdict.find(std::string(name) + " ok\n"), std::string::npos) << name << "\n" << verdict;
  EXPECT_EQ(batch("wide.tga"), 1);
  EXPECT_NE(output().find("Error loading image: ./wide.tga / No memory for image"), std::string::npos) << output();
}

// Damaged files and variants still refused: the message, status 1, and the run ends (the test
// runner's time limit stands for "bounded").
TEST_F(MoreFormats, DamagedAndRefusedFilesEndTheRunWithTheirMessage) {
  ASSERT_TRUE(python(R"PY(
import struct
def bmp(w, h, bits, comp, palette, data):
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, bits, comp, 0, 0, 0, 0, 0)
    off = 14 + 40 + len(palette)
    return b'BM' + struct.pack('<IHHI', off + len(data), 0, 0, off) + info + palette + data
pal = bytes(range(256)) * 4
open('runpast.bmp', 'wb').write(bmp(5, 2, 8, 1, pal, bytes([9, 1, 0, 0, 5, 1, 0, 1])))    # 9 pixels in a row of 8
open('lit4past.bmp', 'wb').write(bmp(5, 1, 4, 2, pal[:64], bytes([0, 12, 1, 2, 3, 4, 5, 6, 0, 1])))
open('jpeg.bmp', 'wb').write(bmp(5, 1, 24, 4, b'', bytes(20)))
screen = b'GIF89a' + struct.pack('<HHBBB', 4, 4, 0x80, 0, 0) + bytes(6)
open('cutext.gif', 'wb').write(screen + bytes([0x21, 0xF9, 4, 1, 0]))                      # a control cut short
open('cutcom.gif', 'wb').write(screen + bytes([0x21, 0xFE, 40]) + b'a comment cut')
open('gif90.gif', 'wb').write(b'GIF90a' + screen[6:] + b';')
)PY"));
  struct Case {
    const char* file;
    const char* message;
  } cases[] = {
      {"runpast.bmp", "Bad image file format"},
      {"lit4past.bmp", "Bad image file format"},
      {"jpeg.bmp", "File sub-format not supported yet"},
      {"cutext.gif", "Bad image file format"},
      {"cutcom.gif", "Bad image file format"},
      {"gif90.gif", "File sub-format not supported yet"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(batch(c.file, "never.tga"), 1) << c.file << ": " << output();
    EXPECT_NE(output().find("Error loading image: ./" + std::string(c.file) + " / " + c.message), std::string::npos)
        << c.file << ": " << output();
    EXPECT_FALSE(fs::exists(dir / "never.tga")) << c.file;
  }
}

}  // namespace
