// Definitions of the shared state of the image commands (see op_context.h).
#include "ops/op_context.h"

Image* currentImage = nullptr;
uint16_t optionFlags = 0x0004;  // undo on at start
uint8_t penColour[2][3] = {{0, 0, 0}, {0, 0, 0}};
int16_t histogramPlane = 0;
const int16_t* matrixArgument = nullptr;

void (*showOpMessage)(const char*, const char*, const char*) = nullptr;
void (*redrawBoardHook)() = nullptr;
bool (*toHsiHook)(Image*) = nullptr;
bool (*fromHsiHook)(Image*) = nullptr;
