// The GIF reader: hand-made files from a small LZW encoder (code growth, the table filling up,
// a string followed by its own first byte, interlace, local tables, several blocks), damaged
// files, Esc, and the files of giflib's gifbuild, Pillow and ImageMagick made during the run.
#include "formats/gif_reader.h"

#include <map>

#include "bmp_fixture.h"
#include "platform/xms.h"
#include "store/progress.h"

namespace {

using namespace tifftest;

// GIF's LZW as an encoder writes it: a clear code first, codes as wide as the decoder will read
// them, and (unless told to keep going) a clear code whenever the table fills up.
Bytes lzw(const Bytes& indexes, int m, bool clearWhenFull = true) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  const int clear = 1 << m, end = clear + 1;
  std::map<std::pair<int, int>, int> strings;
  int next = end + 1;          // the encoder's next entry
  int decoderNext = end + 1;   // the decoder's: it adds its entry one code later
  bool first = true;           // no entry follows the first code after a clear
  auto width = [&] {
    int w = m + 1;
    while (w < 12 && decoderNext >= (1 << w)) ++w;
    return w;
  };
  auto put = [&](int code) {
    acc |= uint32_t(code) << bits;
    bits += width();
    while (bits >= 8) {
      out.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  auto emit = [&](int code) {
    put(code);
    if (!first && decoderNext < 4096) ++decoderNext;
    first = false;
  };
  put(clear);
  int prefix = -1;
  for (uint8_t c : indexes) {
    if (prefix < 0) {
      prefix = c;
      continue;
    }
    auto found = strings.find({prefix, c});
    if (found != strings.end()) {
      prefix = found->second;
      continue;
    }
    emit(prefix);
    if (next < 4096) strings[{prefix, c}] = next++;
    if (next == 4096 && clearWhenFull) {
      put(clear);
      strings.clear();
      next = decoderNext = end + 1;
      first = true;
    }
    prefix = c;
  }
  if (prefix >= 0) emit(prefix);
  put(end);
  if (bits > 0) out.push_back(uint8_t(acc));
  return out;
}

// Data sub-blocks of at most 255 bytes and the terminator.
Bytes subBlocks(const Bytes& data) {
  Bytes out;
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin() + at, data.begin() + at + n);
  }
  out.push_back(0);
  return out;
}

using Table = std::vector<std::array<uint8_t, 3>>;

// The size exponent of a table: entries = 2^(n + 1).
uint8_t sizeBits(size_t entries) {
  uint8_t n = 0;
  while ((2u << n) < entries) ++n;
  return n;
}

void put16(Bytes& b, int v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

struct Block {
  Block(int l, int t, int w, int h, Bytes i, bool inter = false, Table loc = {}, int minimum = 8, bool clear = true)
      : left(l), top(t), width(w), height(h), indexes(std::move(i)), interlaced(inter), local(std::move(loc)),
        m(minimum), clearWhenFull(clear) {}
  int left, top, width, height;
  Bytes indexes;  // rows top to bottom
  bool interlaced;
  Table local;    // none when empty
  int m;          // the minimum code size
  bool clearWhenFull;
};

// The rows of a block in file order: the four interlace passes, or top to bottom.
std::vector<int> fileRows(const Block& b) {
  std::vector<int> rows;
  if (!b.interlaced) {
    for (int r = 0; r < b.height; ++r) rows.push_back(r);
    return rows;
  }
  const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
  for (int p = 0; p < 4; ++p)
    for (int r = start[p]; r < b.height; r += step[p]) rows.push_back(r);
  return rows;
}

Bytes imageBlock(const Block& b) {
  Bytes out = {','};
  put16(out, b.left);
  put16(out, b.top);
  put16(out, b.width);
  put16(out, b.height);
  out.push_back(uint8_t((b.local.empty() ? 0 : 0x80 | sizeBits(b.local.size())) | (b.interlaced ? 0x40 : 0)));
  for (const auto& c : b.local) out.insert(out.end(), c.begin(), c.end());
  out.push_back(uint8_t(b.m));
  Bytes ordered;
  for (int r : fileRows(b)) ordered.insert(ordered.end(), b.indexes.begin() + r * b.width, b.indexes.begin() + (r + 1) * b.width);
  const Bytes data = subBlocks(lzw(ordered, b.m, b.clearWhenFull));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes gifHeader(int width, int height, const Table& global, const char* version = "GIF87a") {
  Bytes out(version, version + 6);
  put16(out, width);
  put16(out, height);
  out.push_back(uint8_t(global.empty() ? 0 : 0x80 | sizeBits(global.size())));
  out.push_back(0);
  out.push_back(0);
  for (const auto& c : global) out.insert(out.end(), c.begin(), c.end());
  return out;
}

Bytes gifFile(int width, int height, const Table& global, const std::vector<Block>& blocks, const Bytes& between = {}) {
  Bytes out = gifHeader(width, height, global);
  for (const Block& b : blocks) {
    out.insert(out.end(), between.begin(), between.end());
    const Bytes block = imageBlock(b);
    out.insert(out.end(), block.begin(), block.end());
  }
  out.push_back(';');
  return out;
}

// The picture the blocks make: black where nothing is drawn, later blocks over earlier ones.
Bytes composite(int width, int height, const Table& global, const std::vector<Block>& blocks) {
  Bytes out(size_t(width) * height * 3, 0);
  for (const Block& b : blocks) {
    const Table& t = b.local.empty() ? global : b.local;
    for (int y = 0; y < b.height; ++y)
      for (int x = 0; x < b.width; ++x) {
        const uint8_t i = b.indexes[y * b.width + x];
        const std::array<uint8_t, 3> c = i < t.size() ? t[i] : std::array<uint8_t, 3>{0, 0, 0};
        std::copy(c.begin(), c.end(), out.begin() + ((b.top + y) * width + b.left + x) * 3);
      }
  }
  return out;
}

Table randomTable(size_t n, uint32_t seed) {
  Table t(n);
  for (size_t i = 0; i < n; ++i) t[i] = {uint8_t(seed * 7 + i * 31), uint8_t(i * 57 + seed), uint8_t(255 - i * 13)};
  return t;
}

Bytes noise(int n, int range, uint32_t seed) {
  Bytes out(n);
  uint32_t s = seed * 2654435761u + 1;
  for (int i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    out[i] = uint8_t((s >> 16) % range);
  }
  return out;
}

class GifTest : public MachineFixture {
 protected:
  Bytes load(const Bytes& file, int& width, int& height) {
    writeFile(dir_ / "t.gif", file);
    errorCode = 0;
    Image* image = readGif(path("t.gif").c_str());
    if (image == nullptr) return {};
    EXPECT_EQ(image->type, Colour);
    width = image->width;
    height = image->height;
    const Bytes out = pixelsOf(image);
    destroyImage(image);
    return out;
  }
};

TEST_F(GifTest, BlocksDecodeIntoTheirRectangles) {
  const Table global = randomTable(256, 1), small = randomTable(4, 2), local = randomTable(16, 3);
  Bytes runs(40 * 7, 3);  // long runs: codes equal to the next free entry, again and again
  for (int i = 100; i < 130; ++i) runs[i] = 1;
  struct Case {
    const char* what;
    int width, height;
    Table global;
    std::vector<Block> blocks;
    Bytes between = {};
  } cases[] = {
      {"one block over the screen, 2-bit codes", 5, 3, small, {{0, 0, 5, 3, noise(15, 4, 1), false, {}, 2}}},
      {"runs: strings followed by their own first byte", 40, 7, small, {{0, 0, 40, 7, runs, false, {}, 2}}},
      {"noise of 256 colours: codes grow to 12 bits, a clear whenever the table fills", 300, 90, global,
       {{0, 0, 300, 90, noise(300 * 90, 256, 2)}}},
      {"the table fills and no clear follows: 12-bit codes without new entries", 300, 90, global,
       {{0, 0, 300, 90, noise(300 * 90, 256, 3), false, {}, 8, false}}},
      {"interlaced, 13 rows: all four passes", 6, 13, local, {{0, 0, 6, 13, noise(6 * 13, 16, 4), true, {}, 4}}},
      {"interlaced block two rows high: passes 2 and 3 have no row", 4, 2, local, {{0, 0, 4, 2, noise(8, 16, 5), true, {}, 4}}},
      {"a local table in force over the global one, and a block inside the screen", 9, 8, global,
       {{2, 3, 5, 4, noise(20, 16, 6), false, local, 4}}},
      {"two blocks: the second over the first", 8, 6, global,
       {{0, 0, 8, 6, noise(48, 256, 7)}, {3, 1, 4, 5, noise(20, 16, 8), true, local, 4}}},
      {"extensions and zero bytes between the blocks are skipped", 3, 2, small,
       {{0, 0, 3, 2, noise(6, 4, 9), false, {}, 2}}, {0, '!', 0xF9, 4, 1, 2, 3, 4, 0, 0, '!', 0xFE, 2, 'h', 'i', 0}},
      {"an index past a short table reads black", 4, 1, small, {{0, 0, 4, 1, {0, 7, 3, 200}, false, {}, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int width = 0, height = 0;
    const Bytes got = load(gifFile(c.width, c.height, c.global, c.blocks, c.between), width, height);
    ASSERT_FALSE(got.empty()) << "errorCode " << errorCode;
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_TRUE(got == composite(c.width, c.height, c.global, c.blocks));
  }
}

TEST_F(GifTest, DamagedAndUnsupportedFilesGiveTheirCodes) {
  const Table small = randomTable(4, 1);
  const Bytes good = gifFile(4, 2, small, {{0, 0, 4, 2, noise(8, 4, 1), false, {}, 2}});
  const size_t blockAt = 13 + 12;  // header, screen, 4 colours
  auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + n); };
  auto with = [&](size_t at, Bytes v) {
    Bytes b = good;
    for (size_t k = 0; k < v.size(); ++k) b.at(at + k) = v[k];
    return b;
  };
  // After a clear the decoder has no previous code: code 6 (the next free entry) is bad then.
  Bytes kwkFirst = gifHeader(2, 1, small);
  kwkFirst.insert(kwkFirst.end(), {',', 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x34, 0x00, 0, ';'});
  Bytes tooLarge = kwkFirst;  // the first code 7, past the next free entry
  tooLarge[kwkFirst.size() - 5] = 0x3C;
  struct Case { const char* what; Bytes file; int code; } cases[] = {
      {"another version of GIF", with(0, {'G', 'I', 'F', '8', '8', 'a'}), ErrSubFormat},
      {"not a GIF", with(0, {'B', 'M'}), ErrUnsupportedType},
      {"signature cut short", cut(4), ErrBadFormat},
      {"screen descriptor cut short", cut(10), ErrBadFormat},
      {"global table cut short", cut(20), ErrBadFormat},
      {"no colour table at all", with(10, {0x00}), ErrBadFormat},
      {"block reaches past the screen's right edge", with(blockAt + 1, {1}), ErrBadFormat},
      {"block reaches past the screen's bottom", with(blockAt + 7, {3}), ErrBadFormat},
      {"minimum code size 12", with(blockAt + 10, {12}), ErrBadFormat},
      {"a bad separator byte", with(blockAt, {'x'}), ErrBadFormat},
      {"no trailer", cut(good.size() - 1), ErrBadFormat},
      {"data sub-block cut short", cut(blockAt + 13), ErrBadFormat},
      {"extension cut short", [&] { Bytes b = cut(blockAt); b.insert(b.end(), {'!', 1, 5, 1}); return b; }(), ErrBadFormat},
      {"code equal to the next free entry with no previous code", kwkFirst, ErrBadFormat},
      {"code past the next free entry", tooLarge, ErrBadFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int width = 0, height = 0;
    EXPECT_TRUE(load(c.file, width, height).empty());
    EXPECT_EQ(errorCode, c.code);
  }
  errorCode = 0;
  EXPECT_EQ(readGif(path("missing.gif").c_str()), nullptr);
  EXPECT_EQ(errorCode, ErrFileNotFound);
  EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u);
}

int rowsBeforeAbort = 0;
bool abortLater(int32_t) { return --rowsBeforeAbort < 0; }

TEST_F(GifTest, EscStopsTheReadWithoutAnImage) {
  const Table small = randomTable(4, 1);
  writeFile(dir_ / "a.gif", gifFile(16, 20, small, {{0, 0, 16, 20, noise(320, 4, 1), true, {}, 2}}));
  const ProgressHooks previous = installProgressHooks(ProgressHooks{nullptr, abortLater, nullptr, nullptr});
  rowsBeforeAbort = 7;
  errorCode = 0;
  EXPECT_EQ(readGif(path("a.gif").c_str()), nullptr);
  EXPECT_EQ(errorCode, ErrAborted);
  EXPECT_EQ(rowsBeforeAbort, -1);
  installProgressHooks(previous);
  EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u);
}

int32_t rowsFilled = 0;
bool countFilled(int32_t steps) {
  rowsFilled += steps;
  return false;
}

// A 19-byte file declaring a screen of 21333 x 65535 (4 GB of rows) and holding no image block:
// it is refused before an image is made or a row filled, with its trailer or without. It once
// filled the whole screen first; it runs under a time limit of the test runner
// (tests/time_limits.cmake).
TEST_F(GifTest, HugeScreenWithoutAnImageBlockFillsNothing) {
  Bytes bare = gifHeader(21333, 65535, {});
  bare.insert(bare.end(), {'!', 0xFE, 2, 'h', 'i', 0});  // a comment
  ASSERT_EQ(bare.size(), 19u);
  Bytes withTrailer = bare;
  withTrailer.push_back(';');
  const ProgressHooks previous = installProgressHooks(ProgressHooks{nullptr, countFilled, nullptr, nullptr});
  for (const Bytes& file : {bare, withTrailer}) {
    SCOPED_TRACE(file.size());
    rowsFilled = 0;
    int width = 0, height = 0;
    EXPECT_TRUE(load(file, width, height).empty());
    EXPECT_EQ(errorCode, ErrBadFormat);
    EXPECT_EQ(rowsFilled, 0);
    EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u);
    for (int slot = 0; slot < kTempFileSlots; ++slot) EXPECT_EQ(TempFileTable[slot], 0);
  }
  installProgressHooks(previous);
}

class GifPeerTest : public GifTest {
 protected:
  void SetUp() override {
    GifTest::SetUp();
    if (!simpletest::havePillow(dir_)) GTEST_SKIP() << "Pillow with numpy is not available";
  }
  // NAME.gif against NAME.raw.
  void expectSame(const std::string& name) {
    SCOPED_TRACE(name);
    errorCode = 0;
    Image* image = readGif(path(name + ".gif").c_str());
    ASSERT_NE(image, nullptr) << "errorCode " << errorCode;
    const Bytes expected = readFile(dir_ / (name + ".raw"));
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(pixelsOf(image) == expected);
    destroyImage(image);
  }
};

TEST_F(GifPeerTest, PillowAndImageMagickFilesLoad) {
  ASSERT_TRUE(runPython(dir_, R"PY(
import numpy as np
from PIL import Image
rng = np.random.default_rng(8)
rgb = rng.integers(0, 256, (37, 45, 3), dtype=np.uint8)
q = Image.fromarray(rgb).quantize(200)
q.save('pillow_interlaced.gif')   # Pillow interlaces by default
q.save('pillow_plain.gif', interlace=False)
for name in ('pillow_interlaced', 'pillow_plain', 'magick'):
    open(name + '.raw', 'wb').write(np.array(q.convert('RGB')).tobytes())
q.convert('RGB').save('src.png')
second = Image.fromarray(rgb[::-1].copy()).quantize(40)
q.save('pillow_frames.gif', save_all=True, append_images=[second], interlace=False)
im = Image.open('pillow_frames.gif'); im.seek(1)
open('pillow_frames.raw', 'wb').write(np.array(im.convert('RGB')).tobytes())
)PY"));
  for (const char* name : {"pillow_interlaced", "pillow_plain", "pillow_frames"}) expectSame(name);
  if (!haveTool("convert")) return;
  ASSERT_TRUE(runShell(dir_, "convert src.png GIF87:magick.gif"));
  expectSame("magick");
}

TEST_F(GifPeerTest, GifbuildFilesLoad) {
  if (!haveTool("gifbuild")) GTEST_SKIP() << "giflib's gifbuild is not available";
  // A description with a full screen block and an interlaced block with its own colour table;
  // the expected picture is the second block drawn over the first.
  ASSERT_TRUE(runPython(dir_, R"PY(
import numpy as np
rng = np.random.default_rng(6)
W, H = 23, 17
g = rng.integers(0, 256, (16, 3)); loc = rng.integers(0, 256, (8, 3))
a = rng.integers(0, 16, (H, W)); b = rng.integers(0, 8, (9, 11))
rows = lambda m: ["".join("%02x" % v for v in r) for r in m]
table = lambda t: ["\trgb %d %d %d" % tuple(c) for c in t] + ["end"]
lines = ["screen width %d" % W, "screen height %d" % H, "screen colors 16", "screen background 0", "screen map"]
lines += table(g) + ["image", "image left 0", "image top 0", "image bits %d by %d hex" % (W, H)] + rows(a)
lines += ["image", "image left 5", "image top 4", "image interlaced", "image map"] + table(loc)
lines += ["image bits 11 by 9 hex"] + rows(b)
open('built.txt', 'w').write("\n".join(lines) + "\n")
out = g[a].astype(np.uint8)
out[4:13, 5:16] = loc[b]
open('built.raw', 'wb').write(out.astype(np.uint8).tobytes())
)PY"));
  ASSERT_TRUE(runShell(dir_, "(gifbuild built.txt > built.gif)"));
  expectSame("built");
}

}  // namespace
