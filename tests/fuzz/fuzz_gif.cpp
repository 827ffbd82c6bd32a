// libFuzzer harness of the GIF reader.
#include "formats/gif_reader.h"
#include "tests/fuzz/fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vmfuzz::readOneInput(data, size, ".gif", readGif);
}
