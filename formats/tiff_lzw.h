// The TIFF flavour of LZW (codes most significant bit first, Clear 256, End 257, the code width
// growing one code early) over the bytes of one strip or tile, which are read from the file a
// piece at a time so that a strip of any length needs no buffer of its size. Codes are checked
// against the table as it stands: a code past it, or data that ends before the rows are full,
// is damage, never a read outside the table.
#pragma once
#include <cstdint>

class FileSource;

// The bytes of one strip or tile, `length` from `offset`, in pieces of a small buffer.
class StripInput {
 public:
  StripInput() = default;
  ~StripInput();
  StripInput(const StripInput&) = delete;
  StripInput& operator=(const StripInput&) = delete;

  // False when no buffer can be had.
  bool allocate();
  // Starts on a new strip; false when the file cannot be positioned there.
  bool begin(FileSource& file, uint32_t offset, uint32_t length);
  // The next piece of the strip: false at its end or when the file fails (failed() tells which).
  bool next(const uint8_t*& data, uint32_t& length);
  int byte() {
    if (at_ == filled_ && !refill()) return -1;
    return buffer_[at_++];
  }
  bool failed() const { return failed_; }

 private:
  bool refill();
  FileSource* file_ = nullptr;
  uint8_t* buffer_ = nullptr;  // conventional memory
  uint32_t left_ = 0;          // bytes of the strip not yet read from the file
  uint32_t at_ = 0, filled_ = 0;
  bool failed_ = false;
};

enum LzwResult : int { LzwOk = 0, LzwDamaged = 1, LzwNoMemory = 2, LzwOldStyle = 3 };

class TiffLzw {
 public:
  TiffLzw() = default;
  ~TiffLzw();
  TiffLzw(const TiffLzw&) = delete;
  TiffLzw& operator=(const TiffLzw&) = delete;

  // Allocates the table once for a whole read.
  bool allocate();
  // Starts on the strip that `input` has just begun. The old bit-reversed flavour, which starts
  // with the bytes 0 and an odd byte, gives LzwOldStyle.
  LzwResult begin(StripInput& input);
  // Exactly n bytes of the expanded strip; LzwDamaged when a code runs past the table, a code
  // follows a Clear that is no byte, or the codes end (End, or no more data) before n bytes.
  LzwResult read(uint8_t* out, uint32_t n);

 private:
  static constexpr int kTableSize = 4096;
  bool nextCode(uint32_t& code);
  void reset();

  StripInput* input_ = nullptr;
  // One entry per code: the code of the string without its last byte, that byte, the string's
  // first byte and its length.
  uint16_t* prefix_ = nullptr;
  uint8_t* suffix_ = nullptr;
  uint8_t* first_ = nullptr;
  uint16_t* length_ = nullptr;
  uint8_t* string_ = nullptr;  // the last code's string, spelt out
  uint32_t pendingAt_ = 0, pendingEnd_ = 0;
  uint32_t bits_ = 0, bitCount_ = 0;
  uint32_t width_ = 9;
  uint32_t next_ = 258;
  int32_t previous_ = -1;
  bool ended_ = false;
};
