// The input script: a text file of one command a line that plays the user (move, press, release,
// click, key, type, wait, shot, exit). A line is taken each time the program polls the mouse;
// "wait" holds the next line until that much time has passed on the machine's clock.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pc {

class Machine;

struct ScriptStep {
  enum Kind : uint8_t {
    Wait,      // value: milliseconds
    Move,      // x, y
    Press,     // value: button bits (1 left, 2 right, 3 both)
    Release,   // value: button bits
    Key,       // value: the BIOS key word; shift: the shift bits held while it is delivered
    Shot,      // text: the host file of the PNG
    Exit,      // value: the status
    Bad,       // a line that is no command: ends the script with status 2
  };
  Kind kind = Bad;
  int32_t x = 0, y = 0, value = 0;
  uint8_t shift = 0;
  std::string text;
  int line = 0;        // 1-based line of the script
  bool newLine = true; // the first step of its line (steps of one line follow each other)
};

class InputScript {
 public:
  // Parses the text of a script. Lines that are no command become Bad steps, reported when the
  // script reaches them. `name` names the script in messages.
  InputScript(const std::string& text, std::string name);
  // Reads a host file; false (and a message in `error`) when it cannot be read.
  static bool load(const std::string& hostPath, std::unique_ptr<InputScript>& out, std::string& error);

  const std::vector<ScriptStep>& steps() const { return steps_; }

  // One poll of the mouse: performs the next line when it is due. Returns -1 while the script
  // runs; otherwise the status the process ends with (0 at the end of the script, N of "exit N",
  // 2 after a bad line, with its message in `message`).
  int step(Machine& machine);
  const std::string& message() const { return message_; }
  // Whether the next line may be taken at a keyboard check: keys and shots only, so that a long
  // command that checks the keyboard for Esc can be reached without the script's moves, clicks
  // and waits being spent while the program works.
  bool nextTakenAtKeyCheck() const {
    return next_ < steps_.size() && (steps_[next_].kind == ScriptStep::Key || steps_[next_].kind == ScriptStep::Shot);
  }

 private:
  void parseLine(const std::string& line, int number);
  void perform(Machine& machine, const ScriptStep& s);

  std::string name_;
  std::vector<ScriptStep> steps_;
  size_t next_ = 0;
  bool waiting_ = false;
  uint64_t waitUntilUs_ = 0;
  std::string message_;
};

}  // namespace pc
