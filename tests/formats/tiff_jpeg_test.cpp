// JPEG strips (compression 6 with the tables in the directory). Each strip is a band coded by
// libjpeg's cjpeg without subsampling and repackaged: its tables go to tags 519-521 (the
// quantisation tables in zigzag order, as in the DQT segment), its entropy-coded segment becomes
// the strip. The expected pixels are djpeg's decoding of the same bands.
#include "formats/tiff_reader.h"

#include "tiff_fixture.h"

namespace {
using tifftest::Bytes;

const char* const kJpegScript = R"PY(
import struct, subprocess
import numpy as np
from PIL import Image
def parse(jpg):
    q, h, comps, i = {}, {}, [], 2
    while True:
        marker, length = jpg[i + 1], struct.unpack('>H', jpg[i + 2:i + 4])[0]
        seg = jpg[i + 4:i + 2 + length]
        if marker == 0xDB:
            k = 0
            while k < len(seg):
                q[seg[k] & 15] = bytes(seg[k + 1:k + 65]); k += 65
        elif marker == 0xC4:
            k = 0
            while k < len(seg):
                cls_id, counts = seg[k], seg[k + 1:k + 17]
                n = sum(counts); h[(cls_id >> 4, cls_id & 15)] = (counts, seg[k + 17:k + 17 + n]); k += 17 + n
        elif marker == 0xC0:
            comps = [(seg[6 + 3 * c], seg[8 + 3 * c]) for c in range(seg[5])]
        elif marker == 0xDA:
            sel = [(seg[2 + 2 * c] >> 4, seg[2 + 2 * c] & 15) for c in range(seg[0])]
            data = jpg[i + 2 + length:]
            return q, h, comps, sel, data[:data.rindex(b'\xff\xd9')]
        i += 2 + length
def tiff(name, width, height, rows, bands, spp):
    body, offsets, counts = b'', [], []
    for b in bands:
        offsets.append(8 + len(body)); counts.append(len(b['data'])); body += b['data']
        if len(body) % 2: body += b'\0'
    q, h, comps, sel = bands[0]['q'], bands[0]['h'], bands[0]['comps'], bands[0]['sel']
    for b in bands: assert (b['q'], b['h']) == (q, h)
    extra, base = b'', 8 + len(body)
    def put(blob):
        nonlocal extra
        at = base + len(extra); extra += blob
        if len(extra) % 2: extra += b'\0'
        return at
    qo = [put(q[comps[c][1]]) for c in range(spp)]
    dco = [put(bytes(h[(0, sel[c][0])][0]) + h[(0, sel[c][0])][1].ljust(17, b'\0')) for c in range(spp)]
    aco = [put(bytes(h[(1, sel[c][1])][0]) + h[(1, sel[c][1])][1].ljust(256, b'\0')) for c in range(spp)]
    def longs(v): return put(b''.join(struct.pack('<I', x) for x in v)) if len(v) > 1 else v[0]
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, 8), (259, 3, 1, 6),
               (262, 3, 1, 6 if spp == 3 else 1), (273, 4, len(offsets), longs(offsets)), (277, 3, 1, spp),
               (278, 4, 1, rows), (279, 4, len(counts), longs(counts)),
               (519, 4, spp, longs(qo)), (520, 4, spp, longs(dco)), (521, 4, spp, longs(aco))]
    ifd = base + len(extra)
    out = b'II*\0' + struct.pack('<I', ifd) + body + extra + struct.pack('<H', len(entries))
    for tag, typ, count, value in entries: out += struct.pack('<HHII', tag, typ, count, value)
    open(name + '.tif', 'wb').write(out + b'\0\0\0\0')
rng = np.random.default_rng(3)
for name, shape, rows in (('jpeg_rgb', (45, 37, 3), 16), ('jpeg_grey', (21, 30), 8), ('jpeg_single', (13, 19, 3), 13)):
    y, x = np.mgrid[0:shape[0], 0:shape[1]]
    base = (x * 5 + y * 3) % 256
    img = np.stack([base, (base * 2 + 40) % 256, 255 - base], -1) if len(shape) == 3 else base
    img = np.clip(img + rng.integers(-8, 9, img.shape), 0, 255).astype(np.uint8)
    bands, expected = [], b''
    for top in range(0, shape[0], rows):
        band = img[top:top + rows]
        src = 'band.ppm' if band.ndim == 3 else 'band.pgm'
        Image.fromarray(band).save(src)
        opts = ['-sample', '1x1,1x1,1x1'] if band.ndim == 3 else ['-grayscale']
        jpg = subprocess.run(['cjpeg', '-quality', '90', '-dct', 'int'] + opts + [src], check=True, capture_output=True).stdout
        q, h, comps, sel, data = parse(jpg)
        bands.append(dict(q=q, h=h, comps=comps, sel=sel, data=data))
        expected += subprocess.run(['djpeg', '-dct', 'int', '-pnm'], input=jpg, check=True, capture_output=True).stdout.split(b'255\n', 1)[1]
    tiff(name, shape[1], shape[0], rows, bands, 3 if len(shape) == 3 else 1)
    open(name + '.raw', 'wb').write(expected)
)PY";

class TiffJpegTest : public tifftest::MachineFixture {};

TEST_F(TiffJpegTest, StripsAgreeWithLibjpeg) {
  if (!tifftest::haveTool("cjpeg") || !tifftest::haveTool("djpeg")) GTEST_SKIP() << "libjpeg tools are not available";
  if (!tifftest::runPython(dir_, kJpegScript)) GTEST_SKIP() << "Pillow with numpy is not available";
  struct Case { const char* name; int type; } cases[] = {
      {"jpeg_rgb", Colour},     // 3 strips of 16, 16 and 13 rows; 37 columns: partial blocks both ways
      {"jpeg_grey", Grey},      // one component, strips of one block row
      {"jpeg_single", Colour},  // a single strip of the whole image
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errorCode = 0;
    Image* image = readTiff(path(std::string(c.name) + ".tif").c_str());
    ASSERT_NE(image, nullptr) << "errorCode " << errorCode;
    EXPECT_EQ(image->type, c.type);
    const Bytes got = tifftest::pixelsOf(image);
    destroyImage(image);
    const Bytes expected = tifftest::readFile(dir_ / (std::string(c.name) + ".raw"));
    ASSERT_EQ(got.size(), expected.size());
    // Integer IDCTs and colour conversions may round apart by a level or two.
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(expected[i])));
    EXPECT_LE(worst, 2);
  }
}

TEST_F(TiffJpegTest, DamagedStripsAndTables) {
  if (!tifftest::haveTool("cjpeg") || !tifftest::haveTool("djpeg")) GTEST_SKIP() << "libjpeg tools are not available";
  if (!tifftest::runPython(dir_, kJpegScript)) GTEST_SKIP() << "Pillow with numpy is not available";
  const Bytes good = tifftest::readFile(dir_ / "jpeg_single.tif");
  ASSERT_GT(good.size(), 200u);
  Bytes garbage = good;  // the strip starts at 8: all-ones bytes decode to no valid code
  std::fill(garbage.begin() + 8, garbage.begin() + 40, uint8_t(0xFF));
  Bytes tablesGone = good;
  // Point the first quantisation table past the end of the file.
  const size_t directory = good[4] | good[5] << 8 | good[6] << 16 | size_t(good[7]) << 24;
  const size_t entries = good[directory] | good[directory + 1] << 8;
  for (size_t e = 0; e < entries; ++e) {
    const size_t at = directory + 2 + 12 * e;
    if ((good[at] | good[at + 1] << 8) == 519) {
      const size_t list = good[at + 8] | good[at + 9] << 8 | good[at + 10] << 16 | size_t(good[at + 11]) << 24;
      tifftest::TiffBuilder::put32(tablesGone, list, 0x00FFFFFF);
    }
  }
  struct Case { const char* what; Bytes file; int code; } cases[] = {
      {"bad entropy data", garbage, ErrJpegData},
      {"a table beyond the end", tablesGone, ErrBadFormat},
  };
  for (const Case& c : cases) {
    tifftest::writeFile(dir_ / "bad.tif", c.file);
    errorCode = 0;
    EXPECT_EQ(readTiff(path("bad.tif").c_str()), nullptr) << c.what;
    EXPECT_EQ(errorCode, c.code) << c.what;
  }
}
}  // namespace
