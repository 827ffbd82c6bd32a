// The BIOS keyboard of the emulated PC: the type-ahead buffer in the BIOS data area (head and
// tail words at 0040:001Ah/001Ch, 16 words of scan<<8|character from 0040:001Eh), the
// shift-state byte at 0040:0017h, INT 16h and DOS "read character without echo" (INT 21h AH=07h).
// Host keys become PC scan codes and code page 437 characters.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

class Machine;

// Bits of the shift-state byte (INT 16h AH=02h).
enum ShiftBits : uint8_t {
  RightShiftDown = 0x01,
  LeftShiftDown = 0x02,
  CtrlDown = 0x04,
  AltDown = 0x08,
  ScrollLockOn = 0x10,
  NumLockOn = 0x20,
  CapsLockOn = 0x40,
  InsertOn = 0x80,
};

// The registers of one INT 16h call. `zeroFlag` is ZF of the peek functions (set: no key).
struct KeyboardRegs {
  uint16_t ax = 0;
  bool zeroFlag = false;
};

class Keyboard {
 public:
  static constexpr uint32_t kShiftState = 0x417;  // linear addresses in the BIOS data area
  static constexpr uint32_t kHead = 0x41A;
  static constexpr uint32_t kTail = 0x41C;
  static constexpr uint16_t kBufferStart = 0x1E;  // offsets in segment 0040h
  static constexpr uint16_t kBufferEnd = 0x3E;

  explicit Keyboard(Machine& machine);

  // INT 16h: AH=00h/10h read (waits), 01h/11h peek, 02h/12h shift state. A read that waits while
  // no input can ever arrive (headless without a script) returns AX = 0 instead of hanging.
  bool int16(KeyboardRegs& r);
  // INT 21h AH=07h: the character, or 0 and at the next call the scan code of an extended key.
  uint8_t readCharNoEcho();

  // ---- Host notifications: the only way the host reaches the keyboard. ----
  // One key word (scan << 8 | character) into the buffer; false when it is full (the key is
  // lost, as the BIOS beeps and drops it).
  bool keyPressed(uint16_t code);
  // The modifier and lock bits the host holds (ShiftBits); the byte is these OR the script's.
  void setHostShift(uint8_t bits);
  void setScriptShift(uint8_t bits);
  // ---- end of the host notifications ----

  bool bufferEmpty();
  bool bufferFull();
  uint8_t shiftState();

 private:
  uint16_t word(uint32_t linear);
  void setWord(uint32_t linear, uint16_t v);
  bool take(uint16_t& code, bool remove);

  Machine& machine_;
  uint8_t hostShift_ = 0, scriptShift_ = 0;
  int pendingScan_ = -1;  // AH=07h: the scan code still owed after a 0
};

// ---- Key translation shared by the frontends and the input script ----

// The BIOS key word of the key with PC scan code `scan` under the shift bits (Alt, then Ctrl,
// then Shift decide; Caps Lock turns letters over); 0 when that combination gives no key.
uint16_t biosKeyCode(uint8_t scan, uint8_t shiftBits);
// The scan code of the key that types code page 437 character `ch` on this keyboard, and
// whether Shift is needed; scan 0 when no key types it (the character is still delivered).
uint8_t scanForChar(uint8_t ch, bool& shifted);
// A Unicode code point as a code page 437 character; 0 when the code page lacks it.
uint8_t unicodeToCp437(uint32_t codePoint);
// Scan codes of the named keys of the input script ("Enter", "F1", "PgUp", ... any case);
// 0 for an unknown name.
uint8_t namedKeyScan(const std::string& name);

}  // namespace pc
