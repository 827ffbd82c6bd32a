// bench_read_image: loads one ".jpg" or ".tif" file through the program's own reader on a headless
// machine, walks every row of the result and exits, so that its process time and peak memory can
// be set beside the peer tools' (bench/readers_vs_peers.sh).
// Usage: read_image FILE   (prints width, height, type and a checksum of the pixels)
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "formats/jfif_reader.h"
#include "formats/tiff_reader.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/backing_storage.h"
#include "store/error_code.h"
#include "store/image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool endsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.jpg|FILE.tif\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1];
  const bool jpeg = endsWith(file, ".jpg") || endsWith(file, ".jpeg");
  if (!jpeg && !endsWith(file, ".tif") && !endsWith(file, ".tiff")) {
    std::fprintf(stderr, "%s: neither .jpg nor .tif\n", file.c_str());
    return 2;
  }

  pc::HostOptions options;
  options.headless = true;
  std::error_code ec;
  const std::filesystem::path tmp =
      std::filesystem::temp_directory_path() / ("vmbench-read-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(tmp, ec);
  // The temporary folder is drive D:'s root, as in the fuzz harnesses: a path on it resolves
  // without listing the host's folders on the way (a shared /tmp can hold hundreds of entries,
  // and giving each its short name would cost more than a third of the decode).
  options.drives['D'] = tmp.string();
  int status = 0;
  {
    pc::MachineScope scope(options);
    scope.get().dos().setEnv("TMP", "D:\\");
    if (!startBackingStorage("VMBENCH")) {
      std::fprintf(stderr, "no backing storage\n");
      status = 1;
    } else {
      Image* image = jpeg ? readJfif(file.c_str()) : readTiff(file.c_str());
      if (image == nullptr) {
        std::fprintf(stderr, "%s: not read, errorCode %d\n", file.c_str(), int(errorCode));
        status = 1;
      } else {
        uint64_t sum = 0;
        for (int r = 0; r < image->height && status == 0; ++r) {
          const uint8_t* row = rowPointer(image, r);
          if (row == nullptr) {
            std::fprintf(stderr, "row %d not available\n", r);
            status = 1;
            break;
          }
          // A sum of 8-byte words (the rest bytewise), two at a time where SSE2 is there: the
          // walk should cost next to nothing beside the read, at any optimisation level.
          uint32_t i = 0;
#if defined(__SSE2__)
          __m128i pair = _mm_setzero_si128();
          for (; i + 16 <= image->rowBytes; i += 16)
            pair = _mm_add_epi64(pair, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
          uint64_t lanes[2];
          std::memcpy(lanes, &pair, sizeof lanes);
          sum += lanes[0] + lanes[1];
#endif
          for (; i + 8 <= image->rowBytes; i += 8) {
            uint64_t word;
            std::memcpy(&word, row + i, 8);
            sum += word;
          }
          for (; i < image->rowBytes; ++i) sum += row[i];
        }
        std::printf("%s: %d x %d type %d checksum %016llx\n", file.c_str(), image->width,
                    image->height, int(image->type), static_cast<unsigned long long>(sum));
        destroyImage(image);
      }
      stopBackingStorage();
    }
  }
  std::filesystem::remove_all(tmp, ec);
  return status;
}
