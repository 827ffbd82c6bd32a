// The file selector: one modal window for every interactive file choice (loading and saving
// images, printing to a file, the tone-curve maps). It lists the current DOS directory, changes
// drive and directory, tags and deletes files, takes a typed name and the output format, and on
// confirmation closes and runs the caller's action, which does the real work.
#pragma once
#include <cstdint>
#include <string>

#include "core/command_entry.h"
#include "platform/dos_files.h"

struct TextList;
namespace pc {
struct FindData;
}

// selectorFlags.
enum SelectorFlags : unsigned {
  SelectLoadImage = 0x02,
  SelectSaveImage = 0x04,
  SelectAskOverwrite = 0x08,  // passed on to the action: ask before overwriting
  SelectPrintDisk = 0x10,
  SelectSaveMap = 0x20,
  SelectLoadMap = 0x40,
};

// Line attribute bits of the listing (bit 0 is the tag).
enum ListingBits : uint8_t {
  ListingDirectory = 0x08,
  ListingHidden = 0x10,
  ListingSystem = 0x20,
  ListingParent = 0x40,
};

constexpr unsigned ListingSize = 24000;
// A directory, and a typed name (which may be a whole path): pc::PathLimit characters. The name
// field holds one character more, so that a longer path is refused rather than cut.
constexpr int SelectorDirectorySize = pc::PathLimit + 1;
constexpr int SelectorNameSize = pc::PathLimit + 2;

// The extension lists the selector shows, by mode; each ends with a null. The load list is the
// readers' order, the save and print lists are indexed by selectedFormat.
extern const char* const selectorLoadPatterns[];
extern const char* const selectorSavePatterns[];
extern const char* const selectorPrintPatterns[];
extern const char* const selectorMapPatterns[];
// The format button's labels, one for each save format.
constexpr int SelectorSaveFormats = 6;
extern const char* const saveFormatLabels[SelectorSaveFormats];
extern const char* const printFormatLabels[2];

// The SaveFormats (save image) or PrintFileFormats (print) index on the format button.
extern int16_t selectedFormat;
// The page layout dialog behind the print selector's "Layout" button (null: no button action).
extern void (*selectorLayoutHook)();
// selectedFormat's starting value for saving (the "Save" settings).
extern int16_t defaultSaveFormat;

// Runs after the selector closed: the listing's tagged lines (load modes) or the typed name in
// nameBuffer (the other modes) say what to act on; the current directory is the one the user
// ended in. Its result is the selector's.
using SelectorAction = int (*)(CommandEntry& settings, TextList* listing, char* nameBuffer, char* workingPath,
                               unsigned flags);

// The selector in the remembered directory (SelectorDirectorySize bytes; updated to where the
// user ended, also on cancel).
// workingPath holds the current file name; imageType is the type of the image being saved
// (it steers the format choice). 0 for a cancel or short memory, else the action's result.
int runFileSelector(CommandEntry& settings, char* workingPath, int listRow, int listRows, SelectorAction action,
                    char* rememberedDirectory, unsigned flags, int imageType = 0);

// The listing line of one directory entry (at least 48 bytes) and its attribute bits.
uint8_t formatListingLine(const pc::FindData& entry, char* line);
// Scans the current directory into the listing; false when it ran full or a disk error stopped it.
bool scanDirectory(TextList* listing, const char* pattern, unsigned attributes, unsigned sortOptions);
// Deletes the file lines whose name column contains none of the patterns.
void keepMatchingLines(TextList* listing, const char* const* patterns);
// Rescans, filters and shows the current directory; the "Directory" box when the scan fell short.
void refreshDirectory(TextList* listing, const char* const* patterns);
// The list view's event filter while the selector is open.
bool selectorEventFilter(int event);
// "%sK free" of the current drive, with thousands separators.
void freeSpaceText(char* out, int size);
// The next format of the format button for an image type.
int nextSaveFormat(int format, int imageType);
// The starting format for saving: the default, the one the working path names, then adjusted
// to what the image type allows.
int initialSaveFormat(const char* workingPath, int imageType);
// The file name part of a path: after its last "/" or "\"; with neither, after its first colon
// (the drive's); else the whole path.
const char* fileNamePart(const char* path);
// The name field's start: the working path's base name, at most 12 characters, up to its first
// full stop.
void baseNameForField(const char* workingPath, char* out);
// "C:\DIR" of the current drive and directory (at most size - 1 characters); false when DOS
// cannot say or it does not fit.
bool currentDosDirectory(char* out, int size);
bool currentDosDirectory(std::string& out);
// True for a drive root ("C:\").
bool isDriveRoot(const char* directory);
// The file a name typed in the selector's field stands for: a name with a directory in it (a
// host path, or a DOS path with a drive or a backslash) as it is, else the name (at most 12
// characters, lower case) in the current directory, which is also kept in `remembered`
// (SelectorDirectorySize bytes); the extension is added unless it ends the name. False, with
// the file as it would be, when no name was typed.
bool fileFromTypedName(const char* typed, const char* extension, char* remembered, std::string& file);
