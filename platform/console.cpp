// Console output goes to standard output (standard error in batch runs); keys come raw from the terminal so that a question can
// be answered with one key, as at a DOS prompt.
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace pc {

namespace {
bool toStandardError = false;
}

void consoleToStandardError(bool on) { toStandardError = on; }

void consoleWrite(const std::string& text) {
  FILE* out = toStandardError ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

int consoleReadKey() {
  if (!isatty(STDIN_FILENO)) return 27;
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return 27;
  termios raw = saved;
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  unsigned char c = 27;
  ssize_t n = ::read(STDIN_FILENO, &c, 1);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return n == 1 ? c : 27;
}

}  // namespace pc
