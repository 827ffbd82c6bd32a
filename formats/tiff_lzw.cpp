// TIFF LZW decoding, a code at a time into a caller's rows.
#include "formats/tiff_lzw.h"

#include <cstring>

#include "formats/file_source.h"
#include "store/conventional.h"

namespace {
constexpr uint32_t kPiece = 8192;  // bytes of a strip read from the file at a time
constexpr uint32_t kClear = 256, kEnd = 257, kFirstFree = 258;
constexpr uint32_t kMaxWidth = 12;
}  // namespace

StripInput::~StripInput() { farFree(buffer_); }

bool StripInput::allocate() {
  if (buffer_ == nullptr) buffer_ = static_cast<uint8_t*>(farAlloc(kPiece, 1));
  return buffer_ != nullptr;
}

bool StripInput::begin(FileSource& file, uint32_t offset, uint32_t length) {
  file_ = &file;
  left_ = length;
  at_ = filled_ = 0;
  failed_ = false;
  if (!file.seek(offset)) {
    failed_ = true;
    left_ = 0;
    return false;
  }
  return true;
}

bool StripInput::refill() {
  if (left_ == 0 || failed_ || buffer_ == nullptr) return false;
  const uint32_t take = left_ < kPiece ? left_ : kPiece;
  if (!file_->read(buffer_, take)) {
    failed_ = true;
    return false;
  }
  left_ -= take;
  at_ = 0;
  filled_ = take;
  return true;
}

bool StripInput::next(const uint8_t*& data, uint32_t& length) {
  if (at_ == filled_ && !refill()) return false;
  data = buffer_ + at_;
  length = filled_ - at_;
  at_ = filled_;
  return true;
}

TiffLzw::~TiffLzw() {
  farFree(prefix_);
  farFree(suffix_);
  farFree(first_);
  farFree(length_);
  farFree(string_);
}

bool TiffLzw::allocate() {
  if (prefix_ == nullptr) prefix_ = static_cast<uint16_t*>(farAlloc(kTableSize, sizeof(uint16_t)));
  if (suffix_ == nullptr) suffix_ = static_cast<uint8_t*>(farAlloc(kTableSize, 1));
  if (first_ == nullptr) first_ = static_cast<uint8_t*>(farAlloc(kTableSize, 1));
  if (length_ == nullptr) length_ = static_cast<uint16_t*>(farAlloc(kTableSize, sizeof(uint16_t)));
  if (string_ == nullptr) string_ = static_cast<uint8_t*>(farAlloc(kTableSize, 1));
  if (prefix_ == nullptr || suffix_ == nullptr || first_ == nullptr || length_ == nullptr || string_ == nullptr)
    return false;
  for (uint32_t c = 0; c < 256; ++c) {
    prefix_[c] = 0;
    suffix_[c] = first_[c] = uint8_t(c);
    length_[c] = 1;
  }
  return true;
}

void TiffLzw::reset() {
  width_ = 9;
  next_ = kFirstFree;
  previous_ = -1;
}

LzwResult TiffLzw::begin(StripInput& input) {
  if (string_ == nullptr) return LzwNoMemory;
  input_ = &input;
  reset();
  pendingAt_ = pendingEnd_ = 0;
  ended_ = false;
  bits_ = 0;
  bitCount_ = 0;
  // The first two bytes say which flavour this is; they stay in the bit buffer as the first code.
  for (int k = 0; k < 2; ++k) {
    const int b = input.byte();
    if (b < 0) break;
    bits_ = bits_ << 8 | uint32_t(b);
    bitCount_ += 8;
  }
  if (bitCount_ == 16 && (bits_ >> 8) == 0 && (bits_ & 1) != 0) return LzwOldStyle;
  return LzwOk;
}

bool TiffLzw::nextCode(uint32_t& code) {
  while (bitCount_ < width_) {
    const int b = input_->byte();
    if (b < 0) return false;
    bits_ = (bits_ << 8 | uint32_t(b)) & 0xFFFFFF;
    bitCount_ += 8;
  }
  bitCount_ -= width_;
  code = (bits_ >> bitCount_) & ((1u << width_) - 1);
  return true;
}

LzwResult TiffLzw::read(uint8_t* out, uint32_t n) {
  while (n > 0) {
    if (pendingAt_ < pendingEnd_) {
      uint32_t take = pendingEnd_ - pendingAt_;
      if (take > n) take = n;
      std::memcpy(out, string_ + pendingAt_, take);
      out += take;
      n -= take;
      pendingAt_ += take;
      continue;
    }
    uint32_t code = 0;
    // Rows still to fill and no codes left: the strip is cut short.
    if (ended_ || !nextCode(code)) return LzwDamaged;
    if (code == kClear) {
      reset();
      continue;
    }
    if (code == kEnd) {
      ended_ = true;
      continue;
    }
    if (previous_ < 0) {
      if (code > 255) return LzwDamaged;  // after a Clear only a byte can come
    } else if (code > next_ || (code == next_ && next_ >= uint32_t(kTableSize))) {
      return LzwDamaged;  // past the table
    } else if (next_ < uint32_t(kTableSize)) {
      // The new entry is the previous string and the first byte of this one; for the code
      // being defined right now that byte is the previous string's own first.
      const uint32_t p = uint32_t(previous_);
      prefix_[next_] = uint16_t(p);
      first_[next_] = first_[p];
      suffix_[next_] = code == next_ ? first_[p] : first_[code];
      length_[next_] = uint16_t(length_[p] + 1);
      ++next_;
      if (next_ + 1 >= (1u << width_) && width_ < kMaxWidth) ++width_;
    }
    // Spell the string out from its end.
    uint32_t length = length_[code];
    uint32_t c = code;
    for (uint32_t k = length; k-- > 0;) {
      string_[k] = suffix_[c];
      c = prefix_[c];
    }
    pendingAt_ = 0;
    pendingEnd_ = length;
    previous_ = int32_t(code);
  }
  return LzwOk;
}
