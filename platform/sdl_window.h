// The window frontend on SDL2: shows the emulated screen integer-scaled (320 x 200 at 4:3),
// follows the host pointer with the emulated mouse, turns host keys into PC keys, toggles full
// screen (F11, Alt+Enter) and writes PNG screenshots (F12). The close button asks the program to
// quit. Only sdl_window.cpp includes SDL.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace pc {

class Frontend;
class Machine;

// The window, or null with the reason in `error` when no display is available.
std::unique_ptr<Frontend> openSdlWindow(Machine& machine, std::string& error);

// Where the window shows a screen of w x h pixels: the display size of the picture (320 x 200
// becomes 4:3) and the placement inside an output area, for letterboxing and pointer mapping.
struct ViewRect {
  int x = 0, y = 0, w = 0, h = 0;
};
// The size of the picture at scale 1: the mode's pixels, 320 x 200 stretched to 320 x 240.
void displayAspectSize(int w, int h, int& outW, int& outH);
// The largest integer scale of the picture that fits in availW x availH (at least 1).
int fittingScale(int w, int h, int availW, int availH);
// The picture of a w x h screen placed in an output of outW x outH: integer-scaled and centred
// when it fits, otherwise scaled down keeping the aspect.
ViewRect placeView(int w, int h, int outW, int outH);
// A point of the output (pixels) as a screen pixel of the mode, clamped to the screen.
void outputToScreen(const ViewRect& view, int w, int h, int ox, int oy, int& sx, int& sy);
// The middle of screen pixel (sx, sy) as a point of the output: where the host pointer goes when
// the program places the mouse. outputToScreen maps it back to the same pixel.
void screenToOutput(const ViewRect& view, int w, int h, int sx, int sy, int& ox, int& oy);
// Which window frontend handles a key word itself (as the host key): 1 full screen (F11,
// Alt+Enter), 2 screenshot (F12), 0 a key for the program.
int windowKeyAction(uint16_t code);

}  // namespace pc
