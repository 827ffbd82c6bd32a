// The emulated SVGA adapter: 2 MiB of video memory behind a 64 KB window at A000h, the DAC, the
// attribute controller, the VGA and chip-specific index/data registers and the video BIOS
// (INT 10h). One personality (chosen with --adapter=NAME) decides which chip the probes find.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/zeroed_memory.h"

namespace pc {

// The registers of one INT 10h call or far call into the video BIOS. `buffer` is the memory that
// ES:DI (or ES:DX) names for the functions that fill or read a block; the BIOS never touches
// more than `bufferSize` bytes of it.
struct VideoRegs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t es = 0, di = 0, bp = 0;  // far addresses the BIOS returns (1130h: ES:BP)
  uint8_t* buffer = nullptr;
  std::size_t bufferSize = 0;

  uint8_t al() const { return ax & 0xFF; }
  uint8_t ah() const { return ax >> 8; }
  uint8_t bl() const { return bx & 0xFF; }
  uint8_t bh() const { return bx >> 8; }
  uint8_t cl() const { return cx & 0xFF; }
  uint8_t ch() const { return cx >> 8; }
  uint8_t dl() const { return dx & 0xFF; }
  uint8_t dh() const { return dx >> 8; }
};

// How the frontends read the visible picture: the mode's pixel format, size, where the first
// scan line starts in video memory and the distance between scan lines.
enum class PixelFormat : uint8_t {
  Text,     // a text mode: nothing of the graphics memory is shown
  Indexed8, // one byte per pixel through the DAC (and the pixel mask)
  Rgb555,   // 16-bit words: red bits 10-14, green 5-9, blue 0-4
  Rgb565,   // 16-bit words: red bits 11-15, green 5-10, blue 0-4
  Bgr24,    // three bytes per pixel: blue, green, red
};

struct ScanOut {
  PixelFormat format = PixelFormat::Text;
  uint16_t width = 0, height = 0;  // visible pixels (text: 640 x 400)
  uint32_t start = 0;              // byte address in video memory of pixel (0, 0)
  uint32_t pitch = 0;              // bytes from one scan line to the next
};

struct VideoPersonality;
struct VideoModeEntry;

class VideoAdapter {
 public:
  static constexpr std::size_t kMemoryBytes = 2u << 20;
  static constexpr std::size_t kWindowBytes = 0x10000;
  static constexpr uint16_t kRomSegment = 0xC000;
  static constexpr std::size_t kRomBytes = 0x8000;

  // An unknown personality name falls back to the default ("gd5426"); host options check the
  // name first with isVideoPersonality.
  explicit VideoAdapter(const std::string& personality);
  ~VideoAdapter();
  VideoAdapter(const VideoAdapter&) = delete;
  VideoAdapter& operator=(const VideoAdapter&) = delete;

  std::string personalityName() const;

  // Port I/O, as IN/OUT instructions see it.
  uint8_t in(uint16_t port);
  void out(uint16_t port, uint8_t value);
  void outw(uint16_t port, uint16_t value) {  // index in the low byte, data in the high byte
    out(port, value & 0xFF);
    out(port + 1, value >> 8);
  }

  // INT 10h. Returns false for a function this BIOS does not know (registers left unchanged).
  bool int10(VideoRegs& r);
  // A far call into the BIOS (the VESA window function). False when nothing lives there.
  bool callFar(uint16_t segment, uint16_t offset, VideoRegs& r);
  // Reads the adapter's ROM (segment C000h) as a far pointer names it: false, and nothing read,
  // when [segment:offset, +n) is not inside the ROM.
  bool readFar(uint16_t segment, uint16_t offset, void* dst, std::size_t n) const;
  // The same bytes as a pointer (for the character generator), or null.
  const uint8_t* farPointer(uint16_t segment, uint16_t offset, std::size_t n) const;

  // The 64 KB window at A000:0000: video memory at the current write bank offset, valid for
  // exactly kWindowBytes. The program always sets the read and write banks alike; reads through
  // this pointer see the write bank.
  uint8_t* window();
  uint32_t windowOffset() const;      // byte address in video memory of window()[0]
  uint32_t readWindowOffset() const;  // the same for the read bank

  // For the frontends and tests.
  const uint8_t* memory() const { return vram_.data(); }
  uint8_t* memory() { return vram_.data(); }
  ScanOut scanOut() const;
  const uint8_t* dac() const { return dac_.data(); }  // 256 x (R, G, B), 6 bits each
  uint8_t pixelMask() const { return pixelMask_; }
  uint8_t attribute(int index) const { return attr_[index & 0x1F]; }
  uint8_t overscan() const { return attr_[0x11]; }
  uint8_t biosMode() const { return biosMode_; }
  uint8_t hiddenDac() const { return hiddenDac_; }
  // The glyphs of the code page 437 font of height 8, 14 or 16 (256 x height bytes), or null.
  static const uint8_t* font(int height);

 private:
  uint8_t readSeq(uint8_t index);
  void writeSeq(uint8_t index, uint8_t value);
  uint8_t readCrtc(uint8_t index);
  void writeCrtc(uint8_t index, uint8_t value);
  uint8_t readGraphics(uint8_t index);
  void writeGraphics(uint8_t index, uint8_t value);
  uint8_t readAttribute();
  void writeAttribute(uint8_t value);
  uint8_t readPixelMask();
  void writePixelMask(uint8_t value);
  void resetDacCounterFor(uint16_t port);
  bool hasAttribute(uint8_t index) const;
  uint32_t bankOffset(bool forWrite) const;

  bool setMode(const VideoModeEntry* m, uint16_t number, bool keepMemory);
  const VideoModeEntry* findMode(uint16_t number, bool wide, bool hiColor) const;
  void loadDefaultPalette();
  void buildRom();
  bool vesaFunction(VideoRegs& r);
  bool vesaWindow(VideoRegs& r);
  bool paletteFunction(VideoRegs& r);
  bool fontFunction(VideoRegs& r);

  const VideoPersonality* p_;
  ZeroedMemory vram_;  // kMemoryBytes plus one window of slack past the end
  std::array<uint8_t, kRomBytes> rom_{};
  std::array<uint8_t, 768> dac_{};
  std::array<uint8_t, 256> seq_{}, crtc_{}, gfx_{};
  std::array<uint8_t, 32> attr_{};
  uint8_t misc_ = 0x63;  // Miscellaneous Output: bit 0 set, CRTC at 3D4h
  uint8_t seqIndex_ = 0, crtcIndex_ = 0, gfxIndex_ = 0, attrIndex_ = 0;
  bool attrFlipFlop_ = false;  // false: the next 3C0h write is an index
  uint8_t pixelMask_ = 0xFF, hiddenDac_ = 0, maskReads_ = 0;
  uint8_t dacReadIndex_ = 0, dacWriteIndex_ = 0, dacReadPart_ = 0, dacWritePart_ = 0;
  uint8_t dacLatch_[3] = {0, 0, 0};
  uint8_t dacState_ = 0;  // 3C7h: 0 write mode, 3 read mode
  uint8_t status_ = 0;    // 3DAh: retrace bits, toggled by reads
  uint8_t tsengKey_ = 0, segmentSelect_ = 0, port3d7_ = 0;
  bool tsengUnlocked_ = false;
  uint8_t biosMode_ = 3;
  uint16_t vesaMode_ = 0;       // the number 4F03h reports
  uint16_t vesaWindow_[2] = {0, 0};  // VESA window A and B positions (windows of their own)
  const VideoModeEntry* mode_ = nullptr;
  uint8_t pitchHigh_ = 0;  // scan-line length above CRTC 13h, set by the mode set
  bool keptMemory_ = false;  // bit 7 of the last mode number, reported back by 0Fh
  uint8_t page_ = 0;
  bool video7Ext_ = false, cirrusUnlocked_ = false;
};

// Personalities for --adapter: whether the name is one, and one line per personality for --help.
bool isVideoPersonality(const std::string& name);
std::string videoPersonalityHelp();
std::vector<std::string> videoPersonalityNames();

}  // namespace pc
