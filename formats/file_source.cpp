// The bounds-checked byte source of the readers: a 4 KB conventional-memory window over a DOS
// file, which reads of a window's length or more bypass. Every read is checked against the file size taken at open, so a damaged file can only
// make a read fail, never reach outside the window.
#include "formats/file_source.h"

#include <cstring>
#include <string>

#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/conventional.h"
#include "store/error_code.h"

namespace {
constexpr uint32_t kWindowBytes = 4096;
}

FileSource::~FileSource() { close(); }

bool FileSource::open(const char* path) {
  close();
  if (path == nullptr || *path == '\0') {
    errorCode = ErrFileNotFound;
    return false;
  }
  pc::DosServices& dos = pc::machine().dos();
  const std::string name(path);
  // DOS opens no directory: one is not an image file that exists.
  const int handle = dos.open(name, pc::OpenRead);
  if (handle < 0) {
    errorCode = ErrFileNotFound;
    return false;
  }
  const int64_t end = dos.seek(handle, 0, pc::SeekEnd);
  if (end < 0 || dos.seek(handle, 0, pc::SeekSet) != 0) {
    dos.close(handle);
    errorCode = ErrFileNotFound;
    return false;
  }
  buffer_ = static_cast<uint8_t*>(farAlloc(kWindowBytes, 1));
  if (buffer_ == nullptr) {
    dos.close(handle);
    errorCode = ErrNoMemoryForImage;
    return false;
  }
  handle_ = handle;
  // Offsets in the formats are 32-bit; a larger file is read as far as they reach.
  size_ = end > int64_t(0xFFFFFFFFu) ? 0xFFFFFFFFu : uint32_t(end);
  position_ = 0;
  bufferStart_ = 0;
  bufferLength_ = 0;
  failed_ = false;
  return true;
}

void FileSource::close() {
  if (handle_ >= 0 && pc::hasMachine()) pc::machine().dos().close(handle_);
  handle_ = -1;
  if (buffer_ != nullptr && pc::hasMachine()) farFree(buffer_);
  buffer_ = nullptr;
  size_ = position_ = bufferStart_ = bufferLength_ = 0;
  failed_ = false;
}

bool FileSource::seek(uint32_t position) {
  failed_ = false;
  if (handle_ < 0 || position > size_) {
    failed_ = true;
    return false;
  }
  position_ = position;
  return true;
}

// Refills the window so that it starts at the current position: one read at that offset.
bool FileSource::fill() {
  if (handle_ < 0 || position_ >= size_) return false;
  uint32_t want = size_ - position_;
  if (want > kWindowBytes) want = kWindowBytes;
  const int32_t got = pc::machine().dos().readAt(handle_, position_, buffer_, want);
  if (got <= 0) {
    bufferLength_ = 0;
    return false;
  }
  bufferStart_ = position_;
  bufferLength_ = uint32_t(got);
  return true;
}

bool FileSource::read(void* destination, uint32_t n) {
  if (handle_ < 0 || n > size_ - position_) {
    failed_ = true;
    return false;
  }
  auto* out = static_cast<uint8_t*>(destination);
  while (n > 0) {
    const bool inWindow = position_ >= bufferStart_ && position_ < bufferStart_ + bufferLength_;
    if (!inWindow && n >= kWindowBytes) {
      // A read as long as the window goes straight to its destination in one call (an image
      // row or strip), and leaves the window as it was.
      if (pc::machine().dos().readAt(handle_, position_, out, n) != int32_t(n)) {
        failed_ = true;
        return false;
      }
      position_ += n;
      return true;
    }
    if (!inWindow && !fill()) {
      failed_ = true;
      return false;
    }
    const uint32_t at = position_ - bufferStart_;
    uint32_t take = bufferLength_ - at;
    if (take > n) take = n;
    std::memcpy(out, buffer_ + at, take);
    out += take;
    position_ += take;
    n -= take;
  }
  return true;
}

int FileSource::byte() {
  uint8_t b = 0;
  return read(&b, 1) ? b : -1;
}

bool FileSource::skip(uint32_t n) {
  if (handle_ < 0 || n > size_ - position_) {
    failed_ = true;
    return false;
  }
  position_ += n;
  return true;
}

bool FileSource::u16le(uint16_t& v) {
  uint8_t b[2];
  if (!read(b, 2)) return false;
  v = uint16_t(b[0] | b[1] << 8);
  return true;
}

bool FileSource::u32le(uint32_t& v) {
  uint8_t b[4];
  if (!read(b, 4)) return false;
  v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool FileSource::u16be(uint16_t& v) {
  uint8_t b[2];
  if (!read(b, 2)) return false;
  v = uint16_t(b[0] << 8 | b[1]);
  return true;
}

bool FileSource::u32be(uint32_t& v) {
  uint8_t b[4];
  if (!read(b, 4)) return false;
  v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
  return true;
}
