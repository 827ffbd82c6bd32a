// Bounds-checked byte source over a DOS file, shared by every reader: short reads go through a
// small conventional-memory buffer, long ones (a row, a strip) straight into their destination,
// and a read past the end is a failure, never a read past a buffer.
#pragma once
#include <cstdint>

class FileSource {
 public:
  FileSource() = default;
  ~FileSource();
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Opens the file by DOS or host path. False when it cannot be opened (a directory counts
  // as not found), or when no buffer can be had (errorCode set: 3 or 4).
  bool open(const char* path);
  void close();
  bool isOpen() const { return handle_ >= 0; }

  uint32_t size() const { return size_; }
  uint32_t tell() const { return position_; }
  bool seek(uint32_t position);  // false beyond the end
  bool atEnd() const { return position_ >= size_; }
  // Set once a read failed or ran past the end; stays set until the next seek.
  bool failed() const { return failed_; }

  // Reads exactly n bytes; false (and failed()) when fewer remain or the disk fails.
  bool read(void* destination, uint32_t n);
  int byte();  // next byte, or -1 (and failed()) at the end
  bool skip(uint32_t n);
  // Little- and big-endian words.
  bool u16le(uint16_t& v);
  bool u32le(uint32_t& v);
  bool u16be(uint16_t& v);
  bool u32be(uint32_t& v);

 private:
  bool fill();
  int handle_ = -1;
  uint32_t size_ = 0;
  uint32_t position_ = 0;
  uint8_t* buffer_ = nullptr;  // conventional memory
  uint32_t bufferStart_ = 0;   // file offset of buffer_[0]
  uint32_t bufferLength_ = 0;
  bool failed_ = false;
};
