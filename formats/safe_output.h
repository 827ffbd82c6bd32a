// Output file of the image writers that never destroys what was there: the bytes go to a
// temporary file in the target's folder, which replaces the target only once everything was
// written. A writer that fails or is aborted abandons the temporary file; the old file stays.
// The target is the host file itself (through an alias or a symbolic link), and the new file
// keeps the old one's permissions; other hard links of the old file keep the old picture.
#pragma once
#include <cstdint>
#include <string>

#include "store/error_code.h"

class SafeOutput {
 public:
  // shortWriteCode: what a short write (a full disk) leaves in errorCode.
  explicit SafeOutput(int16_t shortWriteCode = ErrFileWrite) : shortWriteCode_(shortWriteCode) {}
  ~SafeOutput() { abandon(); }
  SafeOutput(const SafeOutput&) = delete;
  SafeOutput& operator=(const SafeOutput&) = delete;

  // Creates the temporary file for `path`. False with errorCode 2 when it cannot be made, or
  // when the target is a directory or a read-only file (which a plain create would refuse too).
  bool create(const char* path);
  // Writes all n bytes; false with errorCode set (the short-write code, or 2 on a write error).
  bool write(const void* data, uint32_t n);
  // Closes the temporary file and puts it in the target's place in one step. False with
  // errorCode 2 when that fails, with the old file untouched and the temporary file deleted.
  bool commit();
  // Closes and deletes the temporary file; nothing happens after a commit or without a create.
  void abandon();
  // A row writer's result: commits when every write went through, abandons otherwise. An Esc
  // abort gives 1 with code 27 (nothing saved, nothing to report), a failure 0.
  int finish(bool ok, bool aborted);

 private:
  int16_t shortWriteCode_;
  int handle_ = -1;
  std::string target_;
  std::string temporary_;
};
