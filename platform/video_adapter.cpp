// The emulated SVGA adapter: the VGA ports with the chip-specific extensions of each family, the
// bank-switched window into 2 MiB of video memory and the video BIOS functions the program calls.
// Registers mask and clamp as the hardware does; nothing here fails on a bad value.
#include "platform/video_adapter.h"

#include <algorithm>
#include <cstring>

#include "platform/font_tables.h"
#include "platform/video_personality.h"

namespace pc {

namespace {

// ROM layout (segment C000h).
constexpr uint16_t kRomWindowFunction = 0x0100;  // far-call entry of the VESA window function
constexpr uint16_t kRomModeList = 0x0200;         // VESA mode list, FFFFh-terminated
constexpr uint16_t kRomOemString = 0x0380;
constexpr uint16_t kRomFont8 = 0x1000;
constexpr uint16_t kRomFont14 = 0x1800;
constexpr uint16_t kRomFont16 = 0x2600;

constexpr uint16_t kVesaOk = 0x004F;
constexpr uint16_t kVesaFailed = 0x014F;

void put16(uint8_t* p, uint16_t v) {
  p[0] = v & 0xFF;
  p[1] = v >> 8;
}

}  // namespace

VideoAdapter::VideoAdapter(const std::string& personality)
    : p_(findVideoPersonality(personality)), vram_(kMemoryBytes + kWindowBytes) {
  if (!p_) p_ = findVideoPersonality("gd5426");
  buildRom();
  // The state the BIOS leaves at power-on: 80 x 25 colour text.
  for (int i = 0; i < 16; ++i) attr_[i] = uint8_t(i);
  attr_[0x10] = 0x0C;
  attr_[0x12] = 0x0F;
  loadDefaultPalette();
}

VideoAdapter::~VideoAdapter() = default;

std::string VideoAdapter::personalityName() const { return p_->name; }

void VideoAdapter::buildRom() {
  rom_.fill(0);
  rom_[0] = 0x55;
  rom_[1] = 0xAA;
  rom_[2] = kRomBytes / 512;
  if (p_->family == ChipFamily::Paradise) std::memcpy(&rom_[0x7D], "VGA=", 4);
  rom_[kRomWindowFunction] = 0xCB;  // RETF: the call itself is served by callFar
  uint16_t at = kRomModeList;
  for (const VideoModeEntry& m : p_->modes)
    if (m.vesa && at + 2 < kRomOemString) {
      put16(&rom_[at], m.number);
      at += 2;
    }
  put16(&rom_[at], 0xFFFF);
  const char* oem = p_->help;
  std::size_t n = std::min<std::size_t>(std::strlen(oem), 0x7F);
  std::memcpy(&rom_[kRomOemString], oem, n);
  std::memcpy(&rom_[kRomFont8], kCp437Font8, sizeof kCp437Font8);
  std::memcpy(&rom_[kRomFont14], kCp437Font14, sizeof kCp437Font14);
  std::memcpy(&rom_[kRomFont16], kCp437Font16, sizeof kCp437Font16);
}

const uint8_t* VideoAdapter::font(int height) {
  switch (height) {
    case 8: return kCp437Font8;
    case 14: return kCp437Font14;
    case 16: return kCp437Font16;
    default: return nullptr;
  }
}

bool VideoAdapter::readFar(uint16_t segment, uint16_t offset, void* dst, std::size_t n) const {
  const uint8_t* p = farPointer(segment, offset, n);
  if (!p) return false;
  std::memcpy(dst, p, n);
  return true;
}

const uint8_t* VideoAdapter::farPointer(uint16_t segment, uint16_t offset, std::size_t n) const {
  // Any segment:offset pair that names the ROM's linear range is accepted.
  uint32_t linear = uint32_t(segment) * 16 + offset;
  uint32_t base = uint32_t(kRomSegment) * 16;
  if (linear < base || linear - base > kRomBytes || n > kRomBytes - (linear - base)) return nullptr;
  return &rom_[linear - base];
}

// ---- The palette: default contents, DAC ports, pixel mask and the Sierra hidden register ----

void VideoAdapter::loadDefaultPalette() {
  // 16 text colours (two-thirds intensity plus a third for the bright half, dark yellow as brown),
  // 16 greys, then a 6 x 6 x 6 cube; the rest black.
  dac_.fill(0);
  for (int i = 0; i < 16; ++i) {
    uint8_t hi = (i & 8) ? 21 : 0;
    uint8_t r = ((i & 4) ? 42 : 0) + hi, g = ((i & 2) ? 42 : 0) + hi, b = ((i & 1) ? 42 : 0) + hi;
    if (i == 6) g = 21;
    dac_[i * 3] = r;
    dac_[i * 3 + 1] = g;
    dac_[i * 3 + 2] = b;
  }
  for (int i = 0; i < 16; ++i) dac_[(16 + i) * 3] = dac_[(16 + i) * 3 + 1] = dac_[(16 + i) * 3 + 2] = uint8_t(i * 63 / 15);
  for (int i = 0; i < 216; ++i) {
    uint8_t* e = &dac_[(32 + i) * 3];
    e[0] = uint8_t((i % 6) * 63 / 5);
    e[1] = uint8_t((i / 6 % 6) * 63 / 5);
    e[2] = uint8_t((i / 36) * 63 / 5);
  }
}

// Four consecutive reads of 3C6h open the Sierra (and Cirrus) hidden register: the next read
// returns it, the next write sets it and closes it again. Any other DAC port closes it.
uint8_t VideoAdapter::readPixelMask() {
  bool hidden = p_->sierraDac || p_->family == ChipFamily::Cirrus;
  if (hidden && maskReads_ >= 4) return hiddenDac_;
  ++maskReads_;
  return pixelMask_;
}

void VideoAdapter::writePixelMask(uint8_t value) {
  bool hidden = p_->sierraDac || p_->family == ChipFamily::Cirrus;
  if (hidden && maskReads_ >= 4)
    hiddenDac_ = value;
  else
    pixelMask_ = value;
  maskReads_ = 0;
}

// ---- Index/data register files ----

uint8_t VideoAdapter::readSeq(uint8_t i) {
  switch (p_->family) {
    case ChipFamily::Trident:
      if (i == 0x0B) return p_->id;
      if (i == 0x0E) return seq_[i];
      break;
    case ChipFamily::Paradise:
      if (i == 0x06 || i == 0x11) return seq_[i];
      break;
    case ChipFamily::Video7:
      if (i == 0x06) return video7Ext_ ? 1 : 0;
      if (i >= 0x80) return video7Ext_ ? (i == 0x8E ? p_->id : seq_[i]) : 0;
      break;
    case ChipFamily::Cirrus:
      if (i == 0x06) return cirrusUnlocked_ ? 0x12 : 0x0F;
      break;
    default:
      break;
  }
  return i <= 4 ? seq_[i] : 0;
}

void VideoAdapter::writeSeq(uint8_t i, uint8_t v) {
  switch (p_->family) {
    case ChipFamily::Trident:
      if (i == 0x0B) return;                      // selects the register set; nothing to keep
      if (i == 0x0E) { seq_[i] = v ^ 0x02; return; }  // bit 1 inverts on write
      break;
    case ChipFamily::Paradise:
      if (i == 0x06 || i == 0x11) { seq_[i] = v; return; }
      break;
    case ChipFamily::Video7:
      if (i == 0x06) {
        if (v == 0xEA) video7Ext_ = true;
        else if (v == 0xAE) video7Ext_ = false;
        return;
      }
      if (i >= 0x80 && i != 0x8E) {
        if (video7Ext_) seq_[i] = v;
        return;
      }
      break;
    case ChipFamily::Cirrus:
      if (i == 0x06) { cirrusUnlocked_ = (v & 0x17) == 0x12; return; }
      break;
    default:
      break;
  }
  if (i <= 4) seq_[i] = v;
}

uint8_t VideoAdapter::readCrtc(uint8_t i) {
  switch (p_->family) {
    case ChipFamily::Tseng4000:
      if (i == 0x33) return crtc_[i];
      break;
    case ChipFamily::Paradise:
      if (i == 0x29 || (i == 0x2B && p_->paradiseScratch)) return crtc_[i];
      break;
    case ChipFamily::Video7:
      if (i == 0x1F) return crtc_[0x0C] ^ 0xEA;
      break;
    case ChipFamily::S3: {
      bool unlocked = crtc_[0x38] == 0x48;
      if (i == 0x38 || i == 0x39 || i == 0x41) return crtc_[i];
      if (i == 0x30) return unlocked ? p_->id : 0;
      if (i == 0x35) return unlocked ? crtc_[i] : 0;
      break;
    }
    case ChipFamily::Avance:
      if (i == 0x1A) return 0xC2;
      break;
    case ChipFamily::Cirrus:
      if (i == 0x27) return p_->id;
      break;
    default:
      break;
  }
  return i <= 0x18 ? crtc_[i] : 0;
}

void VideoAdapter::writeCrtc(uint8_t i, uint8_t v) {
  switch (p_->family) {
    case ChipFamily::Tseng4000:
      if (i == 0x33) { if (tsengUnlocked_) crtc_[i] = v; return; }
      break;
    case ChipFamily::Paradise:
      if (i == 0x29 || (i == 0x2B && p_->paradiseScratch)) { crtc_[i] = v; return; }
      break;
    case ChipFamily::S3:
      if (i == 0x38 || i == 0x39 || i == 0x41) { crtc_[i] = v; return; }
      if (i == 0x35) { if (crtc_[0x38] == 0x48) crtc_[i] = v & 0x0F; return; }
      break;
    default:
      break;
  }
  if (i <= 0x18) crtc_[i] = v;
}

uint8_t VideoAdapter::readGraphics(uint8_t i) {
  if (p_->family == ChipFamily::Paradise && (i == 0x09 || i == 0x0A || i == 0x0B || i == 0x0F)) return gfx_[i];
  if (p_->family == ChipFamily::Cirrus && (i == 0x09 || i == 0x0A || i == 0x0B)) return gfx_[i];
  return i <= 8 ? gfx_[i] : 0;
}

void VideoAdapter::writeGraphics(uint8_t i, uint8_t v) {
  bool ext = (p_->family == ChipFamily::Paradise && (i == 0x09 || i == 0x0A || i == 0x0B || i == 0x0F)) ||
             (p_->family == ChipFamily::Cirrus && (i == 0x09 || i == 0x0A || i == 0x0B));
  if (ext || i <= 8) gfx_[i] = v;
}

bool VideoAdapter::hasAttribute(uint8_t i) const {
  bool tseng = p_->family == ChipFamily::Tseng4000 || p_->family == ChipFamily::Tseng3000;
  return i <= 0x14 || (tseng && i == 0x16 && tsengUnlocked_);
}

uint8_t VideoAdapter::readAttribute() {
  uint8_t i = attrIndex_ & 0x1F;
  return hasAttribute(i) ? attr_[i] : 0;
}

void VideoAdapter::writeAttribute(uint8_t v) {
  if (!attrFlipFlop_) {
    attrIndex_ = v;  // bit 5: the palette address source, kept with the index
  } else {
    uint8_t i = attrIndex_ & 0x1F;
    if (hasAttribute(i)) attr_[i] = i < 16 ? (v & 0x3F) : v;
  }
  attrFlipFlop_ = !attrFlipFlop_;
}

uint8_t VideoAdapter::in(uint16_t port) {
  bool colour = misc_ & 1;
  uint16_t crtcIndexPort = colour ? 0x3D4 : 0x3B4;
  if (port == crtcIndexPort) return crtcIndex_;
  if (port == crtcIndexPort + 1) return readCrtc(crtcIndex_);
  if (port == (colour ? 0x3DA : 0x3BA)) {
    attrFlipFlop_ = false;
    status_ ^= 0x09;  // vertical retrace (bit 3) and display-disabled (bit 0) come and go
    return status_;
  }
  if (port != 0x3C6) resetDacCounterFor(port);
  switch (port) {
    case 0x3C0: return attrIndex_;
    case 0x3C1: return readAttribute();
    case 0x3C2: return 0x10;  // input status 0: switch sense
    case 0x3C4: return seqIndex_;
    case 0x3C5: return readSeq(seqIndex_);
    case 0x3C6: return readPixelMask();
    case 0x3C7: return dacState_;
    case 0x3C8: return dacWriteIndex_;
    case 0x3C9: {
      uint8_t v = dac_[dacReadIndex_ * 3 + dacReadPart_];
      if (++dacReadPart_ == 3) { dacReadPart_ = 0; ++dacReadIndex_; }
      return v;
    }
    case 0x3CC: return misc_;
    case 0x3CD:
      if (p_->family == ChipFamily::Tseng4000 || p_->family == ChipFamily::Tseng3000) return segmentSelect_;
      return 0xFF;
    case 0x3CE: return gfxIndex_;
    case 0x3CF: return readGraphics(gfxIndex_);
    case 0x3D7: return p_->family == ChipFamily::Avance ? port3d7_ : 0xFF;
    default: return 0xFF;
  }
}

void VideoAdapter::resetDacCounterFor(uint16_t port) {
  if (port >= 0x3C7 && port <= 0x3C9) maskReads_ = 0;
}

void VideoAdapter::out(uint16_t port, uint8_t v) {
  bool colour = misc_ & 1;
  uint16_t crtcIndexPort = colour ? 0x3D4 : 0x3B4;
  if (port == crtcIndexPort) { crtcIndex_ = v; return; }
  if (port == crtcIndexPort + 1) { writeCrtc(crtcIndex_, v); return; }
  // The Tseng key: 03h to the Hercules compatibility port, then A0h to the mode control port.
  if (port == 0x3BF) { tsengKey_ = v; return; }
  if (port == (colour ? 0x3D8 : 0x3B8)) {
    bool tseng = p_->family == ChipFamily::Tseng4000 || p_->family == ChipFamily::Tseng3000;
    if (tseng) tsengUnlocked_ = tsengKey_ == 0x03 && v == 0xA0;
    return;
  }
  resetDacCounterFor(port);
  switch (port) {
    case 0x3C0: writeAttribute(v); break;
    case 0x3C2: misc_ = v; break;
    case 0x3C4: seqIndex_ = v; break;
    case 0x3C5: writeSeq(seqIndex_, v); break;
    case 0x3C6: writePixelMask(v); break;
    case 0x3C7: dacReadIndex_ = v; dacReadPart_ = 0; dacState_ = 3; break;
    case 0x3C8: dacWriteIndex_ = v; dacWritePart_ = 0; dacState_ = 0; break;
    case 0x3C9:
      dacLatch_[dacWritePart_] = v & 0x3F;
      if (++dacWritePart_ == 3) {
        std::memcpy(&dac_[dacWriteIndex_ * 3], dacLatch_, 3);
        dacWritePart_ = 0;
        ++dacWriteIndex_;
      }
      break;
    case 0x3CD:
      if (p_->family == ChipFamily::Tseng4000 || p_->family == ChipFamily::Tseng3000) segmentSelect_ = v;
      break;
    case 0x3CE: gfxIndex_ = v; break;
    case 0x3CF: writeGraphics(gfxIndex_, v); break;
    case 0x3D7:
      if (p_->family == ChipFamily::Avance) port3d7_ = v;
      break;
    default: break;
  }
}

// ---- The window ----

uint32_t VideoAdapter::bankOffset(bool forWrite) const {
  uint32_t off = 0;
  if (p_->family == ChipFamily::PlainVga) {  // a VESA BIOS with windows of its own
    int w = (forWrite && p_->windowB) ? 1 : 0;
    off = uint32_t(vesaWindow_[w]) * p_->granularityKb * 1024u;
  } else {
    switch (p_->family) {
      case ChipFamily::Tseng4000:
        off = uint32_t(forWrite ? segmentSelect_ & 0x0F : segmentSelect_ >> 4) << 16;
        break;
      case ChipFamily::Tseng3000:
        off = uint32_t(forWrite ? segmentSelect_ & 7 : (segmentSelect_ >> 3) & 7) << 16;
        break;
      case ChipFamily::Trident: off = uint32_t(seq_[0x0E] & 0x0F) << 16; break;
      case ChipFamily::Paradise: {
        uint8_t g = (forWrite && (gfx_[0x0B] & 0x08)) ? gfx_[0x0A] : gfx_[0x09];
        off = uint32_t(g & 0x7F) << 12;
        break;
      }
      case ChipFamily::Video7:
        if (p_->id >= 0x50 && p_->id <= 0x59) {
          uint8_t f6 = seq_[0xF6];
          uint32_t high = forWrite ? (f6 & 3) << 2 : (f6 & 0x0C);
          off = (high | ((misc_ >> 4) & 2) | (seq_[0xF9] & 1)) << 16;
        } else {
          off = uint32_t((forWrite ? seq_[0xE8] : seq_[0xE9]) >> 4) << 16;
        }
        break;
      case ChipFamily::S3: off = uint32_t(crtc_[0x35] & 0x0F) << 16; break;
      case ChipFamily::Avance: off = uint32_t(port3d7_ & 0x0F) << 16; break;
      case ChipFamily::Cirrus: {
        uint8_t g = (forWrite && (gfx_[0x0B] & 0x01)) ? gfx_[0x0A] : gfx_[0x09];
        off = uint32_t(g) << ((gfx_[0x0B] & 0x20) ? 14 : 12);
        break;
      }
      case ChipFamily::PlainVga: break;
      default: break;
    }
  }
  return off % kMemoryBytes;
}

uint8_t* VideoAdapter::window() { return vram_.data() + bankOffset(true); }
uint32_t VideoAdapter::windowOffset() const { return bankOffset(true); }
uint32_t VideoAdapter::readWindowOffset() const { return bankOffset(false); }

ScanOut VideoAdapter::scanOut() const {
  ScanOut s;
  if (!mode_) {
    s.width = 640;
    s.height = 400;
    return s;
  }
  s.format = mode_->format;
  s.width = mode_->width;
  s.height = mode_->height;
  s.pitch = (uint32_t(pitchHigh_) * 256 + crtc_[0x13]) * 8;
  s.start = ((uint32_t(crtc_[0x0C]) << 8 | crtc_[0x0D]) * 4) % kMemoryBytes;
  return s;
}

// ---- BIOS ----

const VideoModeEntry* VideoAdapter::findMode(uint16_t number, bool wide, bool hiColor) const {
  static const VideoModeEntry kMode13{0x13, 320, 200, 320, PixelFormat::Indexed8, false, false};
  if (!wide && !hiColor && number == 0x13) return &kMode13;
  for (const VideoModeEntry& m : p_->modes) {
    if (m.number != number || m.hiColor != hiColor) continue;
    if (wide && !m.vesa && !p_->extendedCall) continue;
    if (!wide && number >= 0x100) continue;
    return &m;
  }
  return nullptr;
}

bool VideoAdapter::setMode(const VideoModeEntry* m, uint16_t number, bool keepMemory) {
  if (m && uint32_t(m->pitch) * m->height > uint32_t(p_->memoryKb) * 1024) return false;
  mode_ = m;
  biosMode_ = uint8_t(number & 0x7F);
  vesaMode_ = number;
  keptMemory_ = keepMemory;
  if (!keepMemory) vram_.clear();
  loadDefaultPalette();
  pixelMask_ = 0xFF;
  for (int i = 0; i < 16; ++i) attr_[i] = uint8_t(i);
  attr_[0x11] = 0;
  attr_[0x10] = m ? 0x41 : 0x0C;
  // The Tseng HiColor call switches the Sierra DAC to 15-bit pixels; everything else resets it.
  // (The picture shown follows the mode's own format.)
  hiddenDac_ = (m && m->hiColor) ? 0xA0 : 0;
  // Scan-line length and display start in the CRTC, banks back to 0.
  uint32_t units = m ? m->pitch / 8 : 40;
  crtc_[0x13] = units & 0xFF;
  pitchHigh_ = uint8_t(units >> 8);
  crtc_[0x0C] = crtc_[0x0D] = 0;
  segmentSelect_ = 0;
  port3d7_ = 0;
  seq_[0x0E] = 0;
  seq_[0xE8] = seq_[0xE9] = seq_[0xF6] = seq_[0xF9] = 0;
  gfx_[0x09] = gfx_[0x0A] = 0;
  crtc_[0x35] = 0;
  vesaWindow_[0] = vesaWindow_[1] = 0;
  page_ = 0;
  return true;
}

bool VideoAdapter::int10(VideoRegs& r) {
  switch (r.ah()) {
    case 0x00: {  // set mode: AL bit 7 keeps video memory
      uint8_t n = r.al() & 0x7F;
      const VideoModeEntry* m = n == 0x03 ? nullptr : findMode(n, false, false);
      if (n != 0x03 && !m) return true;  // unknown mode: nothing changes
      setMode(m, n, r.al() & 0x80);
      return true;
    }
    case 0x05:  // select display page; only page 0 exists in graphics modes
      page_ = r.al();
      return true;
    case 0x0F:  // get mode: AL mode (bit 7 as last set), AH columns, BH page
      r.ax = uint16_t((mode_ ? mode_->width / 8 : 80) << 8 | biosMode_ | (keptMemory_ ? 0x80 : 0));
      r.bx = uint16_t(page_ << 8 | r.bl());
      return true;
    case 0x10:
      if (r.al() == 0xF0) {  // Tseng HiColor mode set, BL = mode
        if (p_->family != ChipFamily::Tseng4000 || !p_->sierraDac) return false;
        const VideoModeEntry* m = findMode(r.bl(), false, true);
        if (m && setMode(m, r.bl(), false)) r.ax = 0x0010;
        return true;
      }
      return paletteFunction(r);
    case 0x11:
      return fontFunction(r);
    case 0x4F:
      return vesaFunction(r);
    default:
      return false;
  }
}

bool VideoAdapter::paletteFunction(VideoRegs& r) {
  auto haveBuffer = [&](std::size_t n) { return r.buffer && r.bufferSize >= n; };
  switch (r.al()) {
    case 0x00: if (r.bl() < 16) attr_[r.bl()] = r.bh() & 0x3F; return true;
    case 0x01: attr_[0x11] = r.bh(); return true;
    case 0x02:  // all 16 palette registers and overscan from ES:DX
      if (haveBuffer(17)) {
        for (int i = 0; i < 16; ++i) attr_[i] = r.buffer[i] & 0x3F;
        attr_[0x11] = r.buffer[16];
      }
      return true;
    case 0x03: return true;  // blink/intensity: no text is shown
    case 0x07: r.bx = uint16_t((r.bl() < 16 ? attr_[r.bl()] : 0) << 8 | r.bl()); return true;
    case 0x08: r.bx = uint16_t(attr_[0x11] << 8 | r.bl()); return true;
    case 0x09:
      if (haveBuffer(17)) {
        std::memcpy(r.buffer, attr_.data(), 16);
        r.buffer[16] = attr_[0x11];
      }
      return true;
    case 0x10: {  // one DAC entry: BX index, DH red, CH green, CL blue
      uint8_t* e = &dac_[(r.bx & 0xFF) * 3];
      e[0] = r.dh() & 0x3F;
      e[1] = r.ch() & 0x3F;
      e[2] = r.cl() & 0x3F;
      return true;
    }
    case 0x12:
    case 0x17: {  // a block of DAC entries: BX first, CX count, ES:DX buffer of 3 x CX bytes
      std::size_t first = std::min<std::size_t>(r.bx, 256);
      std::size_t count = std::min<std::size_t>(r.cx, 256 - first);
      if (!r.buffer) return true;
      count = std::min(count, r.bufferSize / 3);
      for (std::size_t i = 0; i < count * 3; ++i) {
        if (r.al() == 0x12)
          dac_[first * 3 + i] = r.buffer[i] & 0x3F;
        else
          r.buffer[i] = dac_[first * 3 + i];
      }
      return true;
    }
    case 0x15: {
      const uint8_t* e = &dac_[(r.bx & 0xFF) * 3];
      r.dx = uint16_t(e[0] << 8 | r.dl());
      r.cx = uint16_t(e[1] << 8 | e[2]);
      return true;
    }
    default:
      return false;
  }
}

bool VideoAdapter::fontFunction(VideoRegs& r) {
  if (r.al() != 0x30) return false;
  uint16_t off = 0, height = 0;
  switch (r.bh()) {
    case 0x02: off = kRomFont14; height = 14; break;
    case 0x03: off = kRomFont8; height = 8; break;
    case 0x04: off = kRomFont8 + 128 * 8; height = 8; break;  // the upper half of the 8-line font
    case 0x06: off = kRomFont16; height = 16; break;
    default: return true;  // other tables do not exist: ES:BP stays as it was
  }
  r.es = kRomSegment;
  r.bp = off;
  r.cx = height;
  uint16_t rows = mode_ ? mode_->height / height : 25;
  r.dx = uint16_t((r.dx & 0xFF00) | uint8_t(rows - 1));
  return true;
}

bool VideoAdapter::vesaFunction(VideoRegs& r) {
  bool vbe = p_->vesaVersion != 0;
  switch (r.al()) {
    case 0x00: {  // controller information into ES:DI (256 bytes)
      if (!vbe) return false;
      if (!r.buffer || r.bufferSize < 256) { r.ax = kVesaFailed; return true; }
      std::memset(r.buffer, 0, 256);
      std::memcpy(r.buffer, "VESA", 4);
      put16(r.buffer + 4, p_->vesaVersion);
      put16(r.buffer + 6, kRomOemString);
      put16(r.buffer + 8, kRomSegment);
      put16(r.buffer + 0x0E, kRomModeList);
      put16(r.buffer + 0x10, kRomSegment);
      put16(r.buffer + 0x12, uint16_t(p_->memoryKb / 64));
      r.ax = kVesaOk;
      return true;
    }
    case 0x01: {  // mode information for CX into ES:DI (256 bytes)
      if (!vbe) return false;
      const VideoModeEntry* m = nullptr;
      for (const VideoModeEntry& e : p_->modes)
        if (e.vesa && e.number == (r.cx & 0x1FF)) m = &e;
      if (!m || !r.buffer || r.bufferSize < 256) { r.ax = kVesaFailed; return true; }
      uint8_t* b = r.buffer;
      std::memset(b, 0, 256);
      bool fits = uint32_t(m->pitch) * m->height <= uint32_t(p_->memoryKb) * 1024;
      put16(b, fits ? 0x1B : 0x1A);  // supported, extended information, colour, graphics
      b[2] = p_->windowB ? 0x03 : 0x07;  // window A: exists, readable (and writable without B)
      b[3] = p_->windowB ? 0x05 : 0x00;  // window B: exists, writable
      put16(b + 4, p_->granularityKb);
      put16(b + 6, 64);
      put16(b + 8, 0xA000);
      put16(b + 0x0A, p_->windowB ? 0xA000 : 0);
      if (p_->windowFunction) {
        put16(b + 0x0C, kRomWindowFunction);
        put16(b + 0x0E, kRomSegment);
      }
      put16(b + 0x10, m->pitch);
      put16(b + 0x12, m->width);
      put16(b + 0x14, m->height);
      b[0x16] = 8;
      b[0x17] = 16;
      b[0x18] = 1;
      b[0x19] = m->format == PixelFormat::Indexed8 ? 8 : m->format == PixelFormat::Bgr24 ? 24 : 15;
      b[0x1A] = 1;
      b[0x1B] = m->format == PixelFormat::Indexed8 ? 4 : 6;  // packed pixel, direct colour
      b[0x1E] = 1;
      if (m->format == PixelFormat::Rgb555) {
        const uint8_t masks[8] = {5, 10, 5, 5, 5, 0, 1, 15};
        std::memcpy(b + 0x1F, masks, 8);
      } else if (m->format == PixelFormat::Bgr24) {
        const uint8_t masks[8] = {8, 16, 8, 8, 8, 0, 0, 0};
        std::memcpy(b + 0x1F, masks, 8);
      }
      r.ax = kVesaOk;
      return true;
    }
    case 0x02: {  // set mode BX (bit 15 keeps memory)
      if (!vbe && !p_->extendedCall) return false;
      uint16_t n = r.bx & 0x7FFF;  // bit 15 keeps memory; chips number their own modes above 1FFh
      const VideoModeEntry* m = n < 0x100 ? findMode(n, false, false) : findMode(n, true, false);
      bool ok = (n == 0x03 || m) && setMode(m, n, r.bx & 0x8000);
      r.ax = ok ? kVesaOk : kVesaFailed;
      return true;
    }
    case 0x03:  // current mode into BX
      if (!vbe && !p_->extendedCall) return false;
      r.bx = vesaMode_;
      r.ax = kVesaOk;
      return true;
    case 0x04:  // state save/restore: not offered by these BIOSes
      if (!vbe) return false;
      r.ax = kVesaFailed;
      return true;
    case 0x05:
      if (!vbe) return false;
      return vesaWindow(r);
    default:
      return false;
  }
}

// 4F05h: BH 0 sets window BL to position DX (granularity units), BH 1 reads it into DX.
bool VideoAdapter::vesaWindow(VideoRegs& r) {
  uint8_t w = r.bl();
  if (w > 1 || (w == 1 && !p_->windowB) || r.bh() > 1) {
    r.ax = kVesaFailed;
    return true;
  }
  if (r.bh() == 0) {
    uint32_t limit = uint32_t(kMemoryBytes / 1024) / p_->granularityKb;
    if (p_->family == ChipFamily::Cirrus) limit = std::min<uint32_t>(limit, 256);
    uint16_t pos = uint16_t(r.dx % limit);
    vesaWindow_[w] = pos;
    if (!p_->windowB) vesaWindow_[1] = pos;
    // A Cirrus BIOS moves the window through its own bank register.
    if (p_->family == ChipFamily::Cirrus) gfx_[w == 0 ? 0x09 : 0x0A] = uint8_t(pos);
  } else {
    r.dx = p_->family == ChipFamily::Cirrus ? gfx_[w == 0 ? 0x09 : 0x0A] : vesaWindow_[w];
  }
  r.ax = kVesaOk;
  return true;
}

bool VideoAdapter::callFar(uint16_t segment, uint16_t offset, VideoRegs& r) {
  if (!p_->windowFunction || segment != kRomSegment || offset != kRomWindowFunction) return false;
  // The window function takes BH/BL/DX as 4F05h does and returns nothing useful in AX.
  uint16_t ax = r.ax;
  vesaWindow(r);
  r.ax = ax;
  return true;
}

}  // namespace pc
