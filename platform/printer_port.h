// The first parallel port (LPT1): data, status and control registers at 378h-37Ah, feeding the
// host sink of --printer: "file:PATH" (appended to), "pipe:COMMAND" (the command's standard
// input) or a character device path. A job starts with the first byte strobed after the
// printer was selected and ends when the program drops SELECT IN; the sink's troubles show
// only as status bits, as a real printer's would.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace pc {

// Status register (base + 1).
enum PrinterStatusBits : uint8_t {
  StatusNotError = 0x08,   // clear: the printer reports an error
  StatusSelected = 0x10,   // clear: off line / not selected
  StatusPaperOut = 0x20,   // set: out of paper
  StatusNotAck = 0x40,     // clear while a byte is acknowledged
  StatusNotBusy = 0x80,    // clear: busy, the byte cannot be taken yet
};
// Control register (base + 2).
enum PrinterControlBits : uint8_t {
  ControlStrobe = 0x01,    // set: strobe asserted; the data byte is taken when it drops
  ControlNotInit = 0x04,   // clear: initialise the printer
  ControlSelectIn = 0x08,  // set: printer selected; dropping it ends the job
};

constexpr uint16_t Lpt1Base = 0x378;
constexpr uint32_t Lpt1BiosWord = 0x408;  // BIOS data area 0040:0008, the first port's base

// Whether a --printer value names a sink this port can drive ("file:PATH", "pipe:COMMAND" or
// an absolute device path).
bool validPrinterSink(const std::string& sink);

class PrinterSink;
struct JobBuffer;
enum class SinkState;

class PrinterPort {
 public:
  // An empty sink: no port (the BIOS word stays 0 and the registers float high). stallLimit is
  // how long a sink may take no byte before the printer reads as not selected.
  explicit PrinterPort(const std::string& sink,
                       std::chrono::milliseconds stallLimit = std::chrono::milliseconds(30000));
  ~PrinterPort();
  PrinterPort(const PrinterPort&) = delete;
  PrinterPort& operator=(const PrinterPort&) = delete;

  bool present() const { return sink_ != nullptr; }
  uint8_t in(uint16_t port);
  void out(uint16_t port, uint8_t value);

 private:
  void strobe();
  void endJob();
  uint8_t status();
  SinkState feedSink();
  void note(SinkState s);

  std::unique_ptr<PrinterSink> sink_;
  std::unique_ptr<JobBuffer> job_;
  std::chrono::milliseconds stallLimit_;
  uint8_t data_ = 0;
  uint8_t control_ = ControlNotInit;
  bool inJob_ = false;
  // The sink's state: a failed job stays failed until the printer is selected again.
  bool failed_ = false, paperOut_ = false, offLine_ = false;
};

}  // namespace pc
