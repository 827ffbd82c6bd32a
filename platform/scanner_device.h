// The "HPSCAN" character device of the scanner driver: it speaks the Scanner Control Language
// subset the scanner command uses (reset, model inquiries, data type, width, inverse, resolution,
// brightness, contrast, window, the size inquiries and the scan) and answers as one of four
// models. Its pictures come from a backend: a picture that plays the flatbed, or SANE.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_files.h"

namespace pc {

// The flatbed in 1/300 inch.
constexpr int BedWidth = 2500, BedHeight = 3500;

// A picture for the `image:` backend: 8-bit RGB rows, top row first.
struct BedPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
// Reads a picture file; installed by the program (the platform has no image readers). False
// when the file cannot be read as a picture.
extern bool (*loadScannerBed)(const std::string& path, BedPicture& out);

// What one scan asks of a backend. The window lies inside the bed; brightness and contrast run
// from -127 to 127.
struct ScanRequest {
  int left = 0, top = 0, width = BedWidth, height = BedHeight;  // 1/300 inch
  int xDpi = 300, yDpi = 300;
  bool colour = false;
  int brightness = 0, contrast = 0;
};

// What a started scan delivers: `lines` rows of `pixels` samples of 1 (grey) or 3 (RGB) bytes.
struct ScanFrame {
  int pixels = 0, lines = 0;
  bool colour = false;
};

class ScanBackend {
 public:
  virtual ~ScanBackend() = default;
  // At the device's open and close; `why` says what went wrong.
  virtual bool open(std::string& why) = 0;
  virtual void close() = 0;
  virtual bool start(const ScanRequest& request, ScanFrame& frame, std::string& why) = 0;
  // The next row of the started scan; false when the backend has no more.
  virtual bool readRow(uint8_t* row) = 0;
  virtual void cancel() = 0;
};

// The picture at `path` is the bed: scaled to fill it with its aspect kept, from the bed's top
// left corner, the rest white; a window is resampled by area averaging.
std::unique_ptr<ScanBackend> makeImageBackend(const std::string& path);
// A scanner that SANE drives, opened by its SANE name; libsane is loaded at run time from
// `saneLibrary` ("libsane.so.1"; tests name one that is not there).
std::unique_ptr<ScanBackend> makeSaneBackend(const std::string& device);
extern const char* saneLibrary;

// The models: the product numbers the model inquiries answer.
constexpr int ScannerKinds = 4;

class ScannerDevice : public CharDevice {
 public:
  ScannerDevice(std::unique_ptr<ScanBackend> backend, int kind);
  ~ScannerDevice() override;
  bool open() override;
  int32_t read(void* buffer, uint32_t count) override;
  int32_t write(const void* data, uint32_t count) override;
  void close() override;

 private:
  struct Settings {
    int dataType = 4, dataWidth = 8, inverse = 1;
    int xDpi = 300, yDpi = 300, brightness = 0, contrast = 0;
    int left = 0, top = 0, width = BedWidth, height = BedHeight;
  };
  void command(char group, int value, char terminator);
  void inquire(int what);
  bool prepare();  // starts the backend's scan of the settings, once
  void stop();     // ends a prepared or running scan
  bool colourData() const;
  int bytesPerLine() const;
  bool nextRow();  // the next row in the wire form into `wire_`

  std::unique_ptr<ScanBackend> backend_;
  int kind_;
  int opens_ = 0;  // handles open on the device
  bool isOpen_ = false;
  Settings settings_;
  std::string reply_;      // the answer waiting to be read
  std::string pending_;    // an escape sequence not yet complete
  bool prepared_ = false;  // the backend's scan is started and its frame known
  bool prepareFailed_ = false;
  bool sending_ = false;   // the scan command came: reads return image data
  bool spent_ = false;     // the data of the prepared scan has ended
  ScanFrame frame_;
  int rowsSent_ = 0;
  std::vector<uint8_t> row_, wire_;
  size_t wireAt_ = 0;
};

// The device a --scanner value describes ("image:PATH" or "sane:DEVICE"); null with a message
// in `error` for any other form.
std::unique_ptr<ScannerDevice> makeScannerDevice(const std::string& backend, int kind, std::string& error);

}  // namespace pc
