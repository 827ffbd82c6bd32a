// The SDL2 functions the window front end calls, found in the SDL library when a window is
// opened: headless and batch runs never load SDL, and the program runs where it is missing.
#pragma once
#include <SDL.h>

#include <string>

namespace pc {

#define VM_SDL_FUNCTIONS(X)                                                                        \
  X(CreateRenderer) X(CreateTexture) X(CreateWindow) X(DestroyRenderer) X(DestroyTexture)          \
  X(DestroyWindow) X(GetCurrentVideoDriver) X(GetDisplayUsableBounds) X(GetError)                  \
  X(GetRendererOutputSize) X(GetTicks64) X(GetWindowDisplayIndex) X(GetWindowFlags)                \
  X(GetWindowSize) X(GetWindowSurface) X(Init) X(LockTexture) X(PollEvent) X(Quit) X(RenderClear)  \
  X(RenderCopy) X(RenderPresent) X(SetHint) X(SetRenderDrawColor) X(SetWindowFullscreen)           \
  X(SetWindowPosition) X(SetWindowSize) X(ShowCursor) X(StartTextInput) X(UnlockTexture)           \
  X(UpdateWindowSurface) X(UpdateWindowSurfaceRects) X(WarpMouseInWindow)

struct SdlApi {
#define VM_SDL_MEMBER(name) decltype(&::SDL_##name) name = nullptr;
  VM_SDL_FUNCTIONS(VM_SDL_MEMBER)
#undef VM_SDL_MEMBER
};

// The library's functions, loaded once; null, with the reason in `why`, when SDL cannot be
// loaded or lacks one of them.
const SdlApi* loadSdl(std::string& why);

}  // namespace pc
