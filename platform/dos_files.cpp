// DOS file services over the host file system: drive letters map to host folders, DOS paths are
// resolved one component at a time (case-insensitive, or through a VFAT-style alias), and host
// paths (any path with a "/") are taken as they are. Handles are host descriptors in a table.
#include "platform/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "platform/clock.h"

namespace pc {

namespace {

constexpr int kFirstFileHandle = 5;  // 0-4: stdin, stdout, stderr, aux, prn
constexpr int kHandleCount = 255;
constexpr int kSearchSlots = 64;
constexpr int kMaxRetries = 100;  // a handler that answers Retry for ever still ends

// ---- names ------------------------------------------------------------------------------------

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string upperOf(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = upper(c);
  return r;
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// A character DOS accepts in a short name (letters in either case: lookups ignore case).
bool validShortChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (std::isalnum(u) && u < 128) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

bool validShortName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (char c : base)
    if (!validShortChar(c)) return false;
  for (char c : ext)
    if (!validShortChar(c)) return false;
  return true;
}

// The cleaned characters of a long name's part for its alias: spaces and dots dropped, other
// invalid characters made "_", upper case.
std::string aliasPart(const std::string& s, size_t limit) {
  std::string r;
  for (char c : s) {
    if (r.size() >= limit) break;
    if (c == ' ' || c == '.') continue;
    r += validShortChar(c) ? upper(c) : '_';
  }
  return r;
}

// The short names of one host directory: valid 8.3 names stand for themselves (first come in
// sorted order), every other name gets BASE~N.EXT with the first N not yet taken. An alias
// handed out before (`remembered`, host name to alias) is kept while it is free, as VFAT keeps
// the alias it stored on disk, so that a folder created beside a long name cannot renumber it
// under a program that holds its path; new aliases are added to `remembered`.
std::vector<std::string> shortNames(const std::vector<std::string>& sortedHostNames,
                                    std::map<std::string, std::string>& remembered) {
  std::vector<std::string> result(sortedHostNames.size());
  std::unordered_set<std::string> taken;
  taken.reserve(sortedHostNames.size() * 2);
  for (size_t i = 0; i < sortedHostNames.size(); ++i) {
    const std::string& h = sortedHostNames[i];
    if (validShortName(h)) {
      std::string u = upperOf(h);
      if (taken.insert(u).second) result[i] = u;
    }
  }
  for (size_t i = 0; i < sortedHostNames.size(); ++i) {
    if (!result[i].empty()) continue;
    auto kept = remembered.find(sortedHostNames[i]);
    if (kept != remembered.end() && taken.insert(kept->second).second) result[i] = kept->second;
  }
  // The names an alias may take depend only on the first six characters of its base and on its
  // extension (a number of one digit keeps six, longer ones fewer). For each such pair, the
  // numbers below the last one given were taken when it was found, and nothing is given back:
  // the next name of the pair starts there, so that a folder of many names that begin alike (a
  // thousand "vm-job.*") is numbered in one pass instead of counting up from 1 for each.
  std::unordered_map<std::string, unsigned> nextNumber;
  for (size_t i = 0; i < sortedHostNames.size(); ++i) {
    if (!result[i].empty()) continue;
    std::string h = sortedHostNames[i];
    size_t lead = h.find_first_not_of('.');
    h = lead == std::string::npos ? std::string() : h.substr(lead);
    size_t dot = h.rfind('.');
    std::string base = aliasPart(dot == std::string::npos ? h : h.substr(0, dot), 64);
    std::string ext = dot == std::string::npos ? "" : aliasPart(h.substr(dot + 1), 3);
    if (base.empty()) base = "_";
    unsigned& from = nextNumber[base.substr(0, 6) + '.' + ext];  // neither part holds a dot
    for (unsigned n = std::max(from, 1u);; ++n) {
      std::string tail = "~" + std::to_string(n);
      std::string alias = base.substr(0, std::min<size_t>(base.size(), 8 - tail.size())) + tail;
      if (!ext.empty()) alias += "." + ext;
      if (taken.insert(alias).second) {
        result[i] = alias;
        remembered[sortedHostNames[i]] = alias;
        from = n + 1;
        break;
      }
    }
  }
  return result;
}

// The names that differ from `name` only in the case of its ASCII letters, in sorted order:
// upper case sorts before lower case, so counting up with the first letter as the top bit walks
// them in order. A name with few letters is looked up this way, one stat per variant, instead
// of reading a folder that may hold thousands of names.
struct CaseVariants {
  std::string name;
  std::vector<size_t> letters;  // positions of the ASCII letters
  explicit CaseVariants(const std::string& n) : name(n) {
    for (size_t i = 0; i < n.size(); ++i)
      if (upper(n[i]) != lower(n[i])) letters.push_back(i);
  }
  unsigned count() const { return 1u << letters.size(); }  // for at most 31 letters
  std::string operator[](unsigned bits) const {
    std::string v = name;
    const size_t k = letters.size();
    for (size_t i = 0; i < k; ++i) {
      char& c = v[letters[i]];
      c = (bits >> (k - 1 - i)) & 1 ? lower(c) : upper(c);
    }
    return v;
  }
};

// The group of a name's short name: the first character of its cleaned base and its cleaned
// extension. Every short name a host name may get (itself in upper case, or BASE~N.EXT) keeps
// both, so names of different groups never compete for one: the short names of a group come out
// the same whether the rest of the directory is numbered with it or not.
std::string aliasGroup(const std::string& name) {
  size_t lead = name.find_first_not_of('.');
  std::string h = lead == std::string::npos ? std::string() : name.substr(lead);
  size_t dot = h.rfind('.');
  std::string first = aliasPart(dot == std::string::npos ? h : h.substr(0, dot), 1);
  std::string ext = dot == std::string::npos ? "" : aliasPart(h.substr(dot + 1), 3);
  return (first.empty() ? "_" : first) + "." + ext;
}

// The host name for a new file: a DOS name (8.3, case does not count) becomes lower case on the
// host, as DOS would have stored it in upper case; other names are kept as given.
std::string newHostName(std::string name) {
  if (name.size() > 1 && name.back() == '.' && name != "..") name.pop_back();
  if (validShortName(name))
    for (char& c : name) c = lower(c);
  return name;
}

bool usableNewName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (std::strchr("*?<>|\"", c) || static_cast<unsigned char>(c) < 32) return false;
  return true;
}

// DOS pattern matching on the 11 characters of the short name, as the FCB form compares them.
void toFcb(const std::string& name, char out[11], bool pattern) {
  std::memset(out, ' ', 11);
  if (name == "." || name == "..") {
    std::memcpy(out, name.data(), name.size());
    return;
  }
  size_t dot = name.rfind('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  auto fill = [pattern](const std::string& part, char* dst, size_t width) {
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      if (pattern && part[i] == '*') {
        for (size_t j = i; j < width; ++j) dst[j] = '?';
        return;
      }
      dst[i] = upper(part[i]);
    }
  };
  fill(base, out, 8);
  fill(ext, out + 8, 3);
}

bool matches(const std::string& pattern, const std::string& name) {
  char p[11], n[11];
  toFcb(pattern, p, true);
  toFcb(name, n, false);
  for (int i = 0; i < 11; ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

// ---- host paths -------------------------------------------------------------------------------

std::string hostCwd() {
  char buf[4096];
  if (getcwd(buf, sizeof buf)) return buf;
  return "/";
}

std::vector<std::string> splitHost(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  return parts;
}

std::string joinHost(const std::vector<std::string>& parts, size_t count) {
  std::string s;
  for (size_t i = 0; i < count && i < parts.size(); ++i) s += "/" + parts[i];
  return s.empty() ? "/" : s;
}

std::string absoluteHost(const std::string& path) {
  return joinHost(splitHost(path.empty() || path[0] != '/' ? hostCwd() + "/" + path : path), ~size_t(0));
}

std::string child(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

uint16_t dosDate(const std::tm& t) {
  return uint16_t(((t.tm_year + 1900 - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}
uint16_t dosTime(const std::tm& t) { return uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2)); }

// ---- files removed at exit --------------------------------------------------------------------

// Fixed buffers, so that the signal handler only reads memory and calls unlink().
constexpr int kExitSlots = 256;
constexpr size_t kExitPathMax = 4096;  // a host path (PATH_MAX), longer than its DOS form
char exitPaths[kExitSlots][kExitPathMax];
std::atomic<bool> exitUsed[kExitSlots];
pid_t exitOwner[kExitSlots];  // a forked child does not remove its parent's files
std::atomic<bool> exitHooksInstalled{false};

void unlinkRegistered() {
  for (int i = 0; i < kExitSlots; ++i)
    if (exitOwner[i] == getpid() && exitUsed[i].exchange(false)) unlink(exitPaths[i]);
}

extern "C" void onExitSignal(int sig) {
  unlinkRegistered();
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void installExitHooks() {
  if (exitHooksInstalled.exchange(true)) return;
  std::atexit(unlinkRegistered);
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // a process told to ignore it keeps ignoring it
    struct sigaction sa {};
    sa.sa_handler = onExitSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

// ---- the services -----------------------------------------------------------------------------

struct DosServices::Impl {
  struct Entry {
    std::string host;
    std::string shortName;
  };
  // A resolved path: the drive, the host components that exist below the drive's root (or of
  // the absolute host path when drive < 0), and the last component when it does not exist.
  struct Resolved {
    int drive = -1;
    std::string root;  // the drive's host folder ("/" for a host path outside every drive)
    std::vector<std::string> parts;
    std::string missing;  // DOS or host name of a last component that does not exist
    std::string host() const {
      std::string dir = root;
      for (const auto& p : parts) dir = child(dir, p);
      return missing.empty() ? dir : child(dir, missing);
    }
    std::string parent() const {
      std::string dir = root;
      size_t n = missing.empty() && !parts.empty() ? parts.size() - 1 : parts.size();
      for (size_t i = 0; i < n; ++i) dir = child(dir, parts[i]);
      return dir;
    }
  };
  struct OpenFile {
    bool used = false;
    int fd = -1;
    uint8_t mode = 0;
    int drive = -1;
    CharDevice* device = nullptr;  // a character device instead of a host file
  };
  struct Limit {
    bool on = false;
    uint64_t bytes = 0;
    int64_t used = 0;  // bytes grown since the limit was set (less what was removed)
  };
  struct Search {
    bool used = false;
    uint32_t generation = 0;
    std::vector<FindData> results;
    size_t next = 0;
  };

  std::map<char, std::string> drives;  // letter -> absolute host folder
  std::map<std::string, std::string> env;
  Clock& clock;
  int current = 2;
  std::vector<std::string> cwd[26];  // host components below each drive's root
  uint16_t error = DosOk;
  CriticalHandler critical;
  PrinterOutput printer;
  std::map<std::string, CharDevice*> devices;  // upper-case name to device

  // The device a DOS path names: its last component without the extension, in any folder.
  CharDevice* deviceOf(const std::string& path) const {
    if (devices.empty() || path.find('/') != std::string::npos) return nullptr;
    size_t start = path.find_last_of("\\:");
    std::string name = path.substr(start == std::string::npos ? 0 : start + 1);
    name = upperOf(name.substr(0, name.find('.')));
    auto it = devices.find(name);
    return it == devices.end() ? nullptr : it->second;
  }
  OpenFile files[kHandleCount];
  Limit limits[26];
  Search searches[kSearchSlots];
  uint32_t generation = 0;

  Impl(std::map<char, std::string> d, std::map<std::string, std::string> e, Clock& c)
      : env(std::move(e)), clock(c) {
    for (auto& [letter, path] : d) {
      char l = upper(letter);
      if (l >= 'A' && l <= 'Z' && !path.empty()) drives[l] = absoluteHost(path);
    }
    if (!drives.count('C')) drives['C'] = "/";
    // Start in the host's current folder, on the drive that holds most of it.
    std::string here = hostCwd();
    int best = -1;
    std::vector<std::string> rel;
    for (const auto& [letter, root] : drives) {
      std::vector<std::string> r;
      if (!under(root, here, r)) continue;
      if (best < 0 || splitHost(root).size() > splitHost(drives[char('A' + best)]).size()) {
        best = letter - 'A';
        rel = r;
      }
    }
    if (best >= 0) {
      current = best;
      cwd[best] = rel;
    }
  }

  // Whether host path `path` lies in folder `root`; `rel` receives the components below it.
  static bool under(const std::string& root, const std::string& path, std::vector<std::string>& rel) {
    auto r = splitHost(root), p = splitHost(path);
    if (p.size() < r.size() || !std::equal(r.begin(), r.end(), p.begin())) return false;
    rel.assign(p.begin() + long(r.size()), p.end());
    return true;
  }

  bool fail(uint16_t e) {
    error = e;
    return false;
  }

  // The two ends of a rename: an existing file `from` and the host name `to` gives on the same
  // drive (a new DOS name is created lower case; a host path keeps its name as typed).
  bool resolveMove(const std::string& from, const std::string& to, Resolved& a, Resolved& b, std::string& target);

  bool mapped(int drive) const { return drive >= 0 && drive < 26 && drives.count(char('A' + drive)); }

  // The unmapped A: is an empty floppy drive: every access is a "drive not ready" critical
  // error; Retry asks again, every other answer fails the call.
  bool notReady(int drive, bool writing) {
    for (int tries = 0; tries < kMaxRetries; ++tries) {
      if (!critical) break;
      CriticalError ce;
      ce.drive = uint8_t(drive);
      ce.writing = writing;
      ce.code = 2;
      if (critical(ce) != CriticalRetry) break;
    }
    return fail(DosFailOnInt24);
  }

  // A host I/O failure that DOS reports through INT 24h. Returns true when the caller retries.
  bool hostFailure(int drive, bool writing, int err, int& tries) {
    uint8_t code = err == EROFS ? 0 : writing ? 10 : 11;
    if (err != EIO && err != EROFS) {
      error = writing ? DosAccessDenied : DosReadFault;
      if (err == EACCES || err == EPERM || err == EBADF) error = DosAccessDenied;
      return false;
    }
    if (critical && ++tries < kMaxRetries) {
      CriticalError ce;
      ce.drive = uint8_t(drive < 0 ? 2 : drive);
      ce.writing = writing;
      ce.code = code;
      CriticalAction a = critical(ce);
      if (a == CriticalRetry) return true;
    }
    error = DosFailOnInt24;
    return false;
  }

  // Aliases handed out so far, per host directory (host name to alias).
  std::map<std::string, std::map<std::string, std::string>> aliases;

  // The host names of a directory, without "." and "..", in the order the host gives them.
  static bool readNames(const std::string& dir, std::vector<std::string>& names) {
    names.clear();
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
      const char* n = e->d_name;
      if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0) names.emplace_back(n);
    }
    closedir(d);
    return true;
  }

  // Gives the sorted host names their short names.
  void name(const std::string& dir, const std::vector<std::string>& sorted, std::vector<Entry>& out) {
    auto& remembered = aliases[dir];
    if (remembered.size() > 100000) remembered.clear();  // a bound, far beyond any real folder
    auto shorts = shortNames(sorted, remembered);
    out.clear();
    out.reserve(sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) out.push_back(Entry{sorted[i], shorts[i]});
  }

  // Reads a host directory in sorted order with the short name of each entry.
  bool list(const std::string& dir, std::vector<Entry>& out) {
    out.clear();
    std::vector<std::string> names;
    if (!readNames(dir, names)) return false;
    std::sort(names.begin(), names.end());
    name(dir, names, out);
    return true;
  }

  // The entries of the names in `names` (of `dir`) that share `host`'s alias group, sorted and
  // with their short names: the same short names a listing of the whole directory gives them.
  void listGroup(const std::string& dir, const std::vector<std::string>& names, const std::string& host,
                 std::vector<Entry>& out) {
    const std::string key = aliasGroup(host);
    std::vector<std::string> group;
    for (const auto& n : names)
      if (aliasGroup(n) == key) group.push_back(n);
    std::sort(group.begin(), group.end());
    name(dir, group, out);
  }

  // The host name in `dir` that DOS name `name` stands for: the exact host name, then the
  // short name (alias), then the host name ignoring case.
  bool lookup(const std::string& dir, const std::string& name, std::string& host) {
    if (name.find('\0') != std::string::npos) return false;  // no host name holds one
    struct stat st {};
    if (lstat(child(dir, name).c_str(), &st) == 0) return host = name, true;  // the exact host name comes first anyway
    // Every alias holds a "~": without one, the name can only stand for a host name that equals
    // it ignoring case, and the first such in sorted order holds it as its short name.
    if (name.find('~') == std::string::npos) return firstIgnoringCase(dir, name, host);
    std::string u = upperOf(name);
    if (heldAlias(dir, u, host)) return true;
    std::vector<std::string> names;
    if (!readNames(dir, names)) return false;
    std::vector<Entry> entries;
    listGroup(dir, names, name, entries);
    for (const auto& e : entries)
      if (e.shortName == u) return host = e.host, true;
    bool found = false;
    for (const auto& n : names)
      if (sameIgnoringCase(n, name) && (!found || host > n)) host = n, found = true;
    return found;
  }

  // Whether an alias handed out before still names `host`, told by a few stats instead of a
  // reading of the directory: `host` exists and takes no 8.3 name of its own, no 8.3 name in
  // `dir` is the alias, and no other existing name was given it too (the first of them in sort
  // order would hold it). False also when that cannot be told cheaply.
  static bool stillHeld(const std::string& dir, const std::map<std::string, std::string>& remembered,
                        const std::string& host, const std::string& alias) {
    HostDir d(dir);
    if (!d.exists(host)) return false;
    if (validShortName(host) && !earlierIgnoringCase(d, host)) return false;
    CaseVariants variants(alias);
    if (!d.probeCheaper(variants)) return false;
    for (unsigned bits = 0; bits < variants.count(); ++bits)
      if (d.exists(variants[bits])) return false;
    for (const auto& [other, given] : remembered)
      if (given == alias && other != host && d.exists(other)) return false;
    return !d.denied;
  }

  // The host name that alias `u` (upper case) was handed out for in `dir`, when it still holds.
  bool heldAlias(const std::string& dir, const std::string& u, std::string& host) {
    auto folder = aliases.find(dir);
    if (folder == aliases.end()) return false;
    for (const auto& [h, given] : folder->second)
      if (given == u) return stillHeld(dir, folder->second, h, u) && (host = h, true);
    return false;
  }

  // A directory opened for the name checks below: a name is looked for with one stat relative
  // to it, or the directory is read. A directory that cannot be opened for reading fails every
  // check, as a listing of it would.
  struct HostDir {
    int fd = -1;
    uint64_t bytes = 0;
    bool denied = false;  // a stat was refused (a directory that can be read, not searched)
    explicit HostDir(const std::string& dir) {
      fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st {};
      if (fd >= 0 && fstat(fd, &st) == 0) bytes = uint64_t(st.st_size);
    }
    ~HostDir() {
      if (fd >= 0) ::close(fd);
    }
    HostDir(const HostDir&) = delete;
    HostDir& operator=(const HostDir&) = delete;
    bool exists(const std::string& name) {
      struct stat st {};
      if (fd < 0) return false;
      if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
      if (errno == EACCES) denied = true;
      return false;
    }
    // Whether the case variants of a name are tried one stat each rather than by reading the
    // directory: a stat that finds nothing costs about as much as reading 2 names, and a
    // directory's size on the host grows by some 32 bytes a name beyond its first block (which
    // a small one fills).
    bool probeCheaper(const CaseVariants& variants) const {
      if (fd < 0 || variants.letters.size() > 12) return false;
      const uint64_t beyondFirstBlock = bytes > 4096 ? bytes - 4096 : 0;
      return uint64_t(variants.count()) * 64 <= beyondFirstBlock + 640;
    }
    // Calls `visit` with each name of the directory (not "." and "..") until it returns true.
    template <typename Visit>
    bool read(Visit visit) {
      if (fd < 0) return false;
      DIR* d = fdopendir(fd);
      if (!d) return false;
      fd = -1;  // the stream owns it now
      while (dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
        if (visit(n)) break;
      }
      closedir(d);
      return true;
    }
  };

  // The first host name in `dir`, in sorted order, that equals `name` ignoring case (and is not
  // `name` itself, which the caller has tried). Fails, as a listing would, in a directory that
  // cannot be read.
  static bool firstIgnoringCase(const std::string& dir, const std::string& name, std::string& host) {
    HostDir d(dir);
    CaseVariants variants(name);
    if (d.probeCheaper(variants)) {
      for (unsigned bits = 0; bits < variants.count(); ++bits) {
        std::string v = variants[bits];
        if (v != name && d.exists(v)) return host = v, true;
      }
      if (!d.denied) return false;
    }
    bool found = false;
    d.read([&](const char* n) {
      if (std::strlen(n) == name.size() && sameIgnoringCase(n, name) && (!found || host > n)) {
        host = n;
        found = true;
      }
      return false;
    });
    return found;
  }

  // Whether the directory holds a host name that equals `name` ignoring case and sorts before
  // it; false also for a directory that cannot be read.
  static bool earlierIgnoringCase(const std::string& dir, const std::string& name) {
    HostDir d(dir);
    return earlierIgnoringCase(d, name);
  }
  static bool earlierIgnoringCase(HostDir& d, const std::string& name) {
    CaseVariants variants(name);
    if (d.probeCheaper(variants)) {
      for (unsigned bits = 0; bits < variants.count(); ++bits) {
        std::string v = variants[bits];
        if (v == name) break;  // the variants after it sort after it
        if (d.exists(v)) return true;
      }
      if (!d.denied) return false;
    }
    bool found = false;
    d.read([&](const char* n) {
      found = std::strlen(n) == name.size() && sameIgnoringCase(n, name) && name > n;
      return found;
    });
    return found;
  }

  std::string shortOf(const std::string& dir, const std::string& host) {
    // A valid 8.3 name is its own short name unless a name that sorts before it took that.
    if (validShortName(host) && !earlierIgnoringCase(dir, host)) return upperOf(host);
    auto folder = aliases.find(dir);
    if (folder != aliases.end()) {
      auto kept = folder->second.find(host);
      if (kept != folder->second.end() && stillHeld(dir, folder->second, host, kept->second)) return kept->second;
    }
    std::vector<std::string> names;
    if (readNames(dir, names)) {
      std::vector<Entry> entries;
      listGroup(dir, names, host, entries);
      for (const auto& e : entries)
        if (e.host == host) return e.shortName;
    }
    return upperOf(host);
  }

  static bool isDir(const std::string& host) {
    struct stat st {};
    return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  // Resolves a DOS or host path. Fails with 3 when a folder on the way is missing, 15 for a
  // drive that does not exist, 83 after a critical error.
  bool resolve(const std::string& path, Resolved& r, bool writing) {
    r = Resolved{};
    if (path.empty()) return fail(DosPathNotFound);
    if (path.find('/') != std::string::npos) {
      std::string abs = absoluteHost(path);
      // The drive whose folder holds the path, for its DOS name and its free-space account.
      size_t bestLen = 0;
      for (const auto& [letter, root] : drives) {
        std::vector<std::string> rel;
        size_t len = splitHost(root).size() + 1;
        if (under(root, abs, rel) && len > bestLen) {
          bestLen = len;
          r.drive = letter - 'A';
          r.root = root;
          r.parts = rel;
        }
      }
      if (r.drive < 0) {
        r.root = "/";
        r.parts = splitHost(abs);
      }
      if (access(r.host().c_str(), F_OK) != 0) {
        if (r.parts.empty()) return fail(DosPathNotFound);
        r.missing = r.parts.back();
        r.parts.pop_back();
        if (!isDir(r.parent())) return fail(DosPathNotFound);
      }
      return true;
    }
    std::string rest = path;
    int drive = current;
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
      drive = upper(rest[0]) - 'A';
      rest = rest.substr(2);
    }
    if (!mapped(drive)) {
      if (drive == 0) return notReady(0, writing);
      return fail(DosInvalidDrive);
    }
    r.drive = drive;
    r.root = drives[char('A' + drive)];
    if (!rest.empty() && rest[0] == '\\') rest = rest.substr(1);
    else r.parts = cwd[drive];
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i <= rest.size()) {
      size_t j = rest.find('\\', i);
      if (j == std::string::npos) j = rest.size();
      if (j > i) tokens.push_back(rest.substr(i, j - i));
      i = j + 1;
    }
    std::string dir = r.root;
    for (const auto& p : r.parts) dir = child(dir, p);
    if (!isDir(dir)) return fail(DosPathNotFound);
    for (size_t t = 0; t < tokens.size(); ++t) {
      const std::string& tok = tokens[t];
      bool last = t + 1 == tokens.size();
      if (tok == ".") continue;
      if (tok == "..") {
        if (!r.parts.empty()) r.parts.pop_back();
        dir = r.root;
        for (const auto& p : r.parts) dir = child(dir, p);
        continue;
      }
      std::string host;
      if (lookup(dir, tok, host)) {
        std::string next = child(dir, host);
        if (!last && !isDir(next)) return fail(DosPathNotFound);
        r.parts.push_back(host);
        dir = next;
      } else if (last) {
        r.missing = tok;
      } else {
        return fail(DosPathNotFound);
      }
    }
    return true;
  }

  // The DOS form "C:\DIR\NAME.EXT" of a resolved path.
  std::string dosPath(const Resolved& r) {
    if (r.drive < 0) return r.host();
    std::string s(1, char('A' + r.drive));
    s += ":\\";
    std::string dir = r.root;
    for (size_t i = 0; i < r.parts.size(); ++i) {
      if (i) s += '\\';
      s += shortOf(dir, r.parts[i]);
      dir = child(dir, r.parts[i]);
    }
    if (!r.missing.empty()) {
      if (!r.parts.empty()) s += '\\';
      s += upperOf(r.missing);
    }
    return s;
  }

  OpenFile* file(int handle) {
    if (handle < kFirstFileHandle || handle >= kHandleCount || !files[handle].used) return nullptr;
    return &files[handle];
  }

  int newHandle(int fd, uint8_t mode, int drive) {
    for (int h = kFirstFileHandle; h < kHandleCount; ++h) {
      if (files[h].used) continue;
      files[h] = OpenFile{true, fd, mode, drive};
      error = DosOk;
      return h;
    }
    ::close(fd);
    error = DosTooManyFiles;
    return -1;
  }

  int openHost(const std::string& host, int flags, uint8_t mode, int drive) {
    if (!std::any_of(std::begin(files) + kFirstFileHandle, std::end(files), [](const OpenFile& f) { return !f.used; }))
      return fail(DosTooManyFiles), -1;
    // Only regular files are DOS files: a FIFO, socket or device is refused before it can block
    // the open (or swallow a write), and again after a non-blocking open in case it was swapped in.
    struct stat st {};
    if (stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail(DosAccessDenied), -1;
    int fd;
    int tries = 0;
    for (;;) {
      fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
      if (fd >= 0) break;
      if (errno == EINTR) continue;
      if (errno == ENXIO || errno == EWOULDBLOCK) return fail(DosAccessDenied), -1;  // a FIFO without a reader
      if (errno == ENOENT) return fail(DosFileNotFound), -1;
      if (errno == EMFILE || errno == ENFILE) return fail(DosTooManyFiles), -1;
      if (errno == EACCES || errno == EPERM || errno == EISDIR || errno == ETXTBSY)
        return fail(DosAccessDenied), -1;
      if (errno == ENOTDIR) return fail(DosPathNotFound), -1;
      if (!hostFailure(drive, (flags & O_ACCMODE) != O_RDONLY, errno, tries)) return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return fail(DosAccessDenied), -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return newHandle(fd, mode, drive);
  }

  Limit* limitOf(int drive) { return drive >= 0 && drive < 26 && limits[drive].on ? &limits[drive] : nullptr; }

  static int64_t sizeOf(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? int64_t(st.st_size) : 0;
  }

  bool describe(const std::string& host, const std::string& shortName, bool hidden, FindData& fd) {
    struct stat st {};
    if (stat(host.c_str(), &st) != 0 && lstat(host.c_str(), &st) != 0) return false;
    fd = FindData{};
    if (S_ISDIR(st.st_mode)) fd.attrib = AttrDirectory;
    else if (S_ISREG(st.st_mode)) fd.attrib = AttrArchive;
    else fd.attrib = AttrSystem;  // devices, sockets, pipes: not for DOS programs
    if (hidden) fd.attrib |= AttrHidden;
    if (!S_ISDIR(st.st_mode) && access(host.c_str(), W_OK) != 0) fd.attrib |= AttrReadOnly;
    std::time_t t = st.st_mtime;
    std::tm local{};
    localtime_r(&t, &local);
    if (local.tm_year + 1900 < 1980) local = std::tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
    if (local.tm_year + 1900 > 2107) local = std::tm{58, 59, 23, 31, 11, 207, 0, 0, 0, 0, nullptr};
    fd.date = dosDate(local);
    fd.time = dosTime(local);
    fd.size = !S_ISREG(st.st_mode) ? 0 : st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(st.st_size);
    std::snprintf(fd.name, sizeof fd.name, "%s", shortName.c_str());
    return true;
  }

  // Which entries a search with attribute byte `attrib` returns.
  static bool selected(uint8_t entry, uint8_t attrib) {
    uint8_t special = entry & (AttrHidden | AttrSystem | AttrDirectory);
    return (special & ~attrib) == 0;
  }
};

DosServices::DosServices(std::map<char, std::string> drives, std::map<std::string, std::string> environment,
                         Clock& clock)
    : impl_(new Impl(std::move(drives), std::move(environment), clock)) {}

DosServices::~DosServices() {
  for (int h = kFirstFileHandle; h < kHandleCount; ++h)
    if (impl_->files[h].used && !impl_->files[h].device) ::close(impl_->files[h].fd);
  delete impl_;
}

uint16_t DosServices::lastError() const { return impl_->error; }

int DosServices::currentDrive() const { return impl_->current; }

bool DosServices::setCurrentDrive(int drive) {
  if (!driveExists(drive)) return impl_->fail(DosInvalidDrive);
  impl_->current = drive;
  impl_->error = DosOk;
  return true;
}

bool DosServices::driveExists(int drive) const { return drive == 0 || impl_->mapped(drive); }

int DosServices::driveCount() const {
  int last = 5;  // LASTDRIVE=E, as DOS sets it by default
  for (const auto& [letter, root] : impl_->drives) last = std::max(last, letter - 'A' + 1);
  return last;
}

bool DosServices::currentDirectory(int drive, std::string& out) {
  Impl& d = *impl_;
  out.clear();
  if (!driveExists(drive)) return d.fail(DosInvalidDrive);
  if (!d.mapped(drive)) return d.error = DosOk, true;  // the empty floppy's root
  std::string dir = d.drives[char('A' + drive)];
  for (size_t i = 0; i < d.cwd[drive].size(); ++i) {
    if (i) out += '\\';
    out += d.shortOf(dir, d.cwd[drive][i]);
    dir = child(dir, d.cwd[drive][i]);
  }
  d.error = DosOk;
  return true;
}

bool DosServices::changeDirectory(const std::string& path) {
  Impl& d = *impl_;
  Impl::Resolved r;
  if (!d.resolve(path, r, false)) return false;
  if (!r.missing.empty() || !Impl::isDir(r.host())) return d.fail(DosPathNotFound);
  if (r.drive < 0) return d.fail(DosPathNotFound);  // a host folder outside every drive
  d.cwd[r.drive] = r.parts;
  d.error = DosOk;
  return true;
}

bool DosServices::makeDirectory(const std::string& path) {
  Impl& d = *impl_;
  Impl::Resolved r;
  if (!d.resolve(path, r, true)) return false;
  if (r.missing.empty()) return d.fail(DosAccessDenied);
  if (!usableNewName(r.missing)) return d.fail(DosPathNotFound);
  std::string host = child(r.parent(), path.find('/') != std::string::npos ? r.missing : newHostName(r.missing));
  if (mkdir(host.c_str(), 0777) != 0) return d.fail(errno == ENOENT ? DosPathNotFound : DosAccessDenied);
  d.error = DosOk;
  return true;
}

bool DosServices::removeDirectory(const std::string& path) {
  Impl& d = *impl_;
  Impl::Resolved r;
  if (!d.resolve(path, r, true)) return false;
  if (!r.missing.empty()) return d.fail(DosPathNotFound);
  if (!Impl::isDir(r.host()) || r.parts.empty()) return d.fail(r.parts.empty() ? DosAccessDenied : DosPathNotFound);
  for (int drive = 0; drive < 26; ++drive) {
    if (!d.mapped(drive)) continue;
    std::string here = d.drives[char('A' + drive)];
    for (const auto& p : d.cwd[drive]) here = child(here, p);
    std::vector<std::string> rel;
    if (Impl::under(r.host(), here, rel)) return d.fail(DosRemoveCurrentDir);
  }
  if (rmdir(r.host().c_str()) != 0) return d.fail(DosAccessDenied);
  d.error = DosOk;
  return true;
}

bool DosServices::fullPath(const std::string& path, std::string& out) {
  Impl& d = *impl_;
  Impl::Resolved r;
  if (!d.resolve(path, r, false)) return false;
  out = d.dosPath(r);
  d.error = DosOk;
  return true;
}

int DosServices::create(const std::string& path, uint8_t attrib) {
  Impl& d = *impl_;
  Impl::Resolved r;
  if (!d.resolve(path, r, true)) return -1;
  std::string host;
  if (r.missing.empty()) {
    host = r.host();
    if (r.parts.empty() || Impl::isDir(host)) return d.fail(DosAccessDenied), -1;
  } else {
    if (!usableNewName(r.missing)) return d.fail(DosPathNotFound), -1;
    host = child(r.parent(), path.find('/') != std::string::npos ? r.missing : newHostName(r.missing));
  }
  int64_t before = 0;
  struct stat st {};
  if (stat(host.c_str(), &st) == 0) before = st.st_size;
  int h = d.openHost(host, O_RDWR | O_CREAT | O_TRUNC, OpenReadWrite, r.drive);
  if (h < 0) return -1;
  if (Impl::Limit* l = d.limitOf(r.drive)) l->used -= before;
  if (attrib & AttrReadOnly) fchmod(d.files[h].fd, 0444);
  return h;
}

int DosServices::createNew(const std::string& path) {
  Impl& d = *impl_;
  Impl::Resolved r;
  if (!d.resolve(path, r, true)) return -1;
  if (r.missing.empty()) return d.fail(DosFileExists), -1;
  if (!usableNewName(r.missing)) return d.fail(DosPathNotFound), -1;
  std::string host = child(r.parent(), path.find('/') != std::string::npos ? r.missing : newHostName(r.missing));
  int h = d.openHost(host, O_RDWR | O_CREAT | O_EXCL, OpenReadWrite, r.drive);
  if (h < 0 && errno == EEXIST) d.error = DosFileExists;
  return h;
}

int DosServices::open(const std::string& path, uint8_t mode) {
  Impl& d = *impl_;
  uint8_t access = mode & 7;
  if (access > OpenReadWrite) return d.fail(DosInvalidAccess), -1;
  if (CharDevice* device = d.deviceOf(path)) {
    int h = kFirstFileHandle;
    while (h < kHandleCount && d.files[h].used) ++h;
    if (h == kHandleCount) return d.fail(DosTooManyFiles), -1;
    if (!device->open()) return d.fail(DosFileNotFound), -1;
    d.files[h] = Impl::OpenFile{true, -1, access, -1, device};
    d.error = DosOk;
    return h;
  }
  Impl::Resolved r;
  if (!d.resolve(path, r, access != OpenRead)) return -1;
  if (!r.missing.empty()) return d.fail(DosFileNotFound), -1;
  std::string host = r.host();
  if (r.parts.empty() || Impl::isDir(host)) return d.fail(DosAccessDenied), -1;
  int flags = access == OpenRead ? O_RDONLY : access == OpenWrite ? O_WRONLY : O_RDWR;
  return d.openHost(host, flags, access, r.drive);
}

bool DosServices::close(int handle) {
  Impl& d = *impl_;
  if (handle >= 0 && handle < kFirstFileHandle) return d.error = DosOk, true;  // devices stay open
  Impl::OpenFile* f = d.file(handle);
  if (!f) return d.fail(DosInvalidHandle);
  if (f->device) f->device->close();
  else ::close(f->fd);
  *f = Impl::OpenFile{};
  d.error = DosOk;
  return true;
}

int32_t DosServices::read(int handle, void* buffer, uint32_t count) {
  Impl& d = *impl_;
  int fd = -1;
  int drive = -1;
  if (handle == 0) fd = 0;
  else if (handle > 0 && handle < kFirstFileHandle) return d.error = DosOk, 0;  // output devices
  else if (Impl::OpenFile* f = d.file(handle)) {
    if (f->mode == OpenWrite) return d.fail(DosAccessDenied), -1;
    if (f->device) {
      int32_t n = f->device->read(buffer, count);
      if (n < 0) return d.fail(DosReadFault), -1;
      return d.error = DosOk, n;
    }
    fd = f->fd;
    drive = f->drive;
  } else {
    return d.fail(DosInvalidHandle), -1;
  }
  if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;
  uint32_t done = 0;
  int tries = 0;
  while (done < count) {
    ssize_t n = ::read(fd, static_cast<uint8_t*>(buffer) + done, count - done);
    if (n > 0) {
      done += uint32_t(n);
      if (fd == 0) break;  // the console returns what was typed
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (d.hostFailure(drive, false, errno, tries)) continue;
    return -1;
  }
  d.error = DosOk;
  return int32_t(done);
}

int32_t DosServices::write(int handle, const void* buffer, uint32_t count) {
  Impl& d = *impl_;
  if (count == 0) {
    if (handle >= 0 && handle < kFirstFileHandle) return d.error = DosOk, 0;
    return truncateHere(handle) ? 0 : -1;
  }
  int fd = -1;
  Impl::OpenFile* f = nullptr;
  if (handle == 1 || handle == 2) fd = handle;
  else if (handle == 3) return d.error = DosOk, int32_t(count);  // AUX: nothing attached
  else if (handle == 4) {                                         // PRN
    if (!d.printer) return d.fail(DosWriteFault), -1;
    int32_t n = d.printer(buffer, count);
    if (n < 0) return d.fail(DosWriteFault), -1;
    return d.error = DosOk, n;
  }
  else if ((f = d.file(handle)) != nullptr) {
    if (f->mode == OpenRead) return d.fail(DosAccessDenied), -1;
    if (f->device) {
      int32_t n = f->device->write(buffer, count);
      if (n < 0) return d.fail(DosWriteFault), -1;
      return d.error = DosOk, n;
    }
    fd = f->fd;
  } else {
    return d.fail(DosInvalidHandle), -1;
  }
  if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;
  Impl::Limit* limit = f ? d.limitOf(f->drive) : nullptr;
  int64_t size = 0, pos = 0;
  if (limit) {
    size = Impl::sizeOf(fd);
    pos = lseek(fd, 0, SEEK_CUR);
    int64_t allowed = int64_t(limit->bytes) - limit->used;
    if (allowed < 0) allowed = 0;
    int64_t writable = pos < size ? (size - pos) + allowed : std::max<int64_t>(0, allowed - (pos - size));
    if (writable < int64_t(count)) count = uint32_t(writable);
    if (count == 0) return d.error = DosOk, 0;  // the emulated disk is full
  }
  uint32_t done = 0;
  int tries = 0;
  while (done < count) {
    ssize_t n = ::write(fd, static_cast<const uint8_t*>(buffer) + done, count - done);
    if (n > 0) {
      done += uint32_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;  // a full disk: short
    if (n < 0 && d.hostFailure(f ? f->drive : -1, true, errno, tries)) continue;
    if (n == 0) break;
    if (done == 0) return -1;
    break;
  }
  if (limit) {
    int64_t end = pos + int64_t(done);
    if (end > size) limit->used += end - size;
  }
  d.error = DosOk;
  return int32_t(done);
}

int32_t DosServices::readAt(int handle, uint32_t offset, void* buffer, uint32_t count) {
  Impl& d = *impl_;
  Impl::OpenFile* f = d.file(handle);
  if (!f) return d.fail(DosInvalidHandle), -1;
  if (f->mode == OpenWrite) return d.fail(DosAccessDenied), -1;
  if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;
  uint32_t done = 0;
  int tries = 0;
  while (done < count) {
    ssize_t n = ::pread(f->fd, static_cast<uint8_t*>(buffer) + done, count - done, off_t(offset) + done);
    if (n > 0) {
      done += uint32_t(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (d.hostFailure(f->drive, false, errno, tries)) continue;
    return -1;
  }
  d.error = DosOk;
  return int32_t(done);
}

int32_t DosServices::writeAt(int handle, uint32_t offset, const void* buffer, uint32_t count) {
  Impl& d = *impl_;
  Impl::OpenFile* f = d.file(handle);
  if (!f) return d.fail(DosInvalidHandle), -1;
  if (f->mode == OpenRead) return d.fail(DosAccessDenied), -1;
  // A drive with a test's capacity limit counts its bytes in write().
  if (d.limitOf(f->drive) || count == 0) {
    if (seek(handle, offset, SeekSet) != int64_t(offset)) return -1;
    return write(handle, buffer, count);
  }
  if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;
  uint32_t done = 0;
  int tries = 0;
  while (done < count) {
    ssize_t n = ::pwrite(f->fd, static_cast<const uint8_t*>(buffer) + done, count - done, off_t(offset) + done);
    if (n > 0) {
      done += uint32_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;  // a full disk: short
    if (n < 0 && d.hostFailure(f->drive, true, errno, tries)) continue;
    if (n == 0) break;
    if (done == 0) return -1;
    break;
  }
  d.error = DosOk;
  return int32_t(done);
}

int64_t DosServices::seek(int handle, int64_t offset, uint8_t whence) {
  Impl& d = *impl_;
  Impl::OpenFile* f = d.file(handle);
  if (!f) {
    if (handle >= 0 && handle < kFirstFileHandle) return d.error = DosOk, 0;
    return d.fail(DosInvalidHandle), -1;
  }
  if (f->device) return d.error = DosOk, 0;  // a character device has no position
  if (whence > SeekEnd) return d.fail(DosInvalidFunction), -1;
  int64_t base = whence == SeekSet ? 0 : whence == SeekCur ? int64_t(lseek(f->fd, 0, SEEK_CUR)) : Impl::sizeOf(f->fd);
  int64_t target = base + offset;
  // DOS positions are 32-bit and never before the start.
  if (base < 0 || target < 0 || target > int64_t(0xFFFFFFFF)) return d.fail(DosInvalidFunction), -1;
  if (lseek(f->fd, off_t(target), SEEK_SET) < 0) return d.fail(DosInvalidFunction), -1;
  d.error = DosOk;
  return target;
}

bool DosServices::reserve(int handle, uint32_t bytes) {
  Impl& d = *impl_;
  Impl::OpenFile* f = d.file(handle);
  if (!f || f->device) return d.fail(DosInvalidHandle);
  if (f->mode == OpenRead) return d.fail(DosAccessDenied);
  if (bytes == 0) return d.error = DosOk, true;  // nothing to reserve (and fallocate refuses 0)
  const int64_t size = Impl::sizeOf(f->fd);
  Impl::Limit* limit = d.limitOf(f->drive);
  if (limit && int64_t(bytes) > size && int64_t(bytes) - size > int64_t(limit->bytes) - limit->used)
    return d.fail(DosWriteFault);  // more than the emulated disk has left
  int err;
  do err = posix_fallocate(f->fd, 0, off_t(bytes));
  while (err == EINTR);
  if (err != 0) return d.fail(DosWriteFault);
  if (limit && int64_t(bytes) > size) limit->used += int64_t(bytes) - size;
  d.error = DosOk;
  return true;
}

bool DosServices::truncateHere(int handle) {
  Impl& d = *impl_;
  Impl::OpenFile* f = d.file(handle);
  if (!f) return d.fail(DosInvalidHandle);
  if (f->mode == OpenRead) return d.fail(DosAccessDenied);
  if (f->device) return d.error = DosOk, true;
  int64_t size = Impl::sizeOf(f->fd);
  int64_t pos = lseek(f->fd, 0, SEEK_CUR);
  Impl::Limit* limit = d.limitOf(f->drive);
  if (ftruncate(f->fd, off_t(pos)) != 0) return d.fail(DosAccessDenied);
  if (limit) limit->used += pos - size;
  d.error = DosOk;
  return true;
}

bool DosServices::remove(const std::string& path) {
  Impl& d = *impl_;
  Impl::Resolved r;
  if (!d.resolve(path, r, true)) return false;
  if (!r.missing.empty()) return d.fail(DosFileNotFound);
  std::string host = r.host();
  struct stat st {};
  if (r.parts.empty() || lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return d.fail(DosAccessDenied);
  if (S_ISREG(st.st_mode) && access(host.c_str(), W_OK) != 0) return d.fail(DosAccessDenied);  // read-only
  if (unlink(host.c_str()) != 0) return d.fail(errno == ENOENT ? DosFileNotFound : DosAccessDenied);
  if (Impl::Limit* l = d.limitOf(r.drive)) l->used -= st.st_size;
  deleteAtExit(host, false);
  d.error = DosOk;
  return true;
}

bool DosServices::Impl::resolveMove(const std::string& from, const std::string& to, Resolved& a, Resolved& b,
                                    std::string& target) {
  if (!resolve(from, a, true)) return false;
  if (!a.missing.empty()) return fail(DosFileNotFound);
  if (!resolve(to, b, true)) return false;
  if (a.drive != b.drive) return fail(DosNotSameDevice);
  if (!b.missing.empty() && !usableNewName(b.missing)) return fail(DosPathNotFound);
  target = b.missing.empty() ? b.host()
                             : child(b.parent(), to.find('/') != std::string::npos ? b.missing : newHostName(b.missing));
  return true;
}

bool DosServices::rename(const std::string& from, const std::string& to) {
  Impl& d = *impl_;
  Impl::Resolved a, b;
  std::string target;
  if (!d.resolveMove(from, to, a, b, target)) return false;
  if (b.missing.empty() && a.host() != b.host()) return d.fail(DosAccessDenied);  // the target exists
  if (::rename(a.host().c_str(), target.c_str()) != 0) return d.fail(errno == EXDEV ? DosNotSameDevice : DosAccessDenied);
  d.error = DosOk;
  return true;
}

bool DosServices::attributes(const std::string& path, uint8_t& attrib) {
  Impl& d = *impl_;
  attrib = 0;
  Impl::Resolved r;
  if (!d.resolve(path, r, false)) return false;
  if (!r.missing.empty()) return d.fail(DosFileNotFound);
  FindData fd;
  std::string name = r.parts.empty() ? "" : r.parts.back();
  if (!d.describe(r.host(), "", !name.empty() && name[0] == '.', fd)) return d.fail(DosFileNotFound);
  attrib = fd.attrib;
  d.error = DosOk;
  return true;
}

bool DosServices::exists(const std::string& path) {
  Impl& d = *impl_;
  uint16_t saved = d.error;
  Impl::Resolved r;
  bool found = d.resolve(path, r, false) && r.missing.empty();
  d.error = saved;
  return found;
}

bool DosServices::findFirst(const std::string& pattern, uint8_t attrib, FindData& out) {
  Impl& d = *impl_;
  out.search = 0;
  // Split off the last component: the pattern; the rest names the folder.
  size_t cut = pattern.find_last_of(pattern.find('/') != std::string::npos ? "/" : "\\:");
  std::string dirPart = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  if (name.empty()) name = "*.*";
  Impl::Resolved r;
  std::string dirPath = dirPart.empty() ? "." : dirPart;
  if (dirPath.size() == 2 && dirPath[1] == ':') dirPath += ".";
  if (!d.resolve(dirPath, r, false)) return false;
  if (!r.missing.empty() || !Impl::isDir(r.host())) return d.fail(DosPathNotFound);
  if (attrib == AttrVolume) return d.fail(DosNoMoreFiles);  // our drives carry no volume label

  std::vector<FindData> results;
  std::string dir = r.host();
  bool root = r.parts.empty();
  bool host = pattern.find('/') != std::string::npos;
  if (!root && (attrib & AttrDirectory)) {
    for (const char* dot : {".", ".."}) {
      FindData fd;
      if (matches(name, dot) && d.describe(dir, dot, false, fd)) results.push_back(fd);
    }
  }
  std::vector<Impl::Entry> entries;
  if (!d.list(dir, entries)) return d.fail(DosPathNotFound);
  for (const auto& e : entries) {
    bool hit = matches(name, e.shortName) || (host && e.host == name);
    if (!hit) continue;
    FindData fd;
    if (!d.describe(child(dir, e.host), e.shortName, e.host[0] == '.', fd)) continue;
    if (Impl::selected(fd.attrib, attrib)) results.push_back(fd);
  }
  if (results.empty()) return d.fail(DosNoMoreFiles);

  // A free slot, else the oldest search (a caller that never finished one).
  int slot = -1;
  uint32_t oldest = ~0u;
  for (int i = 0; i < kSearchSlots; ++i) {
    if (!d.searches[i].used) {
      slot = i;
      break;
    }
    if (d.searches[i].generation < oldest) {
      oldest = d.searches[i].generation;
      slot = i;
    }
  }
  Impl::Search& s = d.searches[slot];
  s.used = true;
  s.generation = ++d.generation;
  s.results = std::move(results);
  s.next = 0;
  uint32_t token = s.generation * kSearchSlots + uint32_t(slot) + 1;
  for (auto& fd : s.results) fd.search = token;
  out = FindData{};
  out.search = token;
  return findNext(out);
}

bool DosServices::findNext(FindData& data) {
  Impl& d = *impl_;
  if (data.search == 0) return d.fail(DosNoMoreFiles);
  uint32_t slot = (data.search - 1) % kSearchSlots;
  uint32_t generation = (data.search - 1) / kSearchSlots;
  Impl::Search& s = d.searches[slot];
  if (!s.used || s.generation != generation) return d.fail(DosNoMoreFiles);
  if (s.next >= s.results.size()) {
    s = Impl::Search{};
    return d.fail(DosNoMoreFiles);
  }
  data = s.results[s.next++];
  d.error = DosOk;
  return true;
}

bool DosServices::diskSpace(int drive, DiskSpace& out) {
  Impl& d = *impl_;
  out = DiskSpace{};
  int letter = drive == 0 ? d.current : drive - 1;
  if (!driveExists(letter)) return d.fail(DosInvalidDrive);
  if (!d.mapped(letter)) return d.notReady(letter, false);
  struct statvfs vfs {};
  if (statvfs(d.drives[char('A' + letter)].c_str(), &vfs) != 0) return d.fail(DosInvalidDrive);
  uint64_t freeKb = uint64_t(vfs.f_bavail) * vfs.f_frsize / 1024;
  uint64_t totalKb = uint64_t(vfs.f_blocks) * vfs.f_frsize / 1024;
  if (const Impl::Limit* l = d.limitOf(letter)) {
    int64_t left = int64_t(l->bytes) - l->used;
    freeKb = std::min<uint64_t>(freeKb, left > 0 ? uint64_t(left) / 1024 : 0);
  }
  out.freeKb = uint32_t(std::min<uint64_t>(freeKb, 0xFFFFFFFFu));
  out.totalKb = uint32_t(std::min<uint64_t>(totalKb, 0xFFFFFFFFu));
  d.error = DosOk;
  return true;
}

bool DosServices::getEnv(const std::string& name, std::string& value) const {
  auto it = impl_->env.find(name);
  if (it == impl_->env.end())  // DOS keeps names in upper case; a host may not
    it = std::find_if(impl_->env.begin(), impl_->env.end(),
                      [&](const auto& kv) { return sameIgnoringCase(kv.first, name); });
  if (it == impl_->env.end()) return false;
  value = it->second;
  return true;
}

void DosServices::setEnv(const std::string& name, const std::string& value) {
  if (value.empty()) return unsetEnv(name);
  impl_->env[name] = value;
}

void DosServices::unsetEnv(const std::string& name) { impl_->env.erase(name); }

DosDate DosServices::date() const {
  // Days since 1980-01-01 back to a civil date (1980-01-01 was a Tuesday).
  uint32_t days = impl_->clock.dayNumber();
  int64_t z = int64_t(days) + 3652 + 719468;  // days from 0000-03-01
  int64_t era = z / 146097;
  unsigned doe = unsigned(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned day = doy - (153 * mp + 2) / 5 + 1;
  unsigned month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = int64_t(yoe) + era * 400 + (month <= 2);
  return DosDate{uint16_t(year), uint8_t(month), uint8_t(day), uint8_t((days + 2) % 7)};
}

DosTime DosServices::time() const {
  uint32_t h = impl_->clock.hundredthsOfDay();
  return DosTime{uint8_t(h / 360000), uint8_t(h / 6000 % 60), uint8_t(h / 100 % 60), uint8_t(h % 100)};
}

void DosServices::setCriticalHandler(CriticalHandler handler) { impl_->critical = std::move(handler); }

void DosServices::setPrinterOutput(PrinterOutput output) { impl_->printer = std::move(output); }

void DosServices::setCharDevice(const std::string& name, CharDevice* device) {
  const std::string key = upperOf(name);
  auto it = impl_->devices.find(key);
  if (it != impl_->devices.end() && it->second != device)  // handles on the old device go stale
    for (int h = kFirstFileHandle; h < kHandleCount; ++h)
      if (impl_->files[h].used && impl_->files[h].device == it->second) impl_->files[h] = Impl::OpenFile{};
  if (device) impl_->devices[key] = device;
  else if (it != impl_->devices.end()) impl_->devices.erase(it);
}

std::string DosServices::hostPath(const std::string& path) {
  Impl& d = *impl_;
  uint16_t saved = d.error;
  Impl::Resolved r;
  bool ok = d.resolve(path, r, false);
  d.error = saved;
  if (!ok) return "";
  if (!r.missing.empty() && path.find('/') == std::string::npos)
    return child(r.parent(), newHostName(r.missing));  // where a new file of that name would go
  return r.host();
}

void DosServices::setFreeSpaceLimit(int drive, uint32_t freeKb) {
  if (drive < 0 || drive >= 26) return;
  Impl::Limit& l = impl_->limits[drive];
  if (freeKb == ~0u) {
    l = Impl::Limit{};
    return;
  }
  l.on = true;
  l.bytes = uint64_t(freeKb) * 1024;
  l.used = 0;
}

bool DosServices::deleteAtExit(const std::string& path, bool on) {
  std::string host = hostPath(path);
  if (host.empty() || host.size() >= kExitPathMax) return impl_->fail(DosPathNotFound);
  installExitHooks();
  int freeSlot = -1;
  for (int i = 0; i < kExitSlots; ++i) {
    if (exitUsed[i].load()) {
      if (host == exitPaths[i] && exitOwner[i] == getpid()) {
        if (!on) exitUsed[i].store(false);
        return true;
      }
    } else if (freeSlot < 0) {
      freeSlot = i;
    }
  }
  if (!on) return true;
  if (freeSlot < 0) return impl_->fail(DosTooManyFiles);
  std::memcpy(exitPaths[freeSlot], host.c_str(), host.size() + 1);
  exitOwner[freeSlot] = getpid();
  exitUsed[freeSlot].store(true);
  return true;
}

bool DosServices::replace(const std::string& from, const std::string& to) {
  Impl& d = *impl_;
  Impl::Resolved a, b;
  std::string target;
  if (!d.resolveMove(from, to, a, b, target)) return false;
  struct stat st {};
  const int64_t replaced = lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
  if (::rename(a.host().c_str(), target.c_str()) != 0)
    return d.fail(errno == EXDEV ? DosNotSameDevice : DosAccessDenied);
  if (Impl::Limit* l = d.limitOf(a.drive)) l->used -= replaced;
  deleteAtExit(a.host(), false);
  d.error = DosOk;
  return true;
}

}  // namespace pc
