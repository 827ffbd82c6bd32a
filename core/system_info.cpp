// The system information window. Every figure is asked for afresh when the window opens: the
// memory and disk figures change while the program runs.
#include "core/system_info.h"

#include <cstdio>
#include <string>

#include "core/execute.h"
#include "display/screen_modes.h"
#include "display/text.h"
#include "platform/dos_memory.h"
#include "platform/machine.h"
#include "platform/video_adapter.h"
#include "store/backing_storage.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

namespace {

constexpr unsigned InfoTextSize = 4000;
constexpr int MakerNameLength = 25;
constexpr int MaxInfoLines = 25;
constexpr int InfoLineSize = 81;

// The adapter maker's name the VESA BIOS reports (its OEM string, function 4F00h), at most 25
// characters; empty when it reports none or the pointer leads nowhere readable.
std::string vesaMakerName() {
  uint8_t info[256] = {};
  pc::VideoRegs r;
  r.ax = 0x4F00;
  r.buffer = info;
  r.bufferSize = sizeof info;
  pc::VideoAdapter& video = pc::machine().video();
  if (!video.int10(r) || r.ax != 0x004F) return {};
  const uint16_t offset = uint16_t(info[6] | info[7] << 8), segment = uint16_t(info[8] | info[9] << 8);
  std::string name;
  for (int i = 0; i < MakerNameLength; ++i) {
    char c = 0;
    if (!video.readFar(segment, uint16_t(offset + i), &c, 1)) break;
    if (c < ' ' || c > '~') break;
    name += c;
  }
  return name;
}

std::string adapterLine() {
  char line[InfoLineSize];
  if (displayChip == ChipVESA) {
    std::snprintf(line, sizeof line, "VESA V%1d.%2.2d on ", vesaVersion / 256, vesaVersion % 16);
    std::string text = line;
    const std::string maker = vesaMakerName();
    text += maker.empty() ? "unspecified chipset" : maker;
    if (vesaWindowInfo.funcSegment == 0 && vesaWindowInfo.funcOffset == 0) text += " (slow)";
    return text;
  }
  std::snprintf(line, sizeof line, "Using %s chipset", chipName());
  std::string text = line;
  if (vesaVersion > 0x100)
    text += " - mode not supported by VESA";
  else if (vesaVersion == -1)
    text += " - VESA use suppressed";
  return text;
}

// tempDir without its trailing backslash, which a drive's root keeps ("C:\").
std::string temporaryPath() {
  std::string path = tempDir;
  const bool root = path.size() == 3 && path[1] == ':';
  if (!root && path.size() > 1 && path.back() == '\\') path.pop_back();
  return path;
}

bool append(TextList* list, const std::string& text) {
  return appendLine(list, text.c_str(), 0, LineCString | LineStrLength) != 0;
}

}  // namespace

TextList* systemInfoText() {
  // The figures are taken before the list takes its own memory.
  char a[InfoLineSize], b[InfoLineSize];
  std::string lines[16];
  int n = 0;
  lines[n++] = productTitle;
  lines[n++] = "";
  lines[n++] = "Version 2.15";
  lines[n++] = "";
  lines[n++] = std::string("Screen mode : ") + screenModeName(screenMode);
  lines[n++] = adapterLine();
  lines[n++] = "";
  lines[n++] = "Temporary path : " + temporaryPath();
  lines[n++] = "";
  if (xmsInUse) {
    uint32_t total = 0;
    const uint32_t largest = xmsFreeKb(&total);
    std::snprintf(a, sizeof a, "XMS memory available   = %5uK", unsigned(total));
    std::snprintf(b, sizeof b, "XMS largest free block = %5uK", unsigned(largest));
  } else if (emsInUse) {
    uint32_t total = 0;
    const uint32_t free = emsFreeKb(&total);
    std::snprintf(a, sizeof a, "EMS memory on board  = %5uK", unsigned(total));
    std::snprintf(b, sizeof b, "EMS memory available = %5uK", unsigned(free));
  } else {
    std::snprintf(a, sizeof a, "No XMS or EMS");
    std::snprintf(b, sizeof b, "memory installed");
  }
  lines[n++] = a;
  lines[n++] = b;
  std::snprintf(a, sizeof a, "TMP memory available = %5ldK", long(tempFreeKb()));
  lines[n++] = a;
  std::snprintf(a, sizeof a, "DOS memory available = %5dK", int(pc::machine().memory().largestFreeBlock() / 64));
  lines[n++] = a;
  lines[n++] = "";
  TextList* list = createTextList(InfoTextSize, "System information");
  if (!list) return nullptr;
  for (int i = 0; i < n; ++i)
    if (!append(list, lines[i])) {
      destroyTextList(list);
      return nullptr;
    }
  return list;
}

void showSystemInfo() {
  TextList* list = systemInfoText();
  if (!list) {
    shortMessage("Low memory");
    return;
  }
  int most = textRows < 34 ? textRows - 8 : MaxInfoLines;
  if (most > MaxInfoLines) most = MaxInfoLines;
  if (most < 1) most = 1;
  // The lines are copied out of the list, which the box does not keep.
  static char store[MaxInfoLines][InfoLineSize];
  const char* lines[MaxInfoLines + 1] = {};
  int count = 0;
  if (firstLine(list)) {
    do {
      int got = readLine(list, store[count], InfoLineSize - 1, 0, 0);
      store[count][got < 0 ? 0 : got] = '\0';
      lines[count] = store[count];
      ++count;
    } while (count < most && nextLine(list));
  }
  destroyTextList(list);
  if (messageBoxesToConsole) {
    messageBox(nullptr, lines, okButtons, 0, SingleButtonBox);
    return;
  }
  MessageBox* box = createMessageBox(nullptr, lines, okButtons, 0, SingleButton);
  if (!box) {
    shortMessage("Low memory");
    return;
  }
  // A box whose screen area cannot be saved is not shown.
  drawMessageBox(box);
  const bool shown = box->drawn;
  if (shown) runMessageBox(box);
  destroyMessageBox(box);
  if (!shown) shortMessage("Low memory");
}
