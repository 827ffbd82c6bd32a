// The SANE backend of the scanner device. libsane is loaded at run time (dlopen), so the program
// runs where it is not installed; the few declarations of the SANE C interface used here are
// written out below. Options a device lacks, or cannot set now, are skipped, as SANE frontends
// skip them; the frames are read as 8-bit grey or RGB rows (three-pass frames and scans of
// unknown length are gathered whole first).
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/scanner_device.h"

namespace pc {

// Drives a scanner through libsane and hands out its image as rows of 8-bit grey or RGB samples.
// open() loads the library into a shared table of function pointers and gets a handle; start()
// sets the options it finds, starts the scan and reads its parameters, which decide the path of
// the data. A single grey or RGB frame of known length is read from the device row by row in
// readRow(), while other scans are collected in memory first and handed out from there. cancel()
// ends either path, so start() and close() call it before they go on.
const char* saneLibrary = "libsane.so.1";

namespace {

// ---- the SANE interface (SANE standard, version 1) ---------------------------------------------

using SaneWord = int32_t;
using SaneHandle = void*;
using SaneStatus = SaneWord;
constexpr SaneStatus SaneGood = 0;
constexpr SaneStatus SaneEof = 5;

// The enums have a fixed 32-bit base because they sit in structs shared with a C library, where
// each takes the room of one SANE word.
enum SaneValueType : SaneWord { TypeBool = 0, TypeInt = 1, TypeFixed = 2, TypeString = 3, TypeButton = 4, TypeGroup = 5 };
enum SaneUnit : SaneWord { UnitNone = 0, UnitPixel = 1, UnitBit = 2, UnitMm = 3, UnitDpi = 4, UnitPercent = 5 };
enum SaneConstraint : SaneWord { ConstraintNone = 0, ConstraintRange = 1, ConstraintWordList = 2, ConstraintStringList = 3 };
enum SaneAction : SaneWord { ActionGet = 0, ActionSet = 1 };
enum SaneFrame : SaneWord { FrameGray = 0, FrameRgb = 1, FrameRed = 2, FrameGreen = 3, FrameBlue = 4 };
constexpr SaneWord CapSoftSelect = 1, CapInactive = 32;

struct SaneRange {
  SaneWord min, max, quant;
};
// The library owns these descriptors and the code reads them in place, so the order and width of
// the fields must stay those of the C struct. constraintType tells which member of the union may
// be read.
struct SaneOption {
  const char* name;
  const char* title;
  const char* desc;
  SaneValueType type;
  SaneUnit unit;
  SaneWord size;
  SaneWord cap;
  SaneConstraint constraintType;
  union {
    const char* const* stringList;
    const SaneWord* wordList;  // the first word is the count
    const SaneRange* range;
  } constraint;
};
// Filled in by the library through a pointer, so the layout is fixed here too. A negative `lines`
// means that the length is not known yet, and lastFrame is 0 while more frames of the same picture
// follow.
struct SaneParameters {
  SaneFrame format;
  SaneWord lastFrame;
  SaneWord bytesPerLine, pixelsPerLine, lines, depth;
};

using AuthCallback = void (*)(const char*, char*, char*);

// The signatures are not checked against the library: the symbols are looked up by name and cast
// to these types.
struct SaneApi {
  SaneStatus (*init)(SaneWord*, AuthCallback);
  void (*exit)();
  SaneStatus (*open)(const char*, SaneHandle*);
  void (*close)(SaneHandle);
  const SaneOption* (*option)(SaneHandle, SaneWord);
  SaneStatus (*control)(SaneHandle, SaneWord, SaneAction, void*, SaneWord*);
  SaneStatus (*parameters)(SaneHandle, SaneParameters*);
  SaneStatus (*start)(SaneHandle);
  SaneStatus (*read)(SaneHandle, uint8_t*, SaneWord, SaneWord*);
  void (*cancel)(SaneHandle);
  const char* (*strstatus)(SaneStatus);
};

constexpr double FixedOne = 65536.0;  // SANE_Fixed: 16 bits of fraction

// The library is loaded once and kept: backends it loads may leave handlers behind.
const SaneApi* loadSane(std::string& why) {
  // One table serves every backend object. `loaded` is set only after all symbols were found, so a
  // failed load is tried again at the next open.
  static SaneApi api{};
  static std::string loaded;
  if (!loaded.empty() && loaded == saneLibrary) return &api;
  void* lib = dlopen(saneLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = dlerror();
    why = std::string("SANE is not available: ") + (e ? e : saneLibrary);
    return nullptr;
  }
  // A single missing symbol fails the whole load, which spares the callers a null check before
  // each call through the table.
  bool ok = true;
  auto get = [&](auto& fn, const char* name) {
    void* p = dlsym(lib, name);
    if (!p) ok = false;
    // decltype(fn) is a reference here; the reference is stripped to get the function pointer type
    // that the cast needs.
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
  };
  get(api.init, "sane_init");
  get(api.exit, "sane_exit");
  get(api.open, "sane_open");
  get(api.close, "sane_close");
  get(api.option, "sane_get_option_descriptor");
  get(api.control, "sane_control_option");
  get(api.parameters, "sane_get_parameters");
  get(api.start, "sane_start");
  get(api.read, "sane_read");
  get(api.cancel, "sane_cancel");
  get(api.strstatus, "sane_strstatus");
  if (!ok) {
    why = std::string("SANE is not available: ") + saneLibrary + " lacks the SANE functions";
    dlclose(lib);
    return nullptr;
  }
  loaded = saneLibrary;
  return &api;
}

// Compares without regard to case, so that "Gray" finds a device's "gray". The loop stops at the
// shorter text's end, and the last test is true only if both end there: "Gray" and "Gray16"
// differ.
bool sameText(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// Holds one device. handle_ is non-null just between a successful open() and close(), and started_
// between a successful sane_start and cancel(); the other methods test these two instead of
// keeping a separate state.
class SaneBackend : public ScanBackend {
 public:
  explicit SaneBackend(std::string device) : device_(std::move(device)) {}
  ~SaneBackend() override { close(); }

  bool open(std::string& why) override {
    api_ = loadSane(why);
    if (!api_) return false;
    SaneWord version = 0;
    SaneStatus st = api_->init(&version, nullptr);
    if (st != SaneGood) {
      why = std::string("SANE does not start: ") + api_->strstatus(st);
      return false;
    }
    st = api_->open(device_.c_str(), &handle_);
    // A null handle counts as a failure even with a good status. Setting handle_ to null and
    // calling exit here undoes the init above and keeps a later close() from calling exit a second
    // time.
    if (st != SaneGood || !handle_) {
      why = "SANE cannot open the device \"" + device_ + "\": " + api_->strstatus(st);
      handle_ = nullptr;
      api_->exit();
      return false;
    }
    return true;
  }

  // The null test makes a second call do nothing, which the destructor relies on after an explicit
  // close. The scan has to end before the handle goes, and the handle before the library's exit.
  void close() override {
    if (!handle_) return;
    cancel();
    api_->close(handle_);
    api_->exit();
    handle_ = nullptr;
  }

  bool start(const ScanRequest& r, ScanFrame& frame, std::string& why) override {
    cancel();
    if (!handle_) return false;
    // The mode goes first because on many devices it decides which other options are active and
    // what values they take. Results are mostly ignored: if the device keeps another mode or
    // depth, convertLine() adapts the rows to what was asked.
    setString("mode", r.colour ? "Color" : "Gray");
    setNumber("depth", 8);
    // A device with one common resolution gets the vertical one; the separate axes are tried only
    // when that option is absent or refused.
    if (!setNumber("resolution", r.yDpi)) {
      setNumber("x-resolution", r.xDpi);
      setNumber("y-resolution", r.yDpi);
    }
    setLength("tl-x", r.left, r.xDpi, -1);
    setLength("tl-y", r.top, r.yDpi, -1);
    setLength("br-x", r.left + r.width, r.xDpi, 1);
    setLength("br-y", r.top + r.height, r.yDpi, 1);
    setLevel("brightness", r.brightness);
    setLevel("contrast", r.contrast);
    SaneStatus st = api_->start(handle_);
    if (st != SaneGood) {
      why = std::string("SANE does not scan: ") + api_->strstatus(st);
      return false;
    }
    // Set before the parameters are asked for, so that cancel() on the failure path below really
    // reaches sane_cancel.
    started_ = true;
    colour_ = r.colour;
    SaneParameters p{};
    if ((st = api_->parameters(handle_, &p)) != SaneGood) {
      why = std::string("SANE gives no parameters: ") + api_->strstatus(st);
      cancel();
      return false;
    }
    params_ = p;
    // The frame reports the colour that was requested, not the format the scanner chose, since
    // rows are converted to it on the way out.
    frame.colour = colour_;
    frame.pixels = p.pixelsPerLine;
    frame.lines = p.lines;
    // Frames one plane at a time, or a length known only at the end: gathered whole first.
    if (p.lines < 0 || (p.format != FrameGray && p.format != FrameRgb) || !p.lastFrame) {
      if (!gather(why)) {
        cancel();
        return false;
      }
      frame.pixels = gatheredPixels_;
      frame.lines = gatheredLines_;
    }
    return frame.pixels >= 0;
  }

  // `out` must have room for the frame's pixels times 3 bytes in colour or 1 in grey. Collected
  // rows are copied from image_; otherwise one line is read from the device and converted.
  bool readRow(uint8_t* out) override {
    if (!started_) return false;
    const size_t width = size_t(colour_ ? 3 : 1);
    if (gathered_) {
      if (nextGathered_ >= gatheredLines_) return false;
      const size_t bytes = size_t(gatheredPixels_) * width;
      std::memcpy(out, &image_[size_t(nextGathered_++) * bytes], bytes);
      return true;
    }
    // The buffer takes the device's full line length, which may include padding after the last
    // pixel; convertLine() looks only at the pixels.
    std::vector<uint8_t> line(size_t(std::max(params_.bytesPerLine, 0)));
    if (!readFully(line.data(), line.size())) return false;
    convertLine(params_, line.data(), out, colour_);
    return true;
  }

  // May be called at any time: the library is called only for a started scan on an open handle,
  // while the collected image is dropped in every case.
  void cancel() override {
    if (handle_ && started_) api_->cancel(handle_);
    started_ = gathered_ = false;
    image_.clear();
    nextGathered_ = 0;
  }

 private:
  // Option 0 holds the number of options, itself included, so the search runs from 1 to count - 1.
  // The search is done anew for each setting, because setting one option can change the state of
  // others.
  int findOption(const char* name, const SaneOption*& desc) {
    SaneWord count = 0;
    if (api_->control(handle_, 0, ActionGet, &count, nullptr) != SaneGood) return -1;
    for (SaneWord i = 1; i < count; ++i) {
      const SaneOption* d = api_->option(handle_, i);
      if (d && d->name && std::strcmp(d->name, name) == 0) {
        // An option that cannot be set now is as good as missing.
        if (!(d->cap & CapSoftSelect) || (d->cap & CapInactive)) return -1;
        desc = d;
        return int(i);
      }
    }
    return -1;
  }

  // `round` -1 rounds down, 1 up, 0 to the nearest value the option can hold.
  bool setNumber(const char* name, double value, int round = 0) {
    const SaneOption* d = nullptr;
    const int i = findOption(name, d);
    // The size test admits single values only; an option that holds an array would make the
    // library read past the one word passed below.
    if (i < 0 || (d->type != TypeInt && d->type != TypeFixed) || d->size != int(sizeof(SaneWord))) return false;
    // Fixed-point options take the value times 65536, and the rounding is done after that scaling:
    // 8.4667 mm rounded down loses less than 1/65536 mm, while an integer option would get 8.
    const double scaled = d->type == TypeFixed ? value * FixedOne : value;
    SaneWord w = SaneWord(round < 0 ? std::floor(scaled) : round > 0 ? std::ceil(scaled) : std::nearbyint(scaled));
    if (d->constraintType == ConstraintWordList && d->constraint.wordList && d->constraint.wordList[0] > 0) {
      // The nearest value the list offers.
      SaneWord best = d->constraint.wordList[1];
      // The differences are taken in 64 bits so that they cannot overflow. With the list 75, 150,
      // 300 a wish for 200 gives 150; on a tie the earlier entry stays, so 225 gives 150 as well.
      for (SaneWord k = 1; k <= d->constraint.wordList[0]; ++k)
        if (std::llabs(int64_t(d->constraint.wordList[k]) - w) < std::llabs(int64_t(best) - w)) best = d->constraint.wordList[k];
      w = best;
    } else if (d->constraintType == ConstraintRange && d->constraint.range) {
      w = std::clamp(w, d->constraint.range->min, d->constraint.range->max);
    }
    return api_->control(handle_, SaneWord(i), ActionSet, &w, nullptr) == SaneGood;
  }

  // A length in 1/300 inch, in the option's unit. The top left edge is rounded down and the
  // bottom right one up, so that the window's size in pixels is not cut by a rounding.
  void setLength(const char* name, int units, int dpi, int round) {
    const SaneOption* d = nullptr;
    if (findOption(name, d) < 0) return;
    // For example, 101 units at 150 dpi are 50.5 pixels: as a left edge this becomes 50, as a
    // right edge 51. In millimetres 300 units are 25.4.
    setNumber(name, d->unit == UnitPixel ? double(units) * dpi / 300.0 : units * 25.4 / 300.0, round);
  }

  // Brightness and contrast run from -127 to 127 here: the same share of the option's range.
  void setLevel(const char* name, int level) {
    const SaneOption* d = nullptr;
    if (findOption(name, d) < 0) return;
    double lo = -127, hi = 127;
    if (d->constraintType == ConstraintRange && d->constraint.range) {
      const double f = d->type == TypeFixed ? FixedOne : 1.0;
      lo = d->constraint.range->min / f;
      hi = d->constraint.range->max / f;
    }
    // The neutral level 0 maps to 0 where the range spans it, else to the middle. With a range of
    // 0 to 100, the levels -127, 0 and 127 give 0, 50 and 100. The two halves are scaled apart, so
    // a lopsided range such as -50 to 100 still reaches both ends.
    const double mid = lo < 0 && hi > 0 ? 0 : (lo + hi) / 2;
    const double v = level >= 0 ? mid + (hi - mid) * level / 127.0 : mid + (mid - lo) * level / 127.0;
    setNumber(name, v);
  }

  void setString(const char* name, const char* value) {
    const SaneOption* d = nullptr;
    const int i = findOption(name, d);
    if (i < 0 || d->type != TypeString || d->size <= 0) return;
    const char* chosen = value;
    if (d->constraintType == ConstraintStringList && d->constraint.stringList) {
      // With a list, the device's own spelling is sent, and a value that is not offered leaves the
      // option as it was.
      chosen = nullptr;
      for (const char* const* s = d->constraint.stringList; *s; ++s)
        if (sameText(*s, value)) chosen = *s;
      if (!chosen) return;
    }
    // The buffer has the size the option declares and starts zeroed; copying at most size - 1
    // bytes leaves a terminator even when the text is cut.
    std::vector<char> buffer(size_t(d->size), 0);
    std::strncpy(buffer.data(), chosen, buffer.size() - 1);
    api_->control(handle_, SaneWord(i), ActionSet, buffer.data(), nullptr);
  }

  // The library may return fewer bytes than asked, so it is called until the line is full. An end
  // of the data inside a line gives false, and that partial line is not delivered.
  bool readFully(uint8_t* data, size_t bytes) {
    size_t done = 0;
    while (done < bytes) {
      SaneWord n = 0;
      const SaneStatus st = api_->read(handle_, data + done, SaneWord(std::min<size_t>(bytes - done, 1 << 20)), &n);
      if (st != SaneGood || n < 0) return false;
      done += size_t(n);
    }
    return true;
  }

  // One line of a frame to 8 bits: 16-bit samples keep their high byte (host order), 1-bit
  // samples are black when set.
  static uint8_t sample(const SaneParameters& p, const uint8_t* line, size_t index) {
    if (p.depth == 16) {
      uint16_t v;
      std::memcpy(&v, line + index * 2, 2);
      return uint8_t(v >> 8);
    }
    // The leftmost pixel is the highest bit: index 10 is bit 5 of byte 1.
    if (p.depth == 1) return (line[index / 8] >> (7 - index % 8)) & 1 ? 0 : 255;
    return line[index];
  }
  static void convertLine(const SaneParameters& p, const uint8_t* line, uint8_t* out, bool colour) {
    const int n = p.pixelsPerLine;
    for (int i = 0; i < n; ++i) {
      uint8_t r, g, b;
      if (p.format == FrameRgb) {
        r = sample(p, line, size_t(i) * 3);
        g = sample(p, line, size_t(i) * 3 + 1);
        b = sample(p, line, size_t(i) * 3 + 2);
      } else {
        r = g = b = sample(p, line, size_t(i));
      }
      if (colour) {
        out[i * 3] = r;
        out[i * 3 + 1] = g;
        out[i * 3 + 2] = b;
      } else {
        // The weights add up to 1000 and the 500 rounds, so equal r, g and b come back unchanged:
        // 200 gives (200000 + 500) / 1000 = 200. Grey frames therefore pass through here without
        // loss.
        out[i] = uint8_t((299 * r + 587 * g + 114 * b + 500) / 1000);
      }
    }
  }

  // Reads every frame of the scan into image_, planes merged, to the end of each frame.
  bool gather(std::string& why) {
    const size_t width = size_t(colour_ ? 3 : 1);
    // All frames must share this width, because the planes are merged pixel by pixel in one image.
    gatheredPixels_ = params_.pixelsPerLine;
    gatheredLines_ = 0;
    bool first = true;
    for (;;) {
      SaneParameters p{};
      // The first frame was already started by start(); each further one needs its own sane_start
      // and may bring new parameters.
      if (!first) {
        SaneStatus st = api_->start(handle_);
        if (st != SaneGood || api_->parameters(handle_, &p) != SaneGood) {
          why = std::string("SANE stops between frames: ") + api_->strstatus(st);
          return false;
        }
      } else {
        p = params_;
      }
      if (p.pixelsPerLine != gatheredPixels_ || p.bytesPerLine <= 0) {
        why = "SANE frames differ in width";
        return false;
      }
      std::vector<uint8_t> line(size_t(p.bytesPerLine));
      std::vector<uint8_t> row(size_t(gatheredPixels_) * 3);
      int y = 0;
      for (;; ++y) {
        // A frame of known length ends by its row count, one of unknown length only by the
        // end-of-data status below.
        if (p.lines >= 0 && y >= p.lines) break;
        size_t done = 0;
        SaneStatus st = SaneGood;
        while (done < line.size()) {
          SaneWord n = 0;
          st = api_->read(handle_, line.data() + done, SaneWord(line.size() - done), &n);
          if (st != SaneGood) break;
          done += size_t(n);
        }
        // An end of data between lines closes the frame normally. One inside a line also closes
        // it, and the incomplete row is left out because y is not advanced.
        if (st == SaneEof && done == 0) break;
        if (st != SaneGood && done < line.size()) {
          if (st == SaneEof) break;
          why = std::string("SANE read fails: ") + api_->strstatus(st);
          return false;
        }
        const size_t bytes = size_t(gatheredPixels_) * width;
        // New rows start at zero, which the grey sum below needs, since each plane adds its share
        // to what is there. Later planes find the rows already present and leave them intact.
        if (size_t(y + 1) * bytes > image_.size()) image_.resize(size_t(y + 1) * bytes, first ? 0 : 0);
        uint8_t* out = &image_[size_t(y) * bytes];
        if (p.format == FrameGray || p.format == FrameRgb) {
          convertLine(p, line.data(), out, colour_);
        } else {  // one plane of a colour scan
          // Red, green and blue frames have consecutive numbers, so the difference is the sample's
          // offset within an RGB pixel. The planes may thus arrive in any order.
          const size_t plane = size_t(p.format - FrameRed);
          for (int i = 0; i < gatheredPixels_; ++i) {
            const uint8_t v = sample(p, line.data(), size_t(i));
            // Each share is cut to a whole number, so three planes of 255 add up to 76 + 149 + 29
            // = 254 and the byte cannot overflow.
            if (colour_) out[size_t(i) * 3 + plane] = v;
            else out[i] = uint8_t(out[i] + (plane == 0 ? 299 : plane == 1 ? 587 : 114) * v / 1000);
          }
        }
      }
      // The image is as long as its shortest frame; rows that lack a plane are cut off by the
      // resize after the loop.
      gatheredLines_ = first ? y : std::min(gatheredLines_, y);
      first = false;
      if (p.lastFrame) break;
    }
    image_.resize(size_t(gatheredLines_) * size_t(gatheredPixels_) * width);
    gathered_ = true;
    nextGathered_ = 0;
    return true;
  }

  std::string device_;
  const SaneApi* api_ = nullptr;
  SaneHandle handle_ = nullptr;
  bool started_ = false, colour_ = false;
  SaneParameters params_{};
  bool gathered_ = false;
  std::vector<uint8_t> image_;
  int gatheredPixels_ = 0, gatheredLines_ = 0, nextGathered_ = 0;
};

}  // namespace

// Only stores the name; the library and the device are first touched in open().
std::unique_ptr<ScanBackend> makeSaneBackend(const std::string& device) { return std::make_unique<SaneBackend>(device); }

}  // namespace pc
