// The BIOS keyboard: its buffer lives in the emulated BIOS data area, so a program that compares
// the head and tail words itself sees what INT 16h sees. The key tables are those of a United
// Kingdom keyboard (Shift+3 gives the pound sign, code page 437 byte 9Ch).
#include "platform/keyboard.h"

#include "platform/cp437.h"

#include <cctype>
#include <cstring>

#include "platform/dos_memory.h"
#include "platform/machine.h"

namespace pc {

namespace {

struct KeyRow {
  uint8_t scan;
  uint16_t normal, shift, ctrl, alt;  // BIOS key words; 0: no key for that combination
};

// Letters are handled apart (case, Ctrl+letter control codes, Caps Lock).
constexpr KeyRow kKeys[] = {
    {0x01, 0x011B, 0x011B, 0x011B, 0x0100},  // Esc
    {0x02, 0x0231, 0x0221, 0x0000, 0x7800},  // 1 !
    {0x03, 0x0332, 0x0322, 0x0300, 0x7900},  // 2 "
    {0x04, 0x0433, 0x049C, 0x0000, 0x7A00},  // 3 pound
    {0x05, 0x0534, 0x0524, 0x0000, 0x7B00},  // 4 $
    {0x06, 0x0635, 0x0625, 0x0000, 0x7C00},  // 5 %
    {0x07, 0x0736, 0x075E, 0x071E, 0x7D00},  // 6 ^
    {0x08, 0x0837, 0x0826, 0x0000, 0x7E00},  // 7 &
    {0x09, 0x0938, 0x092A, 0x0000, 0x7F00},  // 8 *
    {0x0A, 0x0A39, 0x0A28, 0x0000, 0x8000},  // 9 (
    {0x0B, 0x0B30, 0x0B29, 0x0000, 0x8100},  // 0 )
    {0x0C, 0x0C2D, 0x0C5F, 0x0C1F, 0x8200},  // - _
    {0x0D, 0x0D3D, 0x0D2B, 0x0000, 0x8300},  // = +
    {0x0E, 0x0E08, 0x0E08, 0x0E7F, 0x0E00},  // Backspace
    {0x0F, 0x0F09, 0x0F00, 0x9400, 0xA500},  // Tab
    {0x1A, 0x1A5B, 0x1A7B, 0x1A1B, 0x1A00},  // [ {
    {0x1B, 0x1B5D, 0x1B7D, 0x1B1D, 0x1B00},  // ] }
    {0x1C, 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},  // Enter
    {0x27, 0x273B, 0x273A, 0x0000, 0x2700},  // ; :
    {0x28, 0x2827, 0x2840, 0x0000, 0x2800},  // ' @
    {0x29, 0x2960, 0x29AA, 0x0000, 0x2900},  // ` not-sign
    {0x2B, 0x2B23, 0x2B7E, 0x0000, 0x2B00},  // # ~
    {0x33, 0x332C, 0x333C, 0x0000, 0x3300},  // , <
    {0x34, 0x342E, 0x343E, 0x0000, 0x3400},  // . >
    {0x35, 0x352F, 0x353F, 0x0000, 0x3500},  // / ?
    {0x39, 0x3920, 0x3920, 0x3920, 0x3920},  // Space
    {0x47, 0x4700, 0x4700, 0x7700, 0x9700},  // Home
    {0x48, 0x4800, 0x4800, 0x8D00, 0x9800},  // Up
    {0x49, 0x4900, 0x4900, 0x8400, 0x9900},  // PgUp
    {0x4B, 0x4B00, 0x4B00, 0x7300, 0x9B00},  // Left
    {0x4D, 0x4D00, 0x4D00, 0x7400, 0x9D00},  // Right
    {0x4F, 0x4F00, 0x4F00, 0x7500, 0x9F00},  // End
    {0x50, 0x5000, 0x5000, 0x9100, 0xA000},  // Down
    {0x51, 0x5100, 0x5100, 0x7600, 0xA100},  // PgDn
    {0x52, 0x5200, 0x5200, 0x9200, 0xA200},  // Ins
    {0x53, 0x5300, 0x5300, 0x9300, 0xA300},  // Del
    {0x56, 0x565C, 0x567C, 0x0000, 0x5600},  // \ | (the key beside left Shift)
    {0x57, 0x8500, 0x8700, 0x8900, 0x8B00},  // F11
    {0x58, 0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
};

// The letter rows by scan code: 10h-19h, 1Eh-26h, 2Ch-32h.
constexpr const char* kLetterRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
constexpr uint8_t kLetterRowScan[] = {0x10, 0x1E, 0x2C};

char letterOfScan(uint8_t scan) {
  for (int row = 0; row < 3; ++row) {
    size_t n = std::strlen(kLetterRows[row]);
    if (scan >= kLetterRowScan[row] && scan < kLetterRowScan[row] + n) return kLetterRows[row][scan - kLetterRowScan[row]];
  }
  return 0;
}

const KeyRow* rowOfScan(uint8_t scan) {
  for (const KeyRow& k : kKeys)
    if (k.scan == scan) return &k;
  return nullptr;
}

struct NamedKey {
  const char* name;
  uint8_t scan;
};
constexpr NamedKey kNamedKeys[] = {
    {"Enter", 0x1C}, {"Esc", 0x01},  {"Backspace", 0x0E}, {"Tab", 0x0F},  {"Ins", 0x52},
    {"Del", 0x53},   {"Home", 0x47}, {"End", 0x4F},       {"PgUp", 0x49}, {"PgDn", 0x51},
    {"Up", 0x48},    {"Down", 0x50}, {"Left", 0x4B},      {"Right", 0x4D}, {"Space", 0x39},
    {"F11", 0x57},   {"F12", 0x58},
};


bool equalsIgnoreCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

uint16_t biosKeyCode(uint8_t scan, uint8_t shiftBits) {
  bool shift = shiftBits & (LeftShiftDown | RightShiftDown);
  if (char letter = letterOfScan(scan)) {
    uint16_t high = uint16_t(scan << 8);
    if (shiftBits & AltDown) return high;
    if (shiftBits & CtrlDown) return uint16_t(high | (letter - 'a' + 1));
    bool upper = shift != bool(shiftBits & CapsLockOn);
    return uint16_t(high | uint8_t(upper ? letter - 'a' + 'A' : letter));
  }
  if (scan >= 0x3B && scan <= 0x44) {  // F1-F10
    if (shiftBits & AltDown) return uint16_t((scan + 0x2D) << 8);
    if (shiftBits & CtrlDown) return uint16_t((scan + 0x23) << 8);
    if (shift) return uint16_t((scan + 0x19) << 8);
    return uint16_t(scan << 8);
  }
  const KeyRow* k = rowOfScan(scan);
  if (!k) return 0;
  if (shiftBits & AltDown) return k->alt;
  if (shiftBits & CtrlDown) return k->ctrl;
  return shift ? k->shift : k->normal;
}

uint8_t scanForChar(uint8_t ch, bool& shifted) {
  shifted = false;
  if (std::isalpha(ch) && ch < 0x80) {
    char lower = char(std::tolower(ch));
    for (int row = 0; row < 3; ++row)
      if (const char* p = std::strchr(kLetterRows[row], lower)) {
        shifted = std::isupper(ch);
        return uint8_t(kLetterRowScan[row] + (p - kLetterRows[row]));
      }
  }
  for (const KeyRow& k : kKeys)
    if ((k.normal & 0xFF) == ch && ch) return k.scan;
  for (const KeyRow& k : kKeys)
    if ((k.shift & 0xFF) == ch && ch) {
      shifted = true;
      return k.scan;
    }
  return 0;
}

uint8_t unicodeToCp437(uint32_t cp) {
  if (cp < 0x80) return uint8_t(cp);
  for (int i = 0; i < 128; ++i)
    if (kCp437High[i] == cp) return uint8_t(0x80 + i);
  return 0;
}

uint8_t namedKeyScan(const std::string& name) {
  for (const NamedKey& k : kNamedKeys)
    if (equalsIgnoreCase(name, k.name)) return k.scan;
  if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
    int n = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > 10) return 0;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1 && n <= 10 && name[1] != '0') return uint8_t(0x3A + n);
  }
  return 0;
}

// ---- the keyboard ----

Keyboard::Keyboard(Machine& machine) : machine_(machine) {
  setWord(kHead, kBufferStart);
  setWord(kTail, kBufferStart);
  setWord(0x480, kBufferStart);  // the buffer's start and end, as the BIOS data area names them
  setWord(0x482, kBufferEnd);
  *machine_.memory().linear(kShiftState) = 0;
}

uint16_t Keyboard::word(uint32_t linear) {
  const uint8_t* p = machine_.memory().linear(linear);
  return uint16_t(p[0] | p[1] << 8);
}

void Keyboard::setWord(uint32_t linear, uint16_t v) {
  uint8_t* p = machine_.memory().linear(linear);
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The program may have written the head word itself (to flush the buffer, as DOS programs do);
// a pointer outside the buffer or off a word boundary is put back to an empty buffer rather
// than followed.
bool Keyboard::take(uint16_t& code, bool remove) {
  uint16_t head = word(kHead), tail = word(kTail);
  auto valid = [](uint16_t p) { return p >= kBufferStart && p < kBufferEnd && (p - kBufferStart) % 2 == 0; };
  if (!valid(head) || !valid(tail)) {
    setWord(kHead, kBufferStart);
    setWord(kTail, kBufferStart);
    return false;
  }
  if (head == tail) return false;
  code = word(0x400u + head);
  if (remove) {
    head = uint16_t(head + 2);
    if (head >= kBufferEnd) head = kBufferStart;
    setWord(kHead, head);
  }
  return true;
}

bool Keyboard::bufferEmpty() {
  uint16_t code;
  return !take(code, false);
}

bool Keyboard::bufferFull() {
  uint16_t code;
  take(code, false);  // repairs damaged pointers
  uint16_t next = uint16_t(word(kTail) + 2);
  if (next >= kBufferEnd) next = kBufferStart;
  return next == word(kHead);
}

bool Keyboard::keyPressed(uint16_t code) {
  if (bufferFull()) return false;
  uint16_t tail = word(kTail);
  setWord(0x400u + tail, code);
  tail = uint16_t(tail + 2);
  if (tail >= kBufferEnd) tail = kBufferStart;
  setWord(kTail, tail);
  return true;
}

void Keyboard::setHostShift(uint8_t bits) {
  hostShift_ = bits;
  *machine_.memory().linear(kShiftState) = uint8_t(hostShift_ | scriptShift_);
}

void Keyboard::setScriptShift(uint8_t bits) {
  scriptShift_ = bits;
  *machine_.memory().linear(kShiftState) = uint8_t(hostShift_ | scriptShift_);
}

uint8_t Keyboard::shiftState() { return *machine_.memory().linear(kShiftState); }

bool Keyboard::int16(KeyboardRegs& r) {
  uint16_t code = 0;
  switch (r.ax >> 8) {
    case 0x00:
    case 0x10:
      while (!take(code, true)) {
        if (!machine_.inputCanArrive()) {
          r.ax = 0;
          return true;
        }
        machine_.pollHost(HostPoll::KeyWait);
      }
      r.ax = code;
      return true;
    case 0x01:
    case 0x11:
      machine_.pollHost(HostPoll::Keys);
      r.zeroFlag = !take(code, false);
      if (!r.zeroFlag) r.ax = code;
      return true;
    case 0x02:
    case 0x12:
      machine_.pollHost(HostPoll::Keys);
      r.ax = uint16_t((r.ax & 0xFF00) | shiftState());
      return true;
    default:
      return false;
  }
}

uint8_t Keyboard::readCharNoEcho() {
  if (pendingScan_ >= 0) {
    uint8_t scan = uint8_t(pendingScan_);
    pendingScan_ = -1;
    return scan;
  }
  KeyboardRegs r;
  r.ax = 0x0000;
  int16(r);
  uint8_t ch = uint8_t(r.ax);
  if (ch == 0) pendingScan_ = r.ax >> 8;
  return ch;
}

}  // namespace pc
