// The configuration file: the reader, tolerant of anything a damaged or hand-edited file may
// hold, and the writer, which replaces the old file only once the new one is complete.
// Lines are written with CR LF, as DOS text files are; the reader takes either ending.
#include "core/config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/board.h"
#include "core/command_table.h"
#include "core/dialog.h"
#include "core/execute.h"
#include "core/menu_file.h"
#include "core/startup.h"
#include "formats/safe_output.h"
#include "ops/op_context.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/error_code.h"
#include "ui/text_list.h"

bool histogramOn = false;
char mapDirectory[DirectorySize] = {};
int16_t brushSize[2] = {20, 20};
bool configurationWritable = true;

namespace {

constexpr int MaxWords = 26;  // the key and up to 25 further words

struct Words {
  const char* word[MaxWords] = {};
  int count = 0;  // the key included
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Cuts the line in place at runs of blanks.
Words splitWords(char* line) {
  Words w;
  char* p = line;
  while (w.count < MaxWords) {
    while (isBlank(*p)) ++p;
    if (!*p) break;
    w.word[w.count++] = p;
    while (*p && !isBlank(*p)) ++p;
    if (!*p) break;
    *p++ = '\0';
  }
  return w;
}

// Value word i (1 = the first after the key) as a decimal integer within [low, high]. False for
// a missing word, anything that is not wholly a number, or a number out of range.
bool number(const Words& w, int i, long low, long high, long& out) {
  if (i >= w.count) return false;
  const char* s = w.word[i];
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  if (!*s) return false;
  long value = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    value = value * 10 + (*s - '0');
    if (value > 99999) return false;  // far beyond every field; also keeps the sum small
  }
  out = negative ? -value : value;
  return out >= low && out <= high;
}

// The first `n` value words, each within [low, high], or nothing at all.
bool numbers(const Words& w, int n, long low, long high, long* out) {
  for (int i = 0; i < n; ++i)
    if (!number(w, i + 1, low, high, out[i])) return false;
  return true;
}

// The directory is the rest of the line after the key's blank, so a host folder whose name has
// blanks in it comes back whole; trailing blanks are dropped.
void takeDirectory(const char* rest, char* directory) {
  std::string path = rest;
  while (!path.empty() && isBlank(path.back())) path.pop_back();
  if (path.empty() || path.size() >= size_t(DirectorySize)) return;
  std::snprintf(directory, DirectorySize, "%s", path.c_str());
}

// A directory line's key, or null.
const char* pathKey(const char* line) {
  for (const char* key : {"load-path ", "save-path ", "print-path ", "map-path "})
    if (std::strncmp(line, key, std::strlen(key)) == 0) return key;
  return nullptr;
}

CommandEntry* persistentRow(const char* name) {
  for (int i = 0; i < commandTable.commandCount; ++i) {
    CommandEntry& row = commandTable.rows[i];
    if ((row.menuFlags & ParamsPersist) && std::strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

void readLine(char* line) {
  if (const char* key = pathKey(line)) {
    const char* rest = line + std::strlen(key);
    char* directory = key[0] == 'l' ? loadDirectory : key[0] == 's' ? saveDirectory
                    : key[1] == 'r' ? printDirectory : mapDirectory;
    takeDirectory(rest, directory);
    return;
  }
  // Other lines keep the short limit: a longer one is dropped whole.
  if (std::strlen(line) > size_t(ConfigLineLimit)) return;
  if (std::strstr(line, "histogram-on")) {
    histogramOn = true;
    return;
  }
  Words w = splitWords(line);
  if (w.count == 0) return;
  const char* key = w.word[0];
  long v[4];
  if (std::strcmp(key, "picked-colour") == 0) {
    if (numbers(w, 3, 0, 255, v))
      for (int k = 0; k < 3; ++k) penColour[1][k] = uint8_t(v[k]);
  } else if (std::strcmp(key, "picked-grey") == 0) {
    if (numbers(w, 1, 0, 255, v))
      for (int k = 0; k < 3; ++k) penColour[0][k] = uint8_t(v[0]);
  } else if (std::strcmp(key, "painter") == 0) {
    if (numbers(w, 2, 1, MaxBrushSize, v)) {
      brushSize[0] = int16_t(v[0]);
      brushSize[1] = int16_t(v[1]);
    }
  } else if (std::strcmp(key, "print-copies") == 0) {
    if (numbers(w, 1, 1, MaxPrintCopies, v)) printCopies = uint16_t(v[0]);
  } else if (std::strcmp(key, "mask-box") == 0) {
    // A box that could not lie on any board is not taken.
    if (numbers(w, 4, 0, 32767, v) && v[0] + v[2] <= 32767 && v[1] + v[3] <= 32767) {
      rememberedMaskBox.x = int16_t(v[0]);
      rememberedMaskBox.y = int16_t(v[1]);
      rememberedMaskBox.width = int16_t(v[2]);
      rememberedMaskBox.height = int16_t(v[3]);
    }
  } else if (CommandEntry* row = persistentRow(key)) {
    // Each word on its own: a missing or unreadable one keeps the parameter it had.
    for (int i = 0; i < CommandParamCount; ++i)
      if (number(w, i + 1, -32768, 32767, v[0])) row->params[i] = int16_t(v[0]);
  }
}

}  // namespace

bool readConfiguration(const char* basePath) {
  optionFlags &= uint16_t(~AutoAspectOn);
  boardBackground = 7;
  board.zoom = 1;
  if (!basePath) return false;
  pc::DosServices& dos = pc::machine().dos();
  const int handle = dos.open(std::string(basePath) + ".cnf", pc::OpenRead);
  if (handle < 0) return false;

  // The rows start from the live options, so that a setting the file does not mention keeps its
  // value when the settings are applied again below.
  for (int i = 0; i < commandTable.commandCount; ++i) readSettings(commandTable.rows[i]);

  char line[ConfigPathLineLimit + 1];
  int length = 0;
  bool skipping = false;  // the line is longer than the limit, or holds a NUL: all of it is dropped
  uint8_t block[512];
  for (;;) {
    const int32_t got = dos.read(handle, block, sizeof block);
    if (got <= 0) break;
    for (int32_t i = 0; i < got; ++i) {
      const char c = char(block[i]);
      if (c == '\n') {
        line[length] = '\0';
        if (!skipping) readLine(line);
        length = 0;
        skipping = false;
      } else if (c == '\r') {
        // DOS line ends; a lone CR is dropped as well.
      } else if (c == '\0' || length >= ConfigPathLineLimit) {
        skipping = true;
      } else {
        line[length++] = c;
      }
    }
  }
  // What follows the last newline is an unfinished line: it is not read.
  dos.close(handle);

  const bool menuWasIn = menuText && !(menuText->listFlags & ListMovedOut);
  const bool menuIn = menuTextIn();
  for (int i = 0; i < commandTable.commandCount; ++i) {
    CommandEntry& row = commandTable.rows[i];
    // A value the command's dialog cannot show (a hand-edited or older file) comes inside its
    // range, so that a left click runs with what the dialog would show.
    ParameterRanges ranges;
    if (menuIn && (row.menuFlags & ParamsPersist) && parameterRanges(row.name, ranges))
      clampParameters(row.params, ranges);
    applySettings(row);
  }
  if (menuIn && !menuWasIn) menuTextOut();
  return true;
}

bool writeConfiguration(const char* basePath) {
  if (!configurationWritable || !basePath) return false;
  const std::string path = std::string(basePath) + ".cnf";
  SafeOutput out;
  const int16_t savedError = errorCode;
  bool ok = out.create(path.c_str());
  char text[ConfigPathLineLimit + 3];
  auto put = [&](const char* format, auto... values) {
    if (!ok) return;
    int n = std::snprintf(text, sizeof text - 2, format, values...);
    if (n < 0) n = 0;
    if (n > int(sizeof text) - 3) n = int(sizeof text) - 3;
    text[n++] = '\r';
    text[n++] = '\n';
    ok = out.write(text, uint32_t(n));
  };
  if (histogramOn) put("%s", "histogram-on");
  put("load-path %s", loadDirectory);
  put("save-path %s", saveDirectory);
  put("print-path %s", printDirectory);
  put("map-path %s", mapDirectory);
  put("picked-colour %u %u %u", unsigned(penColour[1][0]), unsigned(penColour[1][1]), unsigned(penColour[1][2]));
  put("picked-grey %u", unsigned(penColour[0][0]));
  put("painter %u %u", unsigned(uint16_t(brushSize[0])), unsigned(uint16_t(brushSize[1])));
  put("print-copies %u", unsigned(printCopies));
  put("mask-box %u %u %u %u", unsigned(uint16_t(rememberedMaskBox.x)), unsigned(uint16_t(rememberedMaskBox.y)),
      unsigned(uint16_t(rememberedMaskBox.width)), unsigned(uint16_t(rememberedMaskBox.height)));
  for (int i = 0; i < commandTable.commandCount; ++i) {
    CommandEntry& row = commandTable.rows[i];
    if (!(row.menuFlags & ParamsPersist)) continue;
    // A settings command's words are what the options are now (the zoom may have changed
    // since its dialog last ran).
    readSettings(row);
    put("%s %d %d %d %d", row.name, int(row.params[0]), int(row.params[1]), int(row.params[2]), int(row.params[3]));
  }
  if (ok) ok = out.commit();
  if (!ok) out.abandon();
  // A configuration that cannot be written is not an error the user hears of.
  errorCode = savedError;
  return ok;
}

void readProgramConfiguration() {
  setStartParameters();
  readConfiguration(programPath.c_str());
}

bool writeProgramConfiguration() { return writeConfiguration(programPath.c_str()); }
