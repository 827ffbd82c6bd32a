// libFuzzer harness of the JFIF reader.
#include "formats/jfif_reader.h"
#include "tests/fuzz/fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vmfuzz::readOneInput(data, size, ".jpg", readJfif, true);
}
