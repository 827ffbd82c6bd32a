// Finds or makes the program directory; a read-only installation gets a per-user copy of its
// data files under $XDG_DATA_HOME/vistamorph (or ~/.local/share/vistamorph).
#include "platform/program_dir.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

bool programDirectory(const std::string& home, std::string& dir, std::string& error) {
  error.clear();
  if (!home.empty()) {
    dir = withSlash(home);
    return true;
  }
  const std::string folder = executableFolder();
  if (access(folder.c_str(), W_OK) == 0) {
    dir = folder;
    return true;
  }
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* user = std::getenv("HOME");
  fs::path base = xdg && *xdg ? fs::path(xdg) : fs::path(user && *user ? user : "/tmp") / ".local/share";
  fs::path mine = base / "vistamorph";
  std::error_code ec;
  fs::create_directories(mine, ec);
  // A folder that exists but cannot be written is as useless as one that cannot be made.
  if (ec || access(mine.c_str(), W_OK) != 0) {
    const std::string why = ec ? ec.message() : std::string(std::strerror(errno));
    error = "vmorph: the program folder must be writable, but " + folder + " is not and " +
            withSlash(mine.string()) + " cannot be made or written (" + why +
            ");\nchoose a writable folder with --home=DIR";
    return false;
  }
  seed(folder, mine);
  dir = withSlash(mine.string());
  return true;
}

}  // namespace pc
