// TIFF files as Linux users have them, through the real program in a batch run: a corpus made in
// the run by tiffcp (LZW, LZW with the predictor, Deflate, big-endian, tiled) and Pillow (16-bit
// grey, RGBA, a strip far above 32 KB) is loaded from the command line and saved again, and the
// saved pixels are what Pillow reads from the original (16-bit samples rounded to 8). Damaged
// files end the run with status 1 and the reader's message, without an image.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/core/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;

// Makes the corpus in the current folder: NAME.tif for each good case (listed in good.txt with
// the format it is saved in), and the damaged files.
const char* const kCorpus = R"PY(
import numpy as np, subprocess, zlib, struct
from PIL import Image
rng = np.random.default_rng(3)
grey = rng.integers(0, 256, (45, 61), dtype=np.uint8)
grey[:, :25] = 140
rgb = rng.integers(0, 256, (33, 47, 3), dtype=np.uint8)
rgb[5:15] = (250, 10, 60)
Image.fromarray(grey).save('grey.tif')
Image.fromarray(rgb).save('rgb.tif')
good = []
def tiffcp(name, source, *options):
    subprocess.run(['tiffcp', *options, source, name + '.tif'], check=True)
    good.append((name, 'tif'))
tiffcp('lzw', 'rgb.tif', '-c', 'lzw')
tiffcp('lzw2', 'rgb.tif', '-c', 'lzw:2')
tiffcp('zip', 'grey.tif', '-c', 'zip')
tiffcp('zip2', 'rgb.tif', '-c', 'zip:2')
tiffcp('bigend', 'rgb.tif', '-B')
tiffcp('tiled', 'rgb.tif', '-t', '-w', '16', '-l', '16')
tiffcp('tiledzip', 'grey.tif', '-t', '-w', '32', '-l', '16', '-c', 'zip:2')
g16 = rng.integers(0, 65536, (21, 34), dtype=np.uint16)
Image.fromarray(g16, 'I;16').save('grey16.tif')
good.append(('grey16', 'tif'))
rgba = rng.integers(0, 256, (18, 26, 4), dtype=np.uint8)
Image.fromarray(rgba, 'RGBA').save('rgba.tif', compression='tiff_lzw')
good.append(('rgba', 'tga'))
Image.fromarray(rng.integers(0, 256, (260, 240, 3), dtype=np.uint8)).save('noise.tif')
tiffcp('bigstrip', 'noise.tif', '-c', 'lzw', '-r', '1000')
open('good.txt', 'w').write(''.join('%s %s\n' % g for g in good))
for name, _ in good:
    a = np.array(Image.open(name + '.tif'))
    if a.dtype == np.uint16:
        a = ((a.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)
    open(name + '.raw', 'wb').write(a.astype(np.uint8).tobytes())

# One grey strip of w x h in the given coding, little-endian.
def strip_file(name, w, h, compression, data):
    entries = [(256, 4, w), (257, 4, h), (258, 3, 8), (259, 3, compression), (262, 3, 1),
               (273, 4, 8), (278, 4, h), (279, 4, len(data))]
    out = b'II*\0' + struct.pack('<I', 8 + len(data) + len(data) % 2) + data + b'\0' * (len(data) % 2)
    out += struct.pack('<H', len(entries))
    for tag, typ, value in entries:
        out += struct.pack('<HHI', tag, typ, 1) + (struct.pack('<HH', value, 0) if typ == 3 else struct.pack('<I', value))
    open(name + '.tif', 'wb').write(out + b'\0\0\0\0')
def codes(values):
    bits = ''.join(format(v, '09b') for v in values)
    bits += '0' * (-len(bits) % 8)
    return bytes(int(bits[k:k + 8], 2) for k in range(0, len(bits), 8))
strip_file('pasttable', 20, 20, 5, codes([256, 65, 66, 400, 257]))
strip_file('neverends', 20, 20, 5, codes([256] + [65] * 30))
strip_file('bomb', 65535, 65535, 8, zlib.compress(b'\0' * 3000000, 9))
# 32 x 32 grey in four uncompressed tiles of 16 x 16, the directory first and the file cut in
# the third tile.
entries = [(256, 32), (257, 32), (258, 8), (259, 1), (262, 1), (322, 16), (323, 16)]
ifd = struct.pack('<H', len(entries) + 2)
for tag, value in entries:
    ifd += struct.pack('<HHII', tag, 4, 1, value)
arrays = 8 + len(ifd) + 24 + 4
data = arrays + 32
ifd += struct.pack('<HHII', 324, 4, 4, arrays) + struct.pack('<HHII', 325, 4, 4, arrays + 16) + b'\0\0\0\0'
offsets = struct.pack('<4I', *[data + 256 * k for k in range(4)]) + struct.pack('<4I', *[256] * 4)
open('cuttiles.tif', 'wb').write(b'II*\0' + struct.pack('<I', 8) + ifd + offsets + bytes(range(256)) * 2 + bytes(100))
)PY";

class TiffVariantsBatch : public e2e::ProgramTest {
 protected:
  // A batch run of `program` on the image, in the test's folder; the exit status.
  int batch(const std::string& program, const std::string& image) {
    std::ofstream(dir / "run.pro") << program;
    const std::string command = "cd '" + dir.string() + "' && " + VM_EXE + " --home=" + home.string() +
                                " --batch=run.pro " + image + " > out.txt 2>&1";
    const int raw = std::system(command.c_str());
    std::ifstream in(dir / "out.txt");
    output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  bool sh(const std::string& command) const {
    return std::system(("cd '" + dir.string() + "' && " + command + " >> tools.log 2>&1").c_str()) == 0;
  }
  std::string output;
};

TEST_F(TiffVariantsBatch, PeerFilesLoadWithTheirPixelsAndDamagedOnesAreRefused) {
  if (!sh("command -v tiffcp") || !sh("/usr/bin/python3 -c 'import numpy, PIL'"))
    GTEST_SKIP() << "tiffcp, Pillow or numpy is not available";
  std::ofstream(dir / "corpus.py") << kCorpus;
  ASSERT_TRUE(sh("/usr/bin/python3 corpus.py"));
  // The strip of noise is one LZW strip far above 32 KB.
  ASSERT_GT(fs::file_size(dir / "bigstrip.tif"), 150000u);

  std::ifstream list(dir / "good.txt");
  std::string name, format;
  int cases = 0;
  while (list >> name >> format) {
    SCOPED_TRACE(name);
    ++cases;
    const std::string saved = "out_" + name + "." + format;
    ASSERT_EQ(batch("copy\n Save " + saved + "\n", name + ".tif"), 0) << output;
    // What Pillow reads from the saved file is what it read from the original.
    ASSERT_TRUE(sh("/usr/bin/python3 -c \"import sys, numpy as np; from PIL import Image; "
                   "a = np.array(Image.open(sys.argv[1])).astype(np.uint8).tobytes(); "
                   "sys.exit(a != open(sys.argv[2], 'rb').read())\" " + saved + " " + name + ".raw"))
        << "the pixels differ";
  }
  EXPECT_EQ(cases, 10);

  struct Bad {
    const char* file;
    const char* message;
  } bad[] = {
      {"pasttable.tif", "Bad image file format"},  // an LZW code past the table
      {"neverends.tif", "Bad image file format"},  // LZW codes without End that run out
      {"bomb.tif", "Bad image file format"},       // 3 KB of Deflate declaring 65535 x 65535
      {"cuttiles.tif", "File read error"},         // tiles past the end of the file
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.file);
    EXPECT_EQ(batch("copy\n Save never.tif\n", b.file), 1) << output;
    EXPECT_NE(output.find(std::string("Error loading image")), std::string::npos) << output;
    EXPECT_NE(output.find(b.message), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir / "never.tif"));
  }
}

}  // namespace
