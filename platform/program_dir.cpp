// Finds or makes the program directory; a read-only installation gets a per-user copy of its
// data files under $XDG_DATA_HOME/vistamorph (or ~/.local/share/vistamorph).
#include "platform/program_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace pc {

namespace fs = std::filesystem;

namespace {

std::string withSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string executableFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  return withSlash(exe.parent_path().string());
}

// Copies the shipped files the user folder lacks; the user's own copies are never replaced.
void seed(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const fs::path name = entry.path().filename();
    if (name.string().rfind("vmorph", 0) != 0 || name == "vmorph") continue;  // data, not the program
    if (!fs::exists(to / name, ec)) fs::copy_file(entry.path(), to / name, ec);
  }
}

}  // namespace

std::string programDirectory(const std::string& home) {
  if (!home.empty()) return withSlash(home);
  const std::string folder = executableFolder();
  if (access(folder.c_str(), W_OK) == 0) return folder;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* user = std::getenv("HOME");
  fs::path base = xdg && *xdg ? fs::path(xdg) : fs::path(user && *user ? user : "/tmp") / ".local/share";
  fs::path mine = base / "vistamorph";
  std::error_code ec;
  fs::create_directories(mine, ec);
  seed(folder, mine);
  return withSlash(mine.string());
}

}  // namespace pc
