// The host folder that holds the program's own files (menu, help, configuration, process file
// and the rest). It must be writable: --home when given, else the executable's folder when it
// is writable, else a per-user folder seeded with the shipped data files on first start.
#pragma once
#include <string>

namespace pc {

// The folder, with a trailing "/"; `home` is the --home option (may be empty). False when no
// writable folder can be had, with a console message in `error` that names the folders tried
// and how to choose one.
bool programDirectory(const std::string& home, std::string& dir, std::string& error);

}  // namespace pc
