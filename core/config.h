// The configuration file ("<program>.cnf"): the user's settings kept from one run to the next,
// read once at desktop set-up and written once at Quit. Lines of a key and values separated by
// blanks; whatever cannot be read keeps its built-in default.
#pragma once
#include <cstdint>

#include "formats/image_files.h"

// Settings the configuration keeps for parts that read them (the histogram display, the
// tone-curve map files, Paint and printing).
extern bool histogramOn;                      // "histogram-on"
extern char mapDirectory[DirectorySize];     // "map-path"
extern int16_t brushSize[2];                  // "painter": Paint brush width and height, 1..64
extern uint16_t printCopies;                  // "print-copies": 1..99
constexpr int MaxBrushSize = 64;
constexpr int MaxPrintCopies = 99;

// Batch runs leave the user's configuration alone: while this is false nothing is written.
extern bool configurationWritable;

// Longest line the reader takes: 79 characters before the newline; a directory line
// ("load-path" ...) may hold a whole host path.
constexpr int ConfigLineLimit = 79;
constexpr int ConfigPathLineLimit = DirectorySize + 16;

// Reads basePath + ".cnf". Auto-aspect goes off, the board background becomes 7 and the zoom 1
// first; then every line that can be read replaces its setting, parameters come inside their
// dialog's ranges, and the settings commands take effect. False (nothing more changed) when the
// file cannot be opened.
bool readConfiguration(const char* basePath);
// Writes basePath + ".cnf", replacing the old file only once the new one is complete. False
// when it cannot be written (the old file stays) or writing is switched off.
bool writeConfiguration(const char* basePath);

// The desktop set-up's and Quit's use: programPath + ".cnf". Reading starts every command from
// the start values of the menu file.
void readProgramConfiguration();
bool writeProgramConfiguration();
