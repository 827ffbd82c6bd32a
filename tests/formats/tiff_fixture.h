// Shared set-up of the TIFF reader tests: a fresh machine with backing storage, a scratch folder,
// a builder for small hand-made TIFF files and the peer tools (Pillow, libtiff, ImageMagick).
#pragma once
#include "tests/scratch_dir.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/backing_storage.h"
#include "store/error_code.h"
#include "store/image.h"

namespace tifftest {

using Bytes = std::vector<uint8_t>;

inline std::filesystem::path scratchRoot() {
  const char* env = std::getenv("VM_TEST_TMP");
  std::filesystem::path root = env && *env ? env : std::filesystem::temp_directory_path() / "vm-test-tmp";
  std::filesystem::create_directories(root);
  return root;
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every pixel byte of an image, rows top to bottom.
inline Bytes pixelsOf(Image* image) {
  Bytes out;
  for (int r = 0; r < image->height; ++r) {
    const uint8_t* row = rowPointer(image, r);
    if (row == nullptr) return {};
    out.insert(out.end(), row, row + image->rowBytes);
  }
  flushImage(image);
  return out;
}

// What a reader made of a file: the image's type, size and pixels, or errorCode.
struct ReadResult {
  int type = 0, width = 0, height = 0, code = 0;
  Bytes pixels;
};

inline ReadResult readResult(const std::string& path, Image* (*reader)(const char*)) {
  errorCode = 0;
  ReadResult r;
  Image* image = reader(path.c_str());
  r.code = errorCode;
  if (image != nullptr) {
    r.type = image->type;
    r.width = image->width;
    r.height = image->height;
    r.pixels = pixelsOf(image);
    destroyImage(image);
  }
  return r;
}

// A machine with image storage for one test, and its own scratch folder.
class MachineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vmtest::testScratchDir("formats");
    std::filesystem::create_directories(dir_ / "tmp");
    scope_ = std::make_unique<pc::MachineScope>();
    scope_->get().dos().setEnv("TMP", (dir_ / "tmp").string());
    startBackingStorage("VMTEST");
    errorCode = 0;
  }
  void TearDown() override {
    stopBackingStorage();
    scope_.reset();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  std::unique_ptr<pc::MachineScope> scope_;
};

// Little-endian TIFF builder: entries are sorted and placed after the header, data blocks after
// them. A value of more than 4 bytes goes to a data block by itself.
class TiffBuilder {
 public:
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    Bytes value;  // the raw value bytes
  };
  TiffBuilder& shortTag(uint16_t tag, std::vector<uint16_t> values) {
    Bytes b;
    for (uint16_t v : values) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    entries_.push_back({tag, 3, uint32_t(values.size()), b});
    return *this;
  }
  TiffBuilder& longTag(uint16_t tag, std::vector<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    entries_.push_back({tag, 4, uint32_t(values.size()), b});
    return *this;
  }
  // Strips of data: StripOffsets (and StripByteCounts unless withCounts is false) point at them.
  TiffBuilder& strips(std::vector<Bytes> strips, bool withCounts = true) {
    strips_ = std::move(strips);
    withCounts_ = withCounts;
    return *this;
  }
  Bytes build() const {
    // Layout: header, strips, out-of-line values, directory.
    Bytes out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<uint32_t> offsets, counts;
    for (const Bytes& s : strips_) {
      offsets.push_back(uint32_t(out.size()));
      counts.push_back(uint32_t(s.size()));
      out.insert(out.end(), s.begin(), s.end());
    }
    std::vector<Entry> all = entries_;
    TiffBuilder extra;
    if (!strips_.empty()) {
      extra.longTag(273, offsets);
      if (withCounts_) extra.longTag(279, counts);
    }
    for (const Entry& e : extra.entries_) {
      bool present = false;
      for (const Entry& have : all) present = present || have.tag == e.tag;
      if (!present) all.push_back(e);
    }
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::vector<uint32_t> places;
    for (const Entry& e : all) {
      if (e.value.size() > 4) {
        if (out.size() % 2) out.push_back(0);
        places.push_back(uint32_t(out.size()));
        out.insert(out.end(), e.value.begin(), e.value.end());
      } else {
        places.push_back(0);
      }
    }
    if (out.size() % 2) out.push_back(0);
    const uint32_t directory = uint32_t(out.size());
    put32(out, 4, directory);
    out.push_back(uint8_t(all.size()));
    out.push_back(uint8_t(all.size() >> 8));
    for (size_t i = 0; i < all.size(); ++i) {
      const Entry& e = all[i];
      Bytes entry(12, 0);
      entry[0] = uint8_t(e.tag);
      entry[1] = uint8_t(e.tag >> 8);
      entry[2] = uint8_t(e.type);
      put32(entry, 4, e.count);
      if (e.value.size() > 4) put32(entry, 8, places[i]);
      else std::copy(e.value.begin(), e.value.end(), entry.begin() + 8);
      out.insert(out.end(), entry.begin(), entry.end());
    }
    out.insert(out.end(), {0, 0, 0, 0});
    return out;
  }
  static void put32(Bytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
  }

 private:
  std::vector<Entry> entries_;
  std::vector<Bytes> strips_;
  bool withCounts_ = true;
};

// Runs a Python script with the system's Pillow; false when Python or Pillow is missing.
inline bool runPython(const std::filesystem::path& dir, const std::string& script) {
  if (!std::filesystem::exists("/usr/bin/python3")) return false;
  const auto file = dir / "peer.py";
  std::ofstream(file) << script;
  const std::string command = "cd '" + dir.string() + "' && /usr/bin/python3 '" + file.string() + "' > peer.log 2>&1";
  return std::system(command.c_str()) == 0;
}

inline bool haveTool(const char* name) {
  const std::string command = std::string("command -v ") + name + " > /dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

inline bool runShell(const std::filesystem::path& dir, const std::string& command) {
  const std::string full = "cd '" + dir.string() + "' && " + command + " >> shell.log 2>&1";
  return std::system(full.c_str()) == 0;
}

}  // namespace tifftest
