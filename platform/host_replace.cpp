// The host side of the safe save. The scratch file lives in the target's own folder, so the
// final rename never crosses a file system; SIGINT and SIGTERM are held back while a scratch
// file is created and registered, and while it is renamed and unregistered, so that a signal
// never leaves it behind nor removes a file that is not ours.
#include "platform/host_replace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/dos_files.h"

namespace pc {

namespace {

constexpr int kLinkHops = 40;         // as the host gives up on a loop of links
constexpr int kScratchTries = 1000;   // names taken by leftovers of dead processes of our id

int failingCommits = 0;

// Blocks SIGINT and SIGTERM for the calling thread while it lives; one that arrives meanwhile
// is handled (and its files removed) when they are let through again.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

std::string folderOf(const std::string& host) {
  const size_t cut = host.find_last_of('/');
  return cut == std::string::npos ? "." : cut == 0 ? "/" : host.substr(0, cut);
}

std::string nameOf(const std::string& host) {
  const size_t cut = host.find_last_of('/');
  return cut == std::string::npos ? host : host.substr(cut + 1);
}

// The file at the end of a chain of symbolic links, in a folder given without links or "..".
std::string followLinks(std::string host) {
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == kLinkHops) return "";
    char link[PATH_MAX];
    const ssize_t n = readlink(host.c_str(), link, sizeof link - 1);
    if (n <= 0) return "";
    const std::string to(link, size_t(n));
    host = to[0] == '/' ? to : folderOf(host) + "/" + to;
  }
  char folder[PATH_MAX];
  if (realpath(folderOf(host).c_str(), folder) == nullptr) return "";
  const std::string name = nameOf(host);
  if (name.empty() || name == "." || name == "..") return "";
  const std::string dir = folder;
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Gives the new file what the old one had: owner and group first (a change of owner clears
// bits that a chmod would set), then the permission bits.
void copyOwnership(const std::string& from, const std::string& to) {
  struct stat old {};
  if (stat(from.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  if (chown(to.c_str(), old.st_uid, old.st_gid) != 0 && chown(to.c_str(), uid_t(-1), old.st_gid) != 0) {
    // Neither is ours to set: the file stays the process's own.
  }
  struct stat now {};
  mode_t bits = old.st_mode & 0777;
  // The group rights were given to the old group, not to whichever group the new file got.
  if (stat(to.c_str(), &now) != 0 || now.st_gid != old.st_gid) bits &= mode_t(~S_IRWXG);
  chmod(to.c_str(), bits);
}

}  // namespace

std::string replacementTarget(DosServices& dos, const std::string& path) {
  const std::string host = dos.hostPath(path);
  return host.empty() ? host : followLinks(host);
}

int createReplacement(DosServices& dos, const std::string& target, std::string& scratch) {
  static unsigned next = 0;
  const std::string folder = folderOf(target);
  for (int tries = 0; tries < kScratchTries; ++tries) {
    char name[64];
    std::snprintf(name, sizeof name, "/vmsave-%ld-%u.$$$", long(getpid()), next++);
    scratch = (folder == "/" ? "" : folder) + name;
    int handle;
    {
      SignalsHeld held;
      handle = dos.createNew(scratch);
      if (handle >= 0) dos.deleteAtExit(scratch, true);
    }
    if (handle >= 0) {
      copyOwnership(target, scratch);
      return handle;
    }
    // Only a name in use is worth another try; a missing folder or a full disk is not.
    if (dos.lastError() != DosFileExists) break;
  }
  scratch.clear();
  return -1;
}

bool commitReplacement(DosServices& dos, const std::string& scratch, const std::string& target) {
  if (failingCommits > 0) {
    --failingCommits;
    return false;
  }
  // The data first: a rename that reaches the disk before the data could leave an empty file.
  const int fd = ::open(scratch.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    ::close(fd);
  }
  SignalsHeld held;
  return dos.replace(scratch, target);
}

void failReplacementsForTesting(int count) { failingCommits = count; }

}  // namespace pc
