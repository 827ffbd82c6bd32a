// libFuzzer harness of the BMP reader.
#include "formats/bmp_file.h"
#include "tests/fuzz/fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vmfuzz::readOneInput(data, size, ".bmp", readBmp);
}
