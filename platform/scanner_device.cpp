// The scanner device: escape sequences written to it are read one at a time, settings kept,
// inquiries answered as "ESC *s<n>d<value>V" (models as "ESC *s<n>d<len>W<product>"), and after
// the scan command the rows of the backend go out in the form the inquiries promised: 8-bit grey,
// RGB, or for the first model 4-bit grey, two samples a byte, the high nibble first.
#include "platform/scanner_device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pc {

bool (*loadScannerBed)(const std::string& path, BedPicture& out) = nullptr;

namespace {

constexpr char Esc = 27;

// The model inquiry each kind answers and its product number; other model inquiries get the
// null reply "ESC *s<n>N", as for an inquiry the model does not know.
struct Model {
  int inquiry;
  const char* product;
};
constexpr Model kModels[ScannerKinds] = {{3, "9190A"}, {3, "9195A"}, {9, "1790A"}, {10, "1750A"}};

int clampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- the picture as the bed -------------------------------------------------------------------

class ImageBackend : public ScanBackend {
 public:
  explicit ImageBackend(std::string path) : path_(std::move(path)) {}

  bool open(std::string& why) override {
    if (loaded_) return true;
    if (!loadScannerBed) {
      why = "no picture reader for " + path_;
      return false;
    }
    BedPicture p;
    if (!loadScannerBed(path_, p) || p.width <= 0 || p.height <= 0 ||
        p.rgb.size() < size_t(p.width) * size_t(p.height) * 3) {
      why = "cannot read the picture " + path_;
      return false;
    }
    picture_ = std::move(p);
    // Bed units per picture pixel: the picture fills the bed in one direction.
    scale_ = std::min(double(BedWidth) / picture_.width, double(BedHeight) / picture_.height);
    loaded_ = true;
    return true;
  }
  void close() override { cancel(); }

  bool start(const ScanRequest& r, ScanFrame& frame, std::string&) override {
    request_ = r;
    frame.pixels = int(int64_t(r.width) * r.xDpi / 300);
    frame.lines = int(int64_t(r.height) * r.yDpi / 300);
    frame.colour = r.colour;
    frame_ = frame;
    row_ = 0;
    // The picture columns each output pixel covers, with their weights, worked out once.
    spans_.assign(size_t(std::max(frame.pixels, 0)), Span{});
    weights_.clear();
    const double step = 300.0 / r.xDpi / scale_;
    for (int i = 0; i < frame.pixels; ++i) {
      Span& s = spans_[size_t(i)];
      const double x0 = r.left / scale_ + i * step, x1 = x0 + step;
      s.first = int(std::floor(x0));
      s.at = weights_.size();
      for (int k = s.first; k < x1; ++k) weights_.push_back((std::min(x1, k + 1.0) - std::max(x0, double(k))) / step);
      s.count = int(weights_.size() - s.at);
    }
    sums_.assign(size_t(std::max(frame.pixels, 0)) * 3, 0.0);
    return true;
  }

  bool readRow(uint8_t* out) override {
    if (row_ >= frame_.lines) return false;
    const ScanRequest& r = request_;
    const double step = 300.0 / r.yDpi / scale_;
    const double y0 = r.top / scale_ + row_ * step, y1 = y0 + step;
    std::fill(sums_.begin(), sums_.end(), 0.0);
    for (int k = int(std::floor(y0)); k < y1; ++k) {
      const double wy = (std::min(y1, k + 1.0) - std::max(y0, double(k))) / step;
      const uint8_t* line = k >= 0 && k < picture_.height ? &picture_.rgb[size_t(k) * picture_.width * 3] : nullptr;
      for (int i = 0; i < frame_.pixels; ++i) {
        const Span& s = spans_[size_t(i)];
        double* sum = &sums_[size_t(i) * 3];
        for (int n = 0; n < s.count; ++n) {
          const int x = s.first + n;
          const double w = wy * weights_[s.at + size_t(n)];
          if (line && x >= 0 && x < picture_.width) {
            const uint8_t* p = line + size_t(x) * 3;
            sum[0] += w * p[0];
            sum[1] += w * p[1];
            sum[2] += w * p[2];
          } else {  // beyond the picture the bed is white
            sum[0] += w * 255;
            sum[1] += w * 255;
            sum[2] += w * 255;
          }
        }
      }
    }
    // Brightness and contrast as one linear map about the middle grey.
    const double gain = (128.0 + r.contrast) / 128.0;
    auto level = [&](double v) { return uint8_t(clampInt(int(std::floor((v - 128.0) * gain + 128.0 + r.brightness + 0.5)), 0, 255)); };
    for (int i = 0; i < frame_.pixels; ++i) {
      const double* sum = &sums_[size_t(i) * 3];
      if (frame_.colour) {
        for (int c = 0; c < 3; ++c) out[i * 3 + c] = level(sum[c]);
      } else {
        out[i] = level(0.299 * sum[0] + 0.587 * sum[1] + 0.114 * sum[2]);
      }
    }
    ++row_;
    return true;
  }

  void cancel() override { row_ = frame_.lines; }

 private:
  struct Span {
    int first = 0, count = 0;
    size_t at = 0;
  };
  std::string path_;
  bool loaded_ = false;
  BedPicture picture_;
  double scale_ = 1;
  ScanRequest request_;
  ScanFrame frame_;
  int row_ = 0;
  std::vector<Span> spans_;
  std::vector<double> weights_, sums_;
};

}  // namespace

std::unique_ptr<ScanBackend> makeImageBackend(const std::string& path) { return std::make_unique<ImageBackend>(path); }

// ---- the device --------------------------------------------------------------------------------

ScannerDevice::ScannerDevice(std::unique_ptr<ScanBackend> backend, int kind)
    : backend_(std::move(backend)), kind_(clampInt(kind, 1, ScannerKinds)) {}

ScannerDevice::~ScannerDevice() {
  if (isOpen_) {
    opens_ = 1;
    close();
  }
}

bool ScannerDevice::open() {
  if (isOpen_) return ++opens_, true;  // a second handle shares the one scanner
  std::string why;
  if (!backend_ || !backend_->open(why)) {
    std::fprintf(stderr, "vmorph: scanner: %s\n", why.c_str());
    return false;
  }
  isOpen_ = true;
  opens_ = 1;
  settings_ = Settings{};
  reply_.clear();
  pending_.clear();
  return true;
}

void ScannerDevice::close() {
  if (!isOpen_ || --opens_ > 0) return;
  stop();
  backend_->close();
  isOpen_ = false;
}

bool ScannerDevice::colourData() const {
  // The colour models answer the grey-scale data type in full colour; 5 asks for colour.
  return kind_ >= 3 && (settings_.dataType == 4 || settings_.dataType == 5);
}

int ScannerDevice::bytesPerLine() const {
  if (!prepared_) return 0;
  if (kind_ == 1) return (frame_.pixels + 1) / 2;
  return frame_.pixels * (frame_.colour ? 3 : 1);
}

void ScannerDevice::stop() {
  if (prepared_) backend_->cancel();
  prepared_ = sending_ = prepareFailed_ = spent_ = false;
  frame_ = ScanFrame{};
  rowsSent_ = 0;
  wire_.clear();
  wireAt_ = 0;
}

bool ScannerDevice::prepare() {
  if (prepared_) return true;
  if (prepareFailed_) return false;  // asked again before anything changed
  const Settings& s = settings_;
  ScanRequest r;
  r.left = clampInt(s.left, 0, BedWidth);
  r.top = clampInt(s.top, 0, BedHeight);
  r.width = clampInt(s.width, 0, BedWidth - r.left);
  r.height = clampInt(s.height, 0, BedHeight - r.top);
  r.xDpi = std::max(s.xDpi, 1);
  r.yDpi = std::max(s.yDpi, 1);
  r.colour = colourData();
  // The first model steps its brightness in quarters of the range.
  r.brightness = kind_ == 1 ? clampInt(s.brightness, -1, 1) * 64 : clampInt(s.brightness, -127, 127);
  r.contrast = kind_ == 1 ? 0 : clampInt(s.contrast, -127, 127);
  std::string why;
  ScanFrame f;
  if (!backend_->start(r, f, why)) {
    std::fprintf(stderr, "vmorph: scanner: %s\n", why.c_str());
    prepareFailed_ = true;
    return false;
  }
  if (f.pixels < 0 || f.lines < 0) f = ScanFrame{};
  frame_ = f;
  prepared_ = true;
  rowsSent_ = 0;
  row_.assign(size_t(frame_.pixels) * (frame_.colour ? 3 : 1) + 1, 0);
  return true;
}

void ScannerDevice::inquire(int what) {
  char text[64];
  if (what == 3 || what == 9 || what == 10) {
    const Model& m = kModels[kind_ - 1];
    if (m.inquiry == what)
      std::snprintf(text, sizeof text, "%c*s%dd%zuW%s", Esc, what, std::strlen(m.product), m.product);
    else
      std::snprintf(text, sizeof text, "%c*s%dN", Esc, what);
    reply_ = text;
    return;
  }
  if (what < 1024 || what > 1026) {
    std::snprintf(text, sizeof text, "%c*s%dN", Esc, what);
    reply_ = text;
    return;
  }
  prepare();
  const long value = what == 1024 ? frame_.pixels : what == 1025 ? bytesPerLine() : frame_.lines;
  std::snprintf(text, sizeof text, "%c*s%dd%ldV", Esc, what, value);
  reply_ = text;
}

void ScannerDevice::command(char group, int value, char terminator) {
  Settings& s = settings_;
  if (group == 's') {
    if (terminator == 'E') inquire(value);
    return;
  }
  if (group == 'f' && terminator == 'S') {  // scan: the rows follow
    // The scan the inquiries started is the one sent; stopping a backend's scan the moment it
    // began is both wasteful and, with SANE backends that read in a thread, unsafe.
    if (sending_ || spent_) stop();
    if (!prepare()) return;
    sending_ = true;
    return;
  }
  // Any setting ends a scan in progress; the next inquiry or scan starts afresh.
  stop();
  if (group == 'a') {
    switch (terminator) {
      case 'T': s.dataType = value; break;
      case 'G': s.dataWidth = value; break;
      case 'I': s.inverse = value; break;
      case 'R': s.xDpi = clampInt(value, 1, 3200); break;
      case 'S': s.yDpi = clampInt(value, 1, 3200); break;
      case 'L': s.brightness = value; break;
      case 'K': s.contrast = value; break;
      default: break;
    }
  } else if (group == 'f') {
    switch (terminator) {
      case 'X': s.left = value; break;
      case 'Y': s.top = value; break;
      case 'P': s.width = value; break;
      case 'Q': s.height = value; break;
      default: break;
    }
  }
}

int32_t ScannerDevice::write(const void* data, uint32_t count) {
  if (!isOpen_) return -1;
  const char* p = static_cast<const char*>(data);
  for (uint32_t i = 0; i < count; ++i) {
    const char c = p[i];
    if (pending_.empty()) {
      if (c == Esc) pending_ += c;  // bytes outside a sequence mean nothing
      continue;
    }
    pending_ += c;
    if (pending_.size() == 2) {
      if (c == 'E') {  // reset
        stop();
        settings_ = Settings{};
        reply_.clear();
        pending_.clear();
      } else if (c != '*') {
        pending_.clear();
      }
      continue;
    }
    if (pending_.size() == 3) {
      if (c < 'a' || c > 'z') pending_.clear();
      continue;
    }
    // ESC * group [sign] digits terminator; a lower-case terminator chains another parameter
    // of the same group, as the language allows.
    if ((c >= '0' && c <= '9') || ((c == '-' || c == '+') && pending_.size() == 4)) {
      if (pending_.size() > 16) pending_.clear();
      continue;
    }
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      const int value = std::atoi(pending_.c_str() + 3);
      const char group = pending_[2];
      const bool chained = c >= 'a';
      command(group, value, chained ? char(c - 'a' + 'A') : c);
      pending_ = chained ? std::string{Esc, '*', group} : std::string();
      continue;
    }
    pending_.clear();
  }
  return int32_t(count);
}

bool ScannerDevice::nextRow() {
  if (rowsSent_ >= frame_.lines) return false;
  if (!backend_->readRow(row_.data())) {
    std::fprintf(stderr, "vmorph: scanner: the scan ended after %d of %d lines\n", rowsSent_, frame_.lines);
    frame_.lines = rowsSent_;  // the backend ran dry: the data ends here
    return false;
  }
  ++rowsSent_;
  const int n = frame_.pixels;
  const bool flip = settings_.inverse == 0;  // inverse 1: 0 is black, as the picture shows
  if (kind_ == 1) {
    wire_.assign(size_t(n + 1) / 2, 0);
    for (int i = 0; i < n; ++i) {
      const uint8_t v = uint8_t((flip ? 255 - row_[size_t(i)] : row_[size_t(i)]) >> 4);
      wire_[size_t(i) / 2] |= uint8_t(i % 2 ? v : v << 4);
    }
  } else {
    const size_t bytes = size_t(n) * (frame_.colour ? 3 : 1);
    wire_.assign(row_.begin(), row_.begin() + long(bytes));
    if (flip)
      for (uint8_t& v : wire_) v = uint8_t(255 - v);
  }
  wireAt_ = 0;
  return true;
}

int32_t ScannerDevice::read(void* buffer, uint32_t count) {
  if (!isOpen_) return -1;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (!reply_.empty()) {
    const uint32_t n = std::min<uint32_t>(count, uint32_t(reply_.size()));
    std::memcpy(out, reply_.data(), n);
    reply_.erase(0, n);
    return int32_t(n);
  }
  if (!sending_) return 0;
  uint32_t done = 0;
  while (done < count) {
    if (wireAt_ >= wire_.size() && !nextRow()) break;
    const uint32_t n = std::min<uint32_t>(count - done, uint32_t(wire_.size() - wireAt_));
    std::memcpy(out + done, wire_.data() + wireAt_, n);
    wireAt_ += n;
    done += n;
  }
  // The scan is over; the next one starts afresh. The backend is stopped later, with the next
  // setting or the close: a SANE backend's reader thread is then waiting, not starting up.
  if (done < count) {
    sending_ = false;
    spent_ = true;
  }
  return int32_t(done);
}

std::unique_ptr<ScannerDevice> makeScannerDevice(const std::string& backend, int kind, std::string& error) {
  error.clear();
  if (backend.rfind("image:", 0) == 0 && backend.size() > 6)
    return std::make_unique<ScannerDevice>(makeImageBackend(backend.substr(6)), kind);
  if (backend.rfind("sane:", 0) == 0)
    return std::make_unique<ScannerDevice>(makeSaneBackend(backend.substr(5)), kind);
  error = "vmorph: bad scanner \"" + backend + "\" (image:PATH or sane:DEVICE)";
  return nullptr;
}

}  // namespace pc
