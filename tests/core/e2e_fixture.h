// Runs the real program headless on an input script in a program folder of its own (so that a
// configuration written at Quit stays in the test's scratch folder), and reads the screenshots
// back through Pillow into RGB pixels that the tests compare region by region.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/scratch_dir.h"

namespace e2e {

namespace fs = std::filesystem;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

// A box of screen pixels, both ends inclusive.
struct Box {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool empty() const { return x1 < x0 || y1 < y0; }
  bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

inline std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "[" << b.x0 << ".." << b.x1 << " x " << b.y0 << ".." << b.y1 << "]";
}

// The area the mouse pointer may cover when its hot spot is at (x, y).
inline Box pointerBox(int x, int y) { return Box{x - 1, y - 1, x + 12, y + 20}; }

// What Pillow reads from an image file: its mode, size and raw bytes (empty mode: unreadable).
struct Picture {
  std::string mode;
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
};

inline Picture readPicture(const fs::path& file, const fs::path& scratch) {
  Picture p;
  const fs::path raw = scratch / "read.raw";
  fs::remove(raw);
  if (!fs::exists(file)) return p;
  if (std::system(("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                   "open(sys.argv[2], 'wb').write(b'%s %d %d ' % (im.mode.encode(), im.width, im.height) + im.tobytes())\" " +
                   file.string() + " " + raw.string() + " 2>/dev/null")
                      .c_str()) != 0)
    return p;
  std::ifstream in(raw, std::ios::binary);
  in >> p.mode >> p.width >> p.height;
  in.get();
  p.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return p;
}

// Pillow writes the raw bytes of a picture of `mode` in whatever format the name says.
inline bool writePicture(const fs::path& file, const char* mode, int width, int height,
                         const std::vector<uint8_t>& bytes, const fs::path& scratch) {
  const fs::path raw = scratch / "write.raw";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return std::system(("/usr/bin/python3 -c \"import sys; from PIL import Image; Image.frombytes(sys.argv[1], (" +
                      std::to_string(width) + ", " + std::to_string(height) +
                      "), open(sys.argv[2], 'rb').read()).save(sys.argv[3])\" " + mode + " " + raw.string() + " " +
                      file.string())
                         .c_str()) == 0;
}

// Runs a shell command and returns what it wrote to the pipe; `status` gets its exit status, -1
// when it did not end normally.
inline std::string captureOutput(const std::string& command, int& status) {
  std::string output;
  status = -1;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int raw = pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

// One screenshot as RGB pixels; empty when the file is missing or unreadable.
struct Shot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;

  bool valid() const { return width > 0 && height > 0; }
  Rgb at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return Rgb{};
    const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
    return Rgb{p[0], p[1], p[2]};
  }
  // Pixels of `box` (clipped to the screen) for which keep(x, y, colour) holds.
  template <class F>
  int count(const Box& box, F&& keep) const {
    int n = 0;
    for (int y = std::max(0, box.y0); y <= std::min(height - 1, box.y1); ++y)
      for (int x = std::max(0, box.x0); x <= std::min(width - 1, box.x1); ++x)
        if (keep(x, y, at(x, y))) ++n;
    return n;
  }
  int countColour(const Box& box, Rgb colour) const {
    return count(box, [&](int, int, Rgb c) { return c == colour; });
  }
  int countOther(const Box& box, Rgb colour) const {
    return count(box, [&](int, int, Rgb c) { return !(c == colour); });
  }
  // The smallest box holding every pixel of `colour` inside `box`; empty when there is none.
  Box find(const Box& box, Rgb colour) const {
    Box b{1 << 20, 1 << 20, -1, -1};
    count(box, [&](int x, int y, Rgb c) {
      if (c == colour) b = Box{std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
      return false;
    });
    return b.x1 < 0 ? Box{} : b;
  }
};

// The smallest box holding every pixel where two shots differ, outside the `ignore` boxes.
inline Box differences(const Shot& a, const Shot& b, std::initializer_list<Box> ignore = {}) {
  Box out{1 << 20, 1 << 20, -1, -1};
  if (a.width != b.width || a.height != b.height) return Box{0, 0, a.width - 1, a.height - 1};
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      if (a.at(x, y) == b.at(x, y)) continue;
      bool skip = false;
      for (const Box& i : ignore) skip = skip || i.contains(x, y);
      if (skip) continue;
      out.x0 = std::min(out.x0, x);
      out.y0 = std::min(out.y0, y);
      out.x1 = std::max(out.x1, x);
      out.y1 = std::max(out.y1, y);
    }
  return out.x1 < 0 ? Box{} : out;
}

struct RunResult {
  int status = -1;      // the process's exit status; -1 when it did not end normally
  std::string output;   // standard output and error
};

class ProgramTest : public ::testing::Test {
 protected:
  fs::path dir, home;

  void SetUp() override {
    dir = vmtest::testScratchDir("e2e");
    home = dir / "home";
    std::error_code ec;
    fs::create_directories(home, ec);
    // The shipped files the desktop reads; nothing else, so no earlier configuration leaks in.
    const fs::path shipped = fs::path(VM_EXE).parent_path();
    for (const char* name : {"vmorph.mnu", "vmorph.lgo"})
      if (fs::exists(shipped / name)) fs::copy_file(shipped / name, home / name, fs::copy_options::overwrite_existing, ec);
    ASSERT_TRUE(fs::exists(home / "vmorph.mnu")) << "menu file next to " << VM_EXE;
  }

  // The configuration file in the program folder (DOS names match in any case).
  static bool isConfiguration(const fs::path& p) {
    std::string name = p.filename().string();
    for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return name == "vmorph.cnf";
  }
  bool configurationSaved() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home, ec))
      if (isConfiguration(e.path())) return true;
    return false;
  }

  std::string shotPath(const std::string& name) const { return (dir / (name + ".png")).string(); }
  // Script lines that take a screenshot once the program is idle again: a "wait" is only taken
  // at a mouse poll, while a "shot" may be taken at a keyboard check in the middle of a command.
  std::string shot(const std::string& name) const { return "wait 20\nshot " + shotPath(name) + "\n"; }

  // Runs the program on `script` with the words of `arguments` on its command line.
  RunResult run(const std::string& script, const std::string& arguments = "") const {
    const fs::path scriptFile = dir / "run.txt", outFile = dir / "out.txt";
    std::ofstream(scriptFile) << script;
    const std::string cmd = std::string(VM_EXE) + " --headless --home=" + home.string() +
                            " --script=" + scriptFile.string() + " " + arguments + " > " + outFile.string() + " 2>&1";
    RunResult r;
    const int raw = std::system(cmd.c_str());
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    std::ifstream in(outFile);
    r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
  }

  // Pillow writes an image file: `expr` is a Python expression of `Image` for the picture.
  bool writeImage(const std::string& name, const std::string& expr) const {
    const std::string path = (dir / name).string();
    const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image, ImageDraw, ImageOps; im = " + expr + "; im.save('" + path +
                            "')\"";
    return std::system(cmd.c_str()) == 0;
  }
  std::string imagePath(const std::string& name) const { return (dir / name).string(); }

  // Reads a screenshot through Pillow.
  Shot load(const std::string& name) const {
    Shot s;
    const std::string png = shotPath(name), raw = (dir / (name + ".rgb")).string();
    if (!fs::exists(png)) return s;
    const std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                            "open(sys.argv[2], 'wb').write(b'%d %d ' % im.size + im.tobytes())\" " +
                            png + " " + raw;
    if (std::system(cmd.c_str()) != 0) return s;
    std::ifstream in(raw, std::ios::binary);
    int w = 0, h = 0;
    in >> w >> h;
    in.get();
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return s;
    s.rgb.resize(size_t(w) * h * 3);
    in.read(reinterpret_cast<char*>(s.rgb.data()), std::streamsize(s.rgb.size()));
    if (in.gcount() != std::streamsize(s.rgb.size())) return Shot{};
    s.width = w;
    s.height = h;
    return s;
  }
};

}  // namespace e2e
