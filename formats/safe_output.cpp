// The writers' temporary output file and its replacement of the target. The host puts the new
// file in the old one's place in a single rename, so there is no moment without a picture under
// the target's name, and no spare name under which the old one could be left.
#include "formats/safe_output.h"

#include "platform/dos_files.h"
#include "platform/host_replace.h"
#include "platform/machine.h"

bool SafeOutput::create(const char* path) {
  abandon();
  errorCode = ErrFileWrite;
  if (path == nullptr || *path == '\0') return false;
  pc::DosServices& dos = pc::machine().dos();
  uint8_t attrib = 0;
  if (dos.attributes(path, attrib) && (attrib & (pc::AttrDirectory | pc::AttrVolume | pc::AttrReadOnly)) != 0)
    return false;
  // The host file itself, found before anything moves: an alias or a link must not be
  // replaced by a file of its own name.
  target_ = pc::replacementTarget(dos, path);
  if (target_.empty()) return false;
  handle_ = pc::createReplacement(dos, target_, temporary_);
  if (handle_ < 0) return false;
  errorCode = ErrUnspecified;
  return true;
}

bool SafeOutput::write(const void* data, uint32_t n) {
  if (handle_ < 0) {
    errorCode = ErrFileWrite;
    return false;
  }
  if (n == 0) return true;
  const int32_t done = pc::machine().dos().write(handle_, data, n);
  if (done < 0) {
    errorCode = ErrFileWrite;
    return false;
  }
  if (uint32_t(done) != n) {
    errorCode = shortWriteCode_;
    return false;
  }
  return true;
}

bool SafeOutput::commit() {
  if (handle_ < 0) {
    errorCode = ErrFileWrite;
    return false;
  }
  pc::DosServices& dos = pc::machine().dos();
  const bool closed = dos.close(handle_);
  handle_ = -1;
  if (!closed || !pc::commitReplacement(dos, temporary_, target_)) {
    abandon();
    errorCode = ErrFileWrite;
    return false;
  }
  temporary_.clear();
  return true;
}

void SafeOutput::abandon() {
  if (!pc::hasMachine()) return;
  pc::DosServices& dos = pc::machine().dos();
  if (handle_ >= 0) dos.close(handle_);
  handle_ = -1;
  if (!temporary_.empty()) dos.remove(temporary_);
  temporary_.clear();
}

int SafeOutput::finish(bool ok, bool aborted) {
  if (aborted) {
    abandon();
    errorCode = ErrAborted;
    return 1;
  }
  if (!ok || !commit()) {
    abandon();
    return 0;
  }
  return 1;
}
