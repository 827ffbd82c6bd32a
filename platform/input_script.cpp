// The input script: parsed once into steps (a "click" is move, press, a 50 ms hold and release;
// "type" is one key per character), then played one line per mouse poll against the machine's
// clock, so that a headless run is the same every time.
#include "platform/input_script.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "platform/screen_render.h"

namespace pc {

namespace {

constexpr int kClickHoldMs = 50;

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// A comment begins at a "#" that starts the text or follows a blank.
std::string stripComment(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) return s.substr(0, i);
  return s;
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A plain decimal number from 0 to max; false for anything else ("-1", "12px", "").
bool number(const std::string& s, int32_t max, int32_t& out) {
  if (s.empty() || s.size() > 10) return false;
  int64_t v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  out = int32_t(v);
  return true;
}

bool button(const std::string& s, int32_t& bits) {
  if (s == "left") bits = 1;
  else if (s == "right") bits = 2;
  else if (s == "both") bits = 3;
  else return false;
  return true;
}

// Decodes the UTF-8 text into code points; false when it is not valid UTF-8.
bool decodeUtf8(const std::string& s, std::vector<uint32_t>& out) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (n < 0) return false;
    uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    out.push_back(cp);
    i += size_t(n) + 1;
  }
  return true;
}

// The key word and shift bits of one character typed; false when no code page 437 key types it.
bool charKey(uint32_t codePoint, uint8_t modifiers, uint16_t& code, uint8_t& shift) {
  uint8_t ch = unicodeToCp437(codePoint);
  if (ch == 0) return false;
  bool shifted = false;
  uint8_t scan = scanForChar(ch, shifted);
  shift = uint8_t(modifiers | (shifted ? LeftShiftDown : 0));
  if (scan && shift) code = biosKeyCode(scan, shift);
  else code = uint16_t(scan << 8 | ch);
  return true;
}

bool startsWithIgnoreCase(const std::string& s, const char* prefix) {
  size_t n = std::char_traits<char>::length(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// "Ctrl+Shift+F1", "a", "Enter", "Alt+x".
bool parseKey(std::string k, uint16_t& code, uint8_t& shift) {
  uint8_t modifiers = 0;
  for (bool more = true; more;) {
    more = false;
    for (auto [prefix, bit] : {std::pair{"ctrl+", CtrlDown}, {"shift+", LeftShiftDown}, {"alt+", AltDown}}) {
      size_t n = std::char_traits<char>::length(prefix);
      if (k.size() > n && startsWithIgnoreCase(k, prefix)) {
        modifiers |= bit;
        k = k.substr(n);
        more = true;
      }
    }
  }
  std::vector<uint32_t> cps;
  if (decodeUtf8(k, cps) && cps.size() == 1) return charKey(cps[0], modifiers, code, shift);
  uint8_t scan = namedKeyScan(k);
  if (!scan) return false;
  shift = modifiers;
  code = biosKeyCode(scan, modifiers);
  return true;
}

}  // namespace

InputScript::InputScript(const std::string& text, std::string name) : name_(std::move(name)) {
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) parseLine(line, ++number);
}

bool InputScript::load(const std::string& hostPath, std::unique_ptr<InputScript>& out, std::string& error) {
  // A folder, FIFO or device is no script: refused as a missing file, before an open could block.
  struct stat st {};
  if (stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "vmorph: cannot read the input script " + hostPath;
    return false;
  }
  std::ifstream f(hostPath, std::ios::binary);
  if (!f) {
    error = "vmorph: cannot read the input script " + hostPath;
    return false;
  }
  std::ostringstream text;
  text << f.rdbuf();
  if (f.bad()) {
    error = "vmorph: cannot read the input script " + hostPath;
    return false;
  }
  out = std::make_unique<InputScript>(text.str(), hostPath);
  return true;
}

void InputScript::parseLine(const std::string& raw, int lineNumber) {
  std::string line = raw;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::string body = trim(line);
  if (body.empty() || body[0] == '#') return;

  size_t space = body.find_first_of(" \t");
  std::string command = body.substr(0, space);
  std::string literal = space == std::string::npos ? "" : body.substr(space + 1);  // for "type"
  std::vector<std::string> args = words(stripComment(literal));

  std::vector<ScriptStep> out;
  auto add = [&](ScriptStep::Kind kind) -> ScriptStep& {
    ScriptStep s;
    s.kind = kind;
    s.line = lineNumber;
    s.newLine = out.empty();
    out.push_back(s);
    return out.back();
  };
  bool ok = false;
  int32_t a = 0, b = 0, c = 0;
  if (command == "wait") {
    ok = args.size() == 1 && number(args[0], 0x7FFFFFFF, a);
    if (ok) add(ScriptStep::Wait).value = a;
  } else if (command == "move") {
    ok = args.size() == 2 && number(args[0], 32767, a) && number(args[1], 32767, b);
    if (ok) {
      ScriptStep& s = add(ScriptStep::Move);
      s.x = a;
      s.y = b;
    }
  } else if (command == "press" || command == "release") {
    ok = args.size() == 1 && button(args[0], a);
    if (ok) add(command == "press" ? ScriptStep::Press : ScriptStep::Release).value = a;
  } else if (command == "click") {
    ok = args.size() == 3 && button(args[0], a) && number(args[1], 32767, b) && number(args[2], 32767, c);
    if (ok) {
      ScriptStep& m = add(ScriptStep::Move);
      m.x = b;
      m.y = c;
      add(ScriptStep::Press).value = a;
      add(ScriptStep::Wait).value = kClickHoldMs;
      add(ScriptStep::Release).value = a;
    }
  } else if (command == "key") {
    // The key itself may be "#": only a comment after a blank counts.
    std::string k = trim(literal);
    size_t hash = k.find(" #");
    if (hash == std::string::npos) hash = k.find("\t#");
    if (hash != std::string::npos) k = trim(k.substr(0, hash));
    uint16_t code = 0;
    uint8_t shift = 0;
    ok = !k.empty() && parseKey(k, code, shift);
    if (ok) {
      ScriptStep& s = add(ScriptStep::Key);
      s.value = code;
      s.shift = shift;
    }
  } else if (command == "type") {
    // TEXT is taken literally, blanks and "#" included.
    std::vector<uint32_t> cps;
    ok = !literal.empty() && decodeUtf8(literal, cps);
    for (size_t i = 0; ok && i < cps.size(); ++i) {
      uint16_t code = 0;
      uint8_t shift = 0;
      ok = charKey(cps[i], 0, code, shift) && code != 0;
      ScriptStep& s = add(ScriptStep::Key);
      s.value = code;
      s.shift = shift;
      s.newLine = true;  // one key per poll
    }
  } else if (command == "shot") {
    std::string file = trim(stripComment(literal));
    ok = !file.empty();
    if (ok) add(ScriptStep::Shot).text = file;
  } else if (command == "exit") {
    ok = args.size() == 1 && number(args[0], 255, a);
    if (ok) add(ScriptStep::Exit).value = a;
  }
  if (!ok) {
    out.clear();
    add(ScriptStep::Bad).text = body;
  }
  steps_.insert(steps_.end(), out.begin(), out.end());
}

void InputScript::perform(Machine& machine, const ScriptStep& s) {
  MouseDriver& mouse = machine.mouse();
  switch (s.kind) {
    case ScriptStep::Move:
      mouse.pointerMoved(s.x, s.y);
      break;
    case ScriptStep::Press:
    case ScriptStep::Release:
      for (int b = 0; b < 2; ++b)
        if (s.value & (1 << b)) mouse.buttonChanged(b, s.kind == ScriptStep::Press);
      break;
    case ScriptStep::Key:
      machine.keyboard().setScriptShift(s.shift);
      if (s.value == 0 || (machine.frontend() && machine.frontend()->scriptKey(uint16_t(s.value)))) break;
      // A full buffer drops the key, as the BIOS does: waiting for room would hang the script
      // wherever the program polls the mouse but reads no keys (a drag, a held button).
      machine.keyboard().keyPressed(uint16_t(s.value));
      break;
    case ScriptStep::Shot:
      if (!writeScreenshot(machine.video(), s.text))
        std::fprintf(stderr, "vmorph: %s:%d: cannot write the screenshot %s\n", name_.c_str(), s.line,
                     s.text.c_str());
      break;
    default:
      break;
  }
}

int InputScript::step(Machine& machine) {
  if (waiting_) {
    if (machine.clock().micros() < waitUntilUs_) return -1;
    waiting_ = false;
  }
  bool first = true;
  while (next_ < steps_.size()) {
    const ScriptStep& s = steps_[next_];
    if (!first && s.newLine) return -1;
    if (first && s.newLine) machine.keyboard().setScriptShift(0);
    switch (s.kind) {
      case ScriptStep::Wait:
        waiting_ = true;
        waitUntilUs_ = machine.clock().micros() + uint64_t(s.value) * 1000;
        ++next_;
        return -1;
      case ScriptStep::Bad:
        message_ = name_ + ":" + std::to_string(s.line) + ": unknown line: " + s.text;
        return 2;
      case ScriptStep::Exit:
        return s.value;
      default:
        perform(machine, s);
        ++next_;
        first = false;
    }
  }
  return first ? 0 : -1;
}

}  // namespace pc
