// The file selector: the directory listing (scan, format, sort, filter), the window of panels
// around a list view, and the loop that answers the user's clicks and keys until a choice is
// confirmed or cancelled. Everything reaches the disk through the emulated DOS services.
#include "ui/file_selector.h"

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "display/draw.h"
#include "display/input.h"
#include "display/screen_modes.h"
#include "display/text.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/image.h"
#include "ui/event.h"
#include "ui/list_view.h"
#include "ui/message_box.h"
#include "ui/panel.h"
#include "ui/text_field.h"
#include "ui/text_list.h"
#include "ui/text_window.h"

// ".jpe" also lists ".jpeg" files and the aliases of both (PHOTO~1.JPE); ".tif" those of ".tiff".
const char* const selectorLoadPatterns[] = {".tif", ".bmp", ".tga", ".gif", ".jpg", ".thm", ".ico", ".png", ".jpe", nullptr};
const char* const selectorSavePatterns[] = {".tif", ".bmp", ".tga", ".jpg", ".ico", ".png", nullptr};
const char* const selectorPrintPatterns[] = {".hp", ".epi", nullptr};
const char* const selectorMapPatterns[] = {".lut", nullptr};
const char* const saveFormatLabels[SelectorSaveFormats] = {"TIFF", "BMP", "TGA", "JPG", "ICON", "PNG"};
const char* const printFormatLabels[2] = {"HP/CL", "EPS"};

int16_t selectedFormat = 0;
int16_t defaultSaveFormat = 0;
void (*selectorLayoutHook)() = nullptr;

namespace {

constexpr int kMaxDrives = 27;
constexpr uint8_t kShadedBlock = 176;

// The directory of the last scan, whole: the listing's name has room for a DOS directory only,
// and the path panel shows the end of a longer one.
std::string scannedDirectory;

pc::DosServices& dos() { return pc::machine().dos(); }

void lowerInPlace(char* s) {
  for (; *s; ++s) *s = char(std::tolower(static_cast<unsigned char>(*s)));
}

void trimTrailingBlanks(char* s) {
  size_t n = std::strlen(s);
  while (n && s[n - 1] == ' ') s[--n] = '\0';
}

void formatDate(uint16_t date, char* out) {
  std::snprintf(out, 9, "%02u-%02u-%02u", unsigned(date & 31), unsigned((date >> 5) & 15),
                unsigned(((date >> 9) + 80) % 100));
}

void formatTime(uint16_t time, char* out) {
  std::snprintf(out, 9, "%02u:%02u:%02u", unsigned(time >> 11), unsigned((time >> 5) & 63),
                unsigned((time & 31) * 2));
}

// The sort order of the listing: the parent line, dot names, directories, system and hidden
// entries first; then the name column by byte value.
int listingCompare(const uint8_t* a, uint16_t lengthA, uint8_t attrA, const uint8_t* b, uint16_t lengthB,
                   uint8_t attrB, unsigned) {
  constexpr uint8_t kSpecial = ListingDirectory | ListingHidden | ListingSystem | ListingParent;
  if ((attrA | attrB) & kSpecial) {
    auto first = [](bool x, bool y) { return x == y ? 0 : (x ? -1 : 1); };
    int r = first(attrA & ListingParent, attrB & ListingParent);
    if (!r) r = first(lengthA && a[0] == '.', lengthB && b[0] == '.');
    if (!r) r = first(attrA & ListingDirectory, attrB & ListingDirectory);
    if (!r) r = first(attrA & ListingSystem, attrB & ListingSystem);
    if (!r) r = first(attrA & ListingHidden, attrB & ListingHidden);
    if (r) return r;
  }
  for (int i = 0; i < 12; ++i) {
    int ca = i < lengthA ? a[i] : 0, cb = i < lengthB ? b[i] : 0;
    if (ca != cb) return ca - cb;
  }
  return 0;
}

bool namesMatch(const char* name, const char* const* patterns) {
  for (; *patterns; ++patterns)
    if (std::strstr(name, *patterns)) return true;
  return false;
}

// The name column of the current line (first `count` characters), lower-cased, blanks trimmed.
void lineName(TextList* listing, int count, char* out) {
  char line[64] = {};
  readLine(listing, line, count, 0, ReadTerminate);
  line[count] = '\0';
  lowerInPlace(line);
  trimTrailingBlanks(line);
  std::strcpy(out, line);
}

// Everything the open selector shows and the loop needs.
struct Selector {
  CommandEntry* settings = nullptr;
  unsigned flags = 0;
  int imageType = 0;
  int listRow = 9, listRows = 11;
  bool small = false;  // the 320 x 200 mode
  int x0 = 0, y0 = 0;
  const char* const* patterns = selectorLoadPatterns;
  TextList* listing = nullptr;
  ListView* view = nullptr;
  TextField* field = nullptr;
  Panel* main = nullptr;
  Panel* pathPanel = nullptr;
  Panel* upperStrip = nullptr;
  Panel* lowerStrip = nullptr;
  Panel* namePanel = nullptr;
  Panel* freePanel = nullptr;
  Panel* formatButton = nullptr;
  Panel* destinationButton = nullptr;
  Panel* buttons[5] = {};  // Help, action, Delete, Cancel, Layout
  char drives[kMaxDrives] = {};
  int driveCount = 0, currentDriveIndex = -1;
  Panel* driveButtons[kMaxDrives] = {};
  char nameBuffer[SelectorNameSize] = {};

  bool loadMode() const { return (flags & (SelectLoadImage | SelectLoadMap)) != 0; }
  bool nameMode() const { return (flags & (SelectSaveImage | SelectPrintDisk | SelectSaveMap)) != 0; }
  bool hasFormat() const { return (flags & (SelectSaveImage | SelectPrintDisk)) != 0; }
};
Selector* open = nullptr;  // the selector the event filter looks at

bool pointerInside(const Panel* p) { return p && panelHit(p); }

// The end of a long directory: the folder the user is in must show, and the panel has room for
// 37 of the 39 characters a DOS directory's end would take.
void showPath(Selector& s) {
  if (!s.pathPanel) return;
  const std::string& name = scannedDirectory;
  const size_t room = size_t(std::clamp((s.pathPanel->width - 4) / 8, 1, 39));
  drawPanel(s.pathPanel, name.c_str() + (name.size() > room ? name.size() - room : 0));
}

void showFormatLabel(Selector& s) {
  if (!s.formatButton) return;
  if (s.flags & SelectSaveImage)
    drawPanel(s.formatButton, saveFormatLabels[selectedFormat >= 0 && selectedFormat < SelectorSaveFormats ? selectedFormat : 0]);
  else
    drawPanel(s.formatButton, printFormatLabels[selectedFormat == 1 ? 1 : 0]);
}

void showDestination(Selector& s) {
  if (s.destinationButton) drawPanel(s.destinationButton, s.settings->params[0] ? "Disk" : "Printer");
}

void showFreeSpace(Selector& s) {
  if (!s.freePanel) return;
  char text[32];
  freeSpaceText(text, sizeof text);
  drawPanel(s.freePanel, text);
}

void buildDriveList(Selector& s) {
  s.driveCount = 0;
  for (int d = 0; d < 2; ++d)  // the floppy drives the BIOS counts
    if (dos().driveExists(d)) s.drives[s.driveCount++] = char('A' + d);
  const int current = dos().currentDrive();
  for (int d = 2; d < 26 && s.driveCount < kMaxDrives; ++d)
    if (dos().setCurrentDrive(d) && dos().currentDrive() == d) s.drives[s.driveCount++] = char('A' + d);
  dos().setCurrentDrive(current);
  s.currentDriveIndex = -1;
  for (int i = 0; i < s.driveCount; ++i)
    if (s.drives[i] == 'A' + current) s.currentDriveIndex = i;
}

void drawListFrame(Selector& s) {
  hideCursor();
  if (s.small)
    drawFrame(s.x0, s.x0 + 304, 63, 63 + 1 + s.listRows * 8, 20, 0);
  else
    drawFrame(s.x0, s.x0 + 304, s.y0 + 16, s.y0 + 17 + s.listRows * 14, 20, 0);
  showCursor();
}

bool createPanels(Selector& s, const char* title) {
  const int W = displayGeometry.width ? displayGeometry.width : 640;
  const bool load = s.loadMode();
  int mx = s.x0 - 27, my = s.y0 - 86, mw = 390, mh = 313;
  if (s.small) {
    mx = 2, my = 10, mw = 315, mh = 187;
  } else if (load) {
    my += 20;
    mh -= 20;
  }
  if (s.driveCount > 18 && !s.small) mw += 20;
  const int fh = s.small ? 8 : 14;
  s.main = createPanel(mx, my, mw, mh, fh, 1, 15, TextTop | FlatBorder);
  if (!s.main || !showPanel(s.main, title)) {
    destroyPanel(s.main);
    return false;
  }
  const int bh = s.small ? 11 : 17;
  const int stripH = s.small ? 9 : 15;
  const int x0 = s.x0, y0 = s.y0;
  auto panel = [&](int x, int y, int w, int h, int text, int fill, unsigned f) {
    return createPanel(x, y, w, h, fh, text, fill, f);
  };
  s.pathPanel = panel(x0, s.small ? 38 : y0 - 27, 304, bh, 18, 20, FlatBorder | TextLeft);
  std::string up = " \x1E" + std::string(33, ' ') + "\x1E ", down = " \x1F" + std::string(33, ' ') + "\x1F ";
  s.upperStrip = panel(x0, s.small ? 53 : y0, 304, stripH, 18, 20, FlatBorder);
  s.lowerStrip = panel(x0, s.small ? 153 : y0 + 172, 304, stripH, 18, 20, FlatBorder);
  drawPanel(s.upperStrip, up.c_str());
  drawPanel(s.lowerStrip, down.c_str());
  const int topRow = s.small ? 22 : y0 - 54;
  if (s.nameMode()) s.namePanel = panel(s.small ? 7 : x0, topRow, 84, bh, 18, 20, FlatBorder);
  if (s.hasFormat()) {
    s.freePanel = panel(s.small ? 160 : x0 + 153, topRow, 100, bh, 18, 20, FlatBorder);
  }
  setPanelDefaults(bh, fh, 14, 7, s.small ? 0 : DoubleBorder);
  if (s.hasFormat()) s.formatButton = createDefaultPanel(s.small ? 265 : x0 + 258, topRow, 46);
  if (s.flags & SelectPrintDisk) s.destinationButton = createDefaultPanel(s.small ? 95 : x0 + 88, topRow, 60);
  const bool print = (s.flags & SelectPrintDisk) != 0;
  const int g = s.small ? 28 : (print ? 14 : 29);
  const int by = s.small ? 166 : y0 + 197;
  const int offsets[5] = {0, g + 45, 2 * g + 90, 3 * g + 155, 4 * g + 220};
  const int widths[5] = {45, 45, 65, 65, 65};
  const char* action = load ? "Load" : (print ? "Print to disk" : "Save");
  const char* labels[5] = {"Help", action, "Delete", "Cancel", "Layout"};
  for (int i = 0; i < (print ? 5 : 4); ++i) {
    s.buttons[i] = createDefaultPanel(x0 + offsets[i], by, widths[i]);
    drawPanel(s.buttons[i], labels[i]);
  }
  for (int k = 0; k < s.driveCount; ++k) {
    int x, y, w, h;
    if (s.small) {
      x = 16 * k + 7, y = 182, w = 12, h = 11;
    } else {
      x = W / 2 + (k < 9 ? 110 : (k < 18 ? 130 : 150));
      y = y0 - 27 + 22 * (k % 9);
      w = 14, h = 18;
    }
    s.driveButtons[k] = createPanel(x, y, w, h, fh, 14, 7, k == s.currentDriveIndex ? SunkenBorder : 0);
    const char label[3] = {s.drives[k], ':', '\0'};
    drawPanel(s.driveButtons[k], label);
  }
  drawPanel(s.namePanel, nullptr);
  showFreeSpace(s);
  showFormatLabel(s);
  showDestination(s);
  return true;
}

void destroyPanels(Selector& s) {
  for (Panel*& p : s.driveButtons) destroyPanel(p);
  for (Panel*& p : s.buttons) destroyPanel(p);
  destroyPanel(s.destinationButton);
  destroyPanel(s.formatButton);
  destroyPanel(s.freePanel);
  destroyPanel(s.namePanel);
  destroyPanel(s.lowerStrip);
  destroyPanel(s.upperStrip);
  destroyPanel(s.pathPanel);
  destroyPanel(s.main);  // last: its saved area restores the screen
}

bool currentIsDirectoryLine(TextList* listing) {
  return listing->currentNode && (listing->currentAttributes & (ListingDirectory | ListingParent));
}

void deleteFiles(Selector& s) {
  TextList* l = s.listing;
  const int tagged = forEachTagged(l, nullptr, nullptr);
  char question[40];
  if (tagged) {
    std::snprintf(question, sizeof question, "Delete %u file(s) ?", unsigned(tagged));
  } else {
    if (!l->currentNode || currentIsDirectoryLine(l)) return;
    char name[16];
    readLine(l, name, 12, 0, ReadTerminate);
    name[12] = '\0';
    std::snprintf(question, sizeof question, "Delete %.12s ?", name);
  }
  setMessageOrigin(0, 140);
  const uint16_t style = windowStyle;
  windowStyle &= uint16_t(~0x0E);
  const bool yes = confirmBox("Delete", question, "from disk", TopAtOrigin);
  windowStyle = style;
  if (!yes) return;
  char name[16];
  if (tagged) {
    const unsigned keep = l->currentLine;
    for (bool more = firstLine(l); more; more = nextLine(l))
      if ((l->currentAttributes & LineTagged) && !currentIsDirectoryLine(l)) {
        lineName(l, 13, name);
        dos().remove(name);  // a refusal shows as the file still listed
      }
    gotoLine(l, keep);
  } else {
    lineName(l, 13, name);
    dos().remove(name);
  }
  refreshDirectory(l, s.patterns);
  redrawListView(s.view);
}

void editName(Selector& s) {
  if (!s.field) return;
  while (pollMouse() != 0 && pc::machine().inputCanArrive()) {}
  consumeClick();
  unsigned mode = FieldInsert;
  drawTextField(s.field);
  for (;;) {
    int e = waitEvent();
    if (e == ClickEvent) {
      const bool on = panelHit(s.namePanel);
      const bool left = (mouseButton & 1) != 0;
      consumeClick();
      if (!on) break;
      if (left) break;  // a left click on the field acts as Enter
      continue;
    }
    if (e == KeyIns) {
      mode ^= FieldInsert;
      continue;
    }
    if (e == KeyEnter || e == KeyEsc) break;
    fieldKey(s.field, e, mode);
    drawTextField(s.field);
    if (!pc::machine().inputCanArrive() && !keyWaiting()) break;
  }
  // The field holds no more than the name buffer.
  getFieldText(s.field, s.nameBuffer);
  trimTrailingBlanks(s.nameBuffer);
  hideTextCursor();
}

void changeDrive(Selector& s, int k) {
  if (k == s.currentDriveIndex) return;
  if (!dos().setCurrentDrive(s.drives[k] - 'A')) return;
  if (s.currentDriveIndex >= 0) {
    Panel* old = s.driveButtons[s.currentDriveIndex];
    old->panelFlags &= uint16_t(~SunkenBorder);
    const char label[3] = {s.drives[s.currentDriveIndex], ':', '\0'};
    drawPanel(old, label);
  }
  s.currentDriveIndex = k;
  s.driveButtons[k]->panelFlags |= SunkenBorder;
  const char label[3] = {s.drives[k], ':', '\0'};
  drawPanel(s.driveButtons[k], label);
  diskErrorAbort = false;
  refreshDirectory(s.listing, s.patterns);
  showPath(s);
  redrawListView(s.view);
  showFreeSpace(s);
}

// One pass over the list view's final event; 1 accept, -1 cancel, 0 go on.
int answer(Selector& s) {
  TextList* l = s.listing;
  const int event = s.view->lastEvent;
  if (event == KeyIns) {
    if (l->currentNode && !currentIsDirectoryLine(l))
      setLineAttributes(l, LineTagged, !(l->currentAttributes & LineTagged));
    return 0;
  }
  // F1 ends the list view's run here, so that it opens the selector's topic as the button does.
  if ((pointerInside(s.buttons[0]) && event == ClickEvent) || event == KeyF1) {
    if (listHelpOpener) {
      const uint16_t style = windowStyle;
      windowStyle &= uint16_t(~0x0E);
      listHelpOpener(nullptr);
      windowStyle = style;
    }
    return 0;
  }
  if (pointerInside(s.buttons[4]) && event == ClickEvent) {
    if (selectorLayoutHook) selectorLayoutHook();
    return 0;
  }
  if (pointerInside(s.destinationButton) && event == ClickEvent) {
    s.settings->params[0] = int16_t(s.settings->params[0] ? 0 : 1);
    showDestination(s);
    return 0;
  }
  if (pointerInside(s.buttons[2]) && event == ClickEvent) {
    deleteFiles(s);
    return 0;
  }
  if (pointerInside(s.namePanel) && event == ClickEvent) {
    editName(s);
    return 0;
  }
  if (pointerInside(s.formatButton) && event == ClickEvent) {
    if (s.flags & SelectSaveImage) {
      selectedFormat = int16_t(nextSaveFormat(selectedFormat, s.imageType));
    } else {
      selectedFormat = int16_t(selectedFormat ? 0 : 1);
      s.settings->params[1] = selectedFormat;
    }
    showFormatLabel(s);
    return 0;
  }
  if (event == KeyEnter) {
    if (!l->currentNode) return 0;
    if (currentIsDirectoryLine(l)) {
      char name[16] = "..";
      if (!(l->currentAttributes & ListingParent)) {
        char line[16] = {};
        readLine(l, line, 12, 0, ReadTerminate);
        line[12] = '\0';
        char* blank = std::strchr(line, ' ');
        if (blank) *blank = '\0';
        std::strcpy(name, line);
      }
      diskErrorAbort = false;
      dos().changeDirectory(name);
      refreshDirectory(l, s.patterns);
      showPath(s);
      redrawListView(s.view);
      return 0;
    }
    if (s.loadMode()) {
      setLineAttributes(l, LineTagged, true);
      return 1;
    }
    return 0;
  }
  if (pointerInside(s.buttons[1]) && event == ClickEvent) {
    if (s.loadMode()) {
      if (!l->currentNode || currentIsDirectoryLine(l)) return 0;
      if (!forEachTagged(l, nullptr, nullptr)) setLineAttributes(l, LineTagged, true);
    }
    return 1;
  }
  if (event == KeyEsc || (event == ClickEvent && (pointerInside(s.buttons[3]) || !pointerInside(s.main))))
    return -1;
  if (event == ClickEvent)
    for (int k = 0; k < s.driveCount; ++k)
      if (pointerInside(s.driveButtons[k])) {
        changeDrive(s, k);
        return 0;
      }
  return 0;
}

}  // namespace

uint8_t formatListingLine(const pc::FindData& e, char* line) {
  char name[13];
  std::snprintf(name, sizeof name, "%s", e.name);
  lowerInPlace(name);
  char date[9], time[9];
  formatDate(e.date, date);
  formatTime(e.time, time);
  uint8_t bits = 0;
  if (e.attrib & pc::AttrHidden) bits |= ListingHidden;
  if (e.attrib & pc::AttrSystem) bits |= ListingSystem;
  if (std::strcmp(name, ".") == 0) {
    time[5] = '\0';
    std::sprintf(line, "<PARENT_DIR>           %8.8s  %5.5s", date, time);
    return uint8_t(0x42);
  }
  if (bits) {
    // Hidden and system entries stand out: a capital first letter, a shaded first dot or blank.
    name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
    for (char* p = name; *p; ++p)
      if (*p == '.' || *p == ' ') {
        *p = char(kShadedBlock);
        break;
      }
  }
  if (e.attrib & pc::AttrDirectory) {
    std::sprintf(line, "%-12.12s \x10SUB_DIR\x11 %8.8s  %8.8s", name, date, time);
    for (char* p = line; *p; ++p) *p = char(std::toupper(static_cast<unsigned char>(*p)));
    return uint8_t(bits | ListingDirectory);
  }
  std::sprintf(line, "%-12.12s %9.9lu %8.8s  %8.8s", name, static_cast<unsigned long>(e.size), date, time);
  for (int i = 13; i < 21 && line[i] == '0'; ++i) line[i] = ' ';
  return bits;
}

bool currentDosDirectory(std::string& out) {
  std::string dir;
  const int drive = dos().currentDrive();
  if (!dos().currentDirectory(drive, dir)) return false;
  out = std::string(1, char('A' + drive)) + ":\\" + dir;
  return true;
}

bool currentDosDirectory(char* out, int size) {
  std::string full;
  if (!currentDosDirectory(full) || int(full.size()) >= size) return false;
  std::memcpy(out, full.c_str(), full.size() + 1);
  return true;
}

bool isDriveRoot(const char* d) {
  return d && std::isalpha(static_cast<unsigned char>(d[0])) && d[1] == ':' && d[2] == '\\' && d[3] == '\0';
}

namespace {

bool endsWithIgnoringCase(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) !=
        std::tolower(static_cast<unsigned char>(end[i])))
      return false;
  return true;
}

}  // namespace

bool fileFromTypedName(const char* typed, const char* extension, char* remembered, std::string& file) {
  std::string name = typed ? typed : "";
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (std::strpbrk(name.c_str(), "/\\:")) {
    // Taken as it is (DOS resolves it from the selector's directory), the extension added
    // unless it is there.
    file = name;
    if (!endsWithIgnoringCase(file, extension)) file += extension;
    return true;
  }
  std::string dir;
  if (currentDosDirectory(dir)) {
    if (dir.size() < size_t(SelectorDirectorySize)) std::memcpy(remembered, dir.c_str(), dir.size() + 1);
    if (!isDriveRoot(dir.c_str())) dir += '\\';
  }
  // A name typed with the format's extension ("out.hp") is not given it a second time.
  if (endsWithIgnoringCase(name, extension)) name.resize(name.size() - std::strlen(extension));
  if (name.size() > 12) name.resize(12);
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  file = dir + name + extension;
  return !name.empty();
}

bool scanDirectory(TextList* listing, const char* pattern, unsigned attributes, unsigned sortOptions) {
  if (!listing) return false;
  std::string dir;
  if (!currentDosDirectory(dir)) dir.clear();
  scannedDirectory = dir;
  std::snprintf(listing->name, sizeof listing->name, "%s", dir.c_str());
  bool complete = true;
  pc::FindData found;
  lastLine(listing);
  for (bool more = dos().findFirst(pattern, uint8_t(attributes), found); more; more = dos().findNext(found)) {
    if (diskErrorAbort) break;
    if (std::strcmp(found.name, "..") == 0) continue;
    char line[64];
    const uint8_t bits = formatListingLine(found, line);
    if (!appendLine(listing, line, 0, LineCString | LineStrLength)) {
      complete = false;
      break;
    }
    setLineAttributes(listing, bits, true);
  }
  if (diskErrorAbort) complete = false;
  setSortCompare(listingCompare);
  sortLines(listing, sortOptions);
  setSortCompare(nullptr);
  firstLine(listing);
  bool hasParent = false;
  if (listing->currentNode && listing->currentLength >= 12)
    hasParent = std::strncmp(listing->currentText, "<PARENT_DIR>", 12) == 0;
  if (!isDriveRoot(dir.c_str()) && !hasParent && insertFirstLine(listing, "<PARENT_DIR>", 0, LineCString | LineStrLength))
    setLineAttributes(listing, 0x42, true);
  firstLine(listing);
  return complete;
}

void keepMatchingLines(TextList* listing, const char* const* patterns) {
  if (!listing || !patterns) return;
  bool more = firstLine(listing);
  while (more && listing->currentNode) {
    if (!(listing->currentAttributes & (ListingDirectory | ListingParent))) {
      char name[13] = {};
      readLine(listing, name, 12, 0, ReadTerminate);
      name[12] = '\0';
      if (!namesMatch(name, patterns)) {
        const unsigned line = listing->currentLine;
        const uint16_t count = listing->lineCount;
        deleteLine(listing);
        // The last line gone: nothing follows it.
        if (line == count) break;
        continue;
      }
    }
    more = nextLine(listing);
  }
  firstLine(listing);
}

void refreshDirectory(TextList* listing, const char* const* patterns) {
  if (!listing) return;
  clearTextList(listing);
  if (!scanDirectory(listing, "*.*", pc::AttrDirectory, 0)) {
    static const char* lines[7];
    lines[0] = scannedDirectory.c_str();
    lines[1] = "is too large for";
    lines[2] = "Vistamorph";
    lines[3] = "Some filenames may";
    lines[4] = "not appear";
    lines[5] = nullptr;
    const uint16_t style = windowStyle;
    windowStyle &= uint16_t(~0x0E);
    messageBox("Directory", lines, okButtons, 0, 0);
    windowStyle = style;
    diskErrorAbort = false;
  }
  keepMatchingLines(listing, patterns);
  firstLine(listing);
  if (open && listing == open->listing) {
    showPath(*open);
    if (open->view) {
      open->view->window->cursorRow = 0;
      redrawListView(open->view);
    }
  }
}

bool selectorEventFilter(int event) {
  if (event == KeyIns) return true;
  Selector* s = open;
  if (!s) return false;
  if (event == KeyEsc && buttonState != 0) return true;
  if (event != ClickEvent) return false;
  for (Panel* p : s->buttons)
    if (pointerInside(p)) return true;
  for (int k = 0; k < s->driveCount; ++k)
    if (pointerInside(s->driveButtons[k])) return true;
  if (pointerInside(s->namePanel) || pointerInside(s->formatButton) || pointerInside(s->destinationButton))
    return true;
  if (mouseY >= 0 && mouseY < 32) return true;  // the menu-bar strip
  return !pointerInside(s->main);
}

void freeSpaceText(char* out, int size) {
  pc::DiskSpace space;
  uint64_t kb = 0;
  if (dos().diskSpace(0, space)) kb = uint64_t(space.freeKb) * 1024 / 1000;
  char digits[24], grouped[32];
  std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(kb));
  const int n = int(std::strlen(digits));
  int j = 0;
  for (int i = 0; i < n; ++i) {
    if (i && (n - i) % 3 == 0) grouped[j++] = ',';
    grouped[j++] = digits[i];
  }
  grouped[j] = '\0';
  std::snprintf(out, size_t(size), "%sK free", grouped);
}

namespace {
// BMP takes no grey images; overlay images go only to TGA, ICON and PNG.
bool formatOffered(int format, int imageType) {
  if (imageType == GreyOverlay || imageType == ColourOverlay) return format == 2 || format == 4 || format == 5;
  return !(format == 1 && imageType == Grey);
}
}  // namespace

int nextSaveFormat(int format, int imageType) {
  int next = format;
  do next = next >= SelectorSaveFormats - 1 ? 0 : next + 1;
  while (!formatOffered(next, imageType) && next != format);
  return next;
}

int initialSaveFormat(const char* workingPath, int imageType) {
  int format = defaultSaveFormat >= 0 && defaultSaveFormat < SelectorSaveFormats ? defaultSaveFormat : 0;
  if (workingPath && *workingPath)
    for (int i = 0; selectorSavePatterns[i]; ++i)
      if (std::strstr(workingPath, selectorSavePatterns[i])) {
        format = i;
        break;
      }
  if (format == 1 && imageType == Grey) format = 2;
  if ((imageType == GreyOverlay || imageType == ColourOverlay) && format != 5) format = 2;
  return format;
}

const char* fileNamePart(const char* path) {
  if (!path) return "";
  const char* last = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') last = p;
  if (last) return last + 1;
  const char* colon = std::strchr(path, ':');
  return colon ? colon + 1 : path;
}

void baseNameForField(const char* path, char* out) {
  out[0] = '\0';
  if (!path) return;
  const char* start = fileNamePart(path);
  int n = 0;
  while (n < 12 && start[n] && start[n] != '.') {
    out[n] = start[n];
    ++n;
  }
  out[n] = '\0';
}

int runFileSelector(CommandEntry& settings, char* workingPath, int listRow, int listRows, SelectorAction action,
                    char* rememberedDirectory, unsigned flags, int imageType) {
  // Where the program was, to go back there at the end.
  const int startDrive = dos().currentDrive();
  std::string startDir;
  if (!currentDosDirectory(startDir)) startDir.clear();
  if (rememberedDirectory && *rememberedDirectory) {
    if (std::isalpha(static_cast<unsigned char>(rememberedDirectory[0])) && rememberedDirectory[1] == ':')
      dos().setCurrentDrive(std::toupper(static_cast<unsigned char>(rememberedDirectory[0])) - 'A');
    dos().changeDirectory(rememberedDirectory);
  }
  auto goBack = [&]() {
    dos().setCurrentDrive(startDrive);
    if (!startDir.empty()) dos().changeDirectory(startDir);
  };

  Selector s;
  s.settings = &settings;
  s.flags = flags;
  s.imageType = imageType;
  s.listRow = listRow;
  s.listRows = listRows;
  s.small = screenMode == Mode320x256;
  s.listing = createTextList(ListingSize, " ");
  if (!s.listing) {
    confirmBox("Scan directory", "No memory to load", "directory", SingleButton);
    goBack();
    return 0;
  }
  const char* title = "Load map file";
  if (flags & SelectSaveImage) title = "Save image file", s.patterns = selectorSavePatterns;
  else if (flags & SelectLoadImage) title = "Load image file", s.patterns = selectorLoadPatterns;
  else if (flags & SelectPrintDisk) title = "Print image to disk", s.patterns = selectorPrintPatterns;
  else if (flags & SelectSaveMap) title = "Save map file", s.patterns = selectorMapPatterns;
  else s.patterns = selectorMapPatterns;

  buildDriveList(s);
  const uint16_t savedStyle = windowStyle;
  windowStyle |= 0x0E;
  const int W = displayGeometry.width ? displayGeometry.width : 640;
  s.x0 = s.small ? 7 : W / 2 - 209;
  s.y0 = s.small ? 95 : (s.loadMode() ? 179 : 193);
  open = &s;
  if (!createPanels(s, title)) {
    open = nullptr;
    windowStyle = savedStyle;
    destroyPanels(s);
    destroyTextList(s.listing);
    confirmBox("Vistamorph", "Low memory", nullptr, SingleButton);
    goBack();
    return 0;
  }
  if (flags & SelectSaveImage) selectedFormat = int16_t(initialSaveFormat(workingPath, imageType));
  if (flags & SelectPrintDisk) selectedFormat = int16_t(settings.params[1] == 1 ? 1 : 0);
  if (s.nameMode()) baseNameForField(workingPath, s.nameBuffer);
  showFormatLabel(s);

  const int column = s.small ? 2 : textColumns / 2 - 26;
  const int row = s.small ? listRow : (s.loadMode() ? listRow + 6 : listRow + 7);
  setListPlacement(column, row, 38, listRows);
  const uint32_t viewFlags = (flags & SelectLoadImage) ? 0x283A0102u : 0x083A0102u;
  // The strips above and below are the view's scroll zones, so its window has no border.
  s.view = createListView(s.listing, listRows, 38, viewFlags, RunNoBorder);
  drawListFrame(s);
  if (s.nameMode()) {
    // Eight cells show a name; a typed path scrolls through them.
    s.field = createTextField(s.nameBuffer, s.small ? listRow - 6 : listRow + 1, column, 8, 0x801, 6,
                              SelectorNameSize - 1);
    if (s.field) drawTextField(s.field);
    hideTextCursor();
  }
  diskErrorAbort = false;
  installErrorPrompt(nullptr);
  refreshDirectory(s.listing, s.patterns);
  listEventFilter = selectorEventFilter;

  int outcome = 0;
  if (s.view) {
    while (outcome == 0) {
      showFreeSpace(s);
      runListView(s.view);
      outcome = answer(s);
      if (outcome == 0 && !pc::machine().inputCanArrive()) outcome = -1;  // nobody left to answer
    }
  } else {
    outcome = -1;
  }

  listEventFilter = nullptr;
  destroyListView(s.view);
  destroyTextField(s.field);
  windowStyle = savedStyle;
  destroyPanels(s);
  open = nullptr;
  int result = 0;
  if (outcome > 0 && action) result = action(settings, s.listing, s.nameBuffer, workingPath, flags);
  destroyTextList(s.listing);
  removeErrorPrompt();
  // A directory too long to remember is not remembered cut: the old one stays.
  if (rememberedDirectory) currentDosDirectory(rememberedDirectory, SelectorDirectorySize);
  goBack();
  return result;
}
