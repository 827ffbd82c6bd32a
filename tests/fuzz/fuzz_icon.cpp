// libFuzzer harness of the icon reader.
#include "formats/icon_file.h"
#include "tests/fuzz/fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vmfuzz::readOneInput(data, size, ".ico", readIcon);
}
