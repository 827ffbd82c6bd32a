// The PNG encoder: chunks with CRC-32, a zlib stream of one fixed-Huffman deflate block fed by a
// greedy LZ77 match finder (one hash head per 3-byte string; runs of one pixel are found at once).
#include "platform/png_writer.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

namespace pc {

namespace {

const std::array<uint32_t, 256>& crcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void bits(uint32_t value, int count) {  // least significant bit first
    acc_ |= uint64_t(value) << n_;
    n_ += count;
    while (n_ >= 8) {
      out_.push_back(uint8_t(acc_));
      acc_ >>= 8;
      n_ -= 8;
    }
  }
  // A Huffman code goes out most significant bit first.
  void code(uint32_t code, int length) {
    uint32_t r = 0;
    for (int i = 0; i < length; ++i) r |= ((code >> i) & 1) << (length - 1 - i);
    bits(r, length);
  }
  void flush() {
    if (n_) out_.push_back(uint8_t(acc_));
    acc_ = 0;
    n_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  int n_ = 0;
};

void literal(BitWriter& w, unsigned v) {  // fixed literal/length codes
  if (v < 144) w.code(0x30 + v, 8);
  else if (v < 256) w.code(0x190 + (v - 144), 9);
  else if (v < 280) w.code(v - 256, 7);
  else w.code(0xC0 + (v - 280), 8);
}

const uint16_t kLengthBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
                                 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void match(BitWriter& w, unsigned length, unsigned distance) {
  int l = 28;
  while (kLengthBase[l] > length) --l;
  literal(w, 257 + l);
  w.bits(length - kLengthBase[l], kLengthExtra[l]);
  int d = 29;
  while (kDistBase[d] > distance) --d;
  w.code(d, 5);
  w.bits(distance - kDistBase[d], kDistExtra[d]);
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put32(out, uint32_t(data.size()));
  std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(out.data() + start, out.size() - start));
}

}  // namespace

uint32_t crc32(const uint8_t* data, std::size_t n, uint32_t crc) {
  const auto& t = crcTable();
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) crc = t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t adler32(const uint8_t* data, std::size_t n, uint32_t adler) {
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (n) {
    std::size_t block = n < 5552 ? n : 5552;  // the most bytes before the sums can overflow
    n -= block;
    while (block--) {
      a += *data++;
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return b << 16 | a;
}

std::vector<uint8_t> zlibCompress(const uint8_t* data, std::size_t n) {
  constexpr std::size_t kWindow = 32768, kMaxLength = 258, kHashSize = 1 << 15;
  std::vector<uint8_t> out = {0x78, 0x01};
  BitWriter w(out);
  w.bits(1, 1);  // final block
  w.bits(1, 2);  // fixed Huffman codes
  std::vector<int64_t> head(kHashSize, -1);
  auto hash = [&](std::size_t i) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    return (v * 2654435761u) >> 17;
  };
  auto extend = [&](std::size_t at, std::size_t from) {
    std::size_t limit = std::min(kMaxLength, n - at), l = 0;
    while (l < limit && data[from + l] == data[at + l]) ++l;
    return l;
  };
  std::size_t i = 0;
  while (i < n) {
    std::size_t bestLength = 0, bestDistance = 0;
    if (i + 3 <= n) {
      uint32_t h = hash(i);
      int64_t candidate = head[h];
      head[h] = int64_t(i);
      for (std::size_t d : {std::size_t(3), std::size_t(1)}) {  // a run of one pixel or one byte
        if (i >= d) {
          std::size_t l = extend(i, i - d);
          if (l > bestLength) bestLength = l, bestDistance = d;
        }
      }
      if (candidate >= 0 && i - std::size_t(candidate) <= kWindow) {
        std::size_t l = extend(i, std::size_t(candidate));
        if (l > bestLength) bestLength = l, bestDistance = i - std::size_t(candidate);
      }
    }
    if (bestLength >= 3) {
      match(w, unsigned(bestLength), unsigned(bestDistance));
      // Keep the hash heads of the matched bytes roughly current (every fourth is enough).
      for (std::size_t k = i + 1; k + 3 <= n && k < i + bestLength; k += 4) head[hash(k)] = int64_t(k);
      i += bestLength;
    } else {
      literal(w, data[i]);
      ++i;
    }
  }
  literal(w, 256);
  w.flush();
  put32(out, adler32(data, n));
  return out;
}

std::vector<uint8_t> encodePng(int width, int height, const uint8_t* rgb, std::size_t stride) {
  std::vector<uint8_t> raw;
  raw.reserve((std::size_t(width) * 3 + 1) * height);
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter type None
    const uint8_t* row = rgb + std::size_t(y) * stride;
    raw.insert(raw.end(), row, row + std::size_t(width) * 3);
  }
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  put32(ihdr, uint32_t(width));
  put32(ihdr, uint32_t(height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, filter set 0, no interlace
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", zlibCompress(raw.data(), raw.size()));
  chunk(png, "IEND", {});
  return png;
}

bool writePng(const std::string& hostPath, int width, int height, const uint8_t* rgb, std::size_t stride) {
  if (width <= 0 || height <= 0 || !rgb || stride < std::size_t(width) * 3) return false;
  std::vector<uint8_t> png = encodePng(width, height, rgb, stride);
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  out.close();
  if (!out.fail()) return true;
  std::error_code ec;  // a full disk leaves no half file behind (devices are left alone)
  if (std::filesystem::is_regular_file(hostPath, ec)) std::filesystem::remove(hostPath, ec);
  return false;
}

}  // namespace pc
