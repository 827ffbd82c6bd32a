// libFuzzer harness of the thumbnail reader.
#include "formats/thumbnail_reader.h"
#include "tests/fuzz/fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vmfuzz::readOneInput(data, size, ".thm", readThumbnail);
}
