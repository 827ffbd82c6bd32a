// The text console of the start-up phase: printed lines and single-key answers. Keys are read
// from the host terminal without echo; without a terminal every read answers Esc.
#pragma once
#include <string>

namespace pc {

void consoleWrite(const std::string& text);
// One key as a character (27 for Esc); 27 when standard input is not a terminal or at its end.
int consoleReadKey();
// Batch runs keep standard output for the user's own pipes: the console then writes to
// standard error.
void consoleToStandardError(bool on);

}  // namespace pc
