// Host options: one table names every "--" option, its VISTAMORPH_* variable and how its value is
// read, so the parser, the environment and --help cannot drift apart.
#include "platform/host_options.h"

#include <cctype>
#include <cstdlib>
#include <functional>

#include "platform/printer_port.h"
#include "platform/video_adapter.h"

extern char** environ;

namespace pc {

namespace {

enum class Kind { Switch, Text, Number, Drive };

struct OptionRow {
  const char* name;  // without the leading "--"
  Kind kind;
  unsigned low, high;  // Number: the accepted range
  const char* help;
};

const OptionRow kOptions[] = {
    {"headless", Kind::Switch, 0, 0, "--headless       no window; virtual clock"},
    {"script", Kind::Text, 0, 0, "--script=FILE    feed input from an input script"},
    {"batch", Kind::Text, 0, 0, "--batch=FILE     replay a program of a process file, headless"},
    {"program", Kind::Text, 0, 0, "--program=NAME   the program to replay (default: the first)"},
    {"scale", Kind::Number, 1, 16, "--scale=N        window scale factor 1..16 (default: the largest that fits)"},
    {"fullscreen", Kind::Switch, 0, 0, "--fullscreen     start full screen"},
    {"adapter", Kind::Text, 0, 0, "--adapter=NAME   adapter personality (default gd5426)"},
    {"xms-kb", Kind::Number, 0, 65535, "--xms-kb=N       XMS memory in KB, 0..65535 (default 65535; 0: none)"},
    {"ems-kb", Kind::Number, 0, 65535, "--ems-kb=N       EMS memory in KB, 0..65535 (default 0: none)"},
    {"dos-kb", Kind::Number, 0, 640, "--dos-kb=N       free conventional memory in KB, 0..640 (default 520)"},
    {"drive", Kind::Drive, 0, 0, "--drive=L:PATH   map drive letter L to a host folder (repeatable)"},
    {"printer", Kind::Text, 0, 0, "--printer=SINK   printer port sink: file:PATH, pipe:COMMAND or a device"},
    {"scanner", Kind::Text, 0, 0, "--scanner=BACKEND  the HPSCAN scanner: image:PATH (a picture as the bed) or sane:DEVICE"},
    {"scanner-kind", Kind::Number, 1, 4, "--scanner-kind=N the scanner model it answers as, 1..4 (default 2)"},
    {"home", Kind::Text, 0, 0, "--home=DIR       the program directory"},
    {"help", Kind::Switch, 0, 0, "--help           print this list"},
};

const OptionRow* findOption(const std::string& name) {
  for (const auto& row : kOptions)
    if (name == row.name) return &row;
  return nullptr;
}

std::string envName(const char* option) {
  std::string s = "VISTAMORPH_";
  for (const char* p = option; *p; ++p) s += *p == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(*p)));
  return s;
}

bool parseNumber(const std::string& text, unsigned low, unsigned high, unsigned& out) {
  if (text.empty() || text.size() > 6) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  if (v < low || v > high) return false;
  out = v;
  return true;
}

// "L:PATH" with a letter and a non-empty path.
bool parseDrive(const std::string& text, char& letter, std::string& path) {
  if (text.size() < 3 || text[1] != ':' || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  letter = char(std::toupper(static_cast<unsigned char>(text[0])));
  path = text.substr(2);
  return true;
}

// Stores one option's value; `where` names it in a message ("--xms-kb" or "VISTAMORPH_XMS_KB").
bool apply(const OptionRow& row, const std::string& where, const std::string* value, HostOptions& out,
           std::string& error, bool fromEnv) {
  std::string name = row.name;
  if (row.kind == Kind::Switch) {
    bool on = true;
    if (value) {
      if (!fromEnv) {
        error = "vmorph: option \"" + where + "\" takes no value";
        return false;
      }
      if (*value == "1" || *value == "yes" || *value == "true" || *value == "on") on = true;
      else if (*value == "0" || *value == "no" || *value == "false" || *value == "off" || value->empty()) on = false;
      else {
        error = "vmorph: bad value \"" + *value + "\" for " + where + " (1 or 0)";
        return false;
      }
    }
    if (name == "headless") out.headless = on;
    else if (name == "fullscreen") out.fullscreen = on;
    else if (name == "help") out.help = on;
    return true;
  }
  if (!value || value->empty()) {
    error = "vmorph: option \"" + where + "\" needs a value (try --help)";
    return false;
  }
  const std::string& v = *value;
  switch (row.kind) {
    case Kind::Number: {
      unsigned n = 0;
      if (!parseNumber(v, row.low, row.high, n)) {
        error = "vmorph: bad value \"" + v + "\" for " + where + " (" + std::to_string(row.low) + ".." +
                std::to_string(row.high) + ")";
        return false;
      }
      if (name == "scale") out.scale = int(n);
      else if (name == "xms-kb") out.xmsKb = n;
      else if (name == "ems-kb") out.emsKb = n;
      else if (name == "dos-kb") out.dosKb = n;
      else if (name == "scanner-kind") out.scannerKind = n;
      return true;
    }
    case Kind::Drive: {
      // The environment may list several mappings separated by ';'.
      size_t start = 0;
      for (;;) {
        size_t stop = fromEnv ? v.find(';', start) : std::string::npos;
        std::string one = v.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        if (!one.empty() || !fromEnv) {
          char letter = 0;
          std::string path;
          if (!parseDrive(one, letter, path)) {
            error = "vmorph: bad value \"" + one + "\" for " + where + " (L:PATH)";
            return false;
          }
          out.drives[letter] = path;
        }
        if (stop == std::string::npos) break;
        start = stop + 1;
      }
      return true;
    }
    default:
      break;
  }
  if (name == "adapter") {
    if (!isVideoPersonality(v)) {
      error = "vmorph: unknown adapter \"" + v + "\" for " + where + " (try --help)";
      return false;
    }
    out.adapter = v;
  } else if (name == "script") out.script = v;
  else if (name == "batch") out.batch = v;
  else if (name == "program") out.program = v;
  else if (name == "printer") {
    if (!validPrinterSink(v)) {
      error = "vmorph: bad value \"" + v + "\" for " + where + " (file:PATH, pipe:COMMAND or a device path)";
      return false;
    }
    out.printer = v;
  }
  else if (name == "scanner") {
    if (!((v.rfind("image:", 0) == 0 && v.size() > 6) || v.rfind("sane:", 0) == 0)) {
      error = "vmorph: bad value \"" + v + "\" for " + where + " (image:PATH or sane:DEVICE)";
      return false;
    }
    out.scanner = v;
  }
  else if (name == "home") out.home = v;
  return true;
}

}  // namespace

bool parseHostOptions(std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                      HostOptions& out, std::string& error) {
  error.clear();
  // The environment first, so that the command line overrides it.
  for (const auto& row : kOptions) {
    if (std::string(row.name) == "help") continue;
    std::string var = envName(row.name);
    auto it = env.find(var);
    if (it == env.end()) continue;
    if (!apply(row, var, &it->second, out, error, true)) return false;
  }
  std::vector<std::string> kept;
  if (!args.empty()) kept.push_back(args[0]);
  bool optionsEnded = false;
  std::map<char, std::string> commandLineDrives;
  bool drivesGiven = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-' || a[1] != '-') {
      kept.push_back(a);
      continue;
    }
    if (a == "--") {  // the conventional end of options: the rest belongs to the program
      optionsEnded = true;
      continue;
    }
    size_t eq = a.find('=');
    std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    std::string value = eq == std::string::npos ? std::string() : a.substr(eq + 1);
    const OptionRow* row = findOption(name);
    if (!row) {
      error = "vmorph: unknown option \"" + a + "\" (try --help)";
      return false;
    }
    std::string where = "--" + name;
    if (row->kind == Kind::Drive) {
      // Mappings from the command line add to, and win over, those of the environment.
      if (!drivesGiven) {
        commandLineDrives = out.drives;
        drivesGiven = true;
      }
      HostOptions one;
      if (!apply(*row, where, eq == std::string::npos ? nullptr : &value, one, error, false)) return false;
      for (auto& [l, p] : one.drives) commandLineDrives[l] = p;
      continue;
    }
    if (!apply(*row, where, eq == std::string::npos ? nullptr : &value, out, error, false)) return false;
  }
  if (drivesGiven) out.drives = commandLineDrives;
  if (!out.batch.empty()) out.headless = true;  // batch mode never opens a window
  args = kept;
  return true;
}

std::string hostOptionsHelp() {
  std::string s = "Host options (each also as an environment variable, e.g. VISTAMORPH_XMS_KB=N):\n";
  for (const auto& row : kOptions) {
    s += "  ";
    s += row.help;
    s += '\n';
  }
  s += videoPersonalityHelp();
  if (!s.empty() && s.back() != '\n') s += '\n';
  return s;
}

std::map<std::string, std::string> hostEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

}  // namespace pc
