// Loads SDL2 at run time with the dynamic loader, so that only the window front end needs it.
#include "platform/sdl_api.h"

#include <dlfcn.h>

namespace pc {

// Opens the library, then fills one static table of function pointers by symbol name. Both
// outcomes are remembered: later calls return the same table, or repeat the first failure's reason
// without trying again.
const SdlApi* loadSdl(std::string& why) {
  static SdlApi api;
  static bool loaded = false;
  static std::string failure;
  if (loaded) return &api;
  if (!failure.empty()) {
    why = failure;
    return nullptr;
  }
  void* library = nullptr;
  for (const char* name : {"libSDL2-2.0.so.0", "libSDL2.so"})
    if ((library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
  if (!library) {
    const char* reason = dlerror();
    failure = std::string("SDL2 cannot be loaded: ") + (reason ? reason : "libSDL2-2.0.so.0 not found");
    why = failure;
    return nullptr;
  }
  bool complete = true;
// For Init this looks up "SDL_Init" and stores it in api.Init with the type SDL's header declares.
// Once complete is false, later misses leave failure alone, so it names the first missing
// function.
#define VM_SDL_LOAD(name)                                                                   \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, "SDL_" #name));            \
  if (!api.name && complete) {                                                              \
    complete = false;                                                                       \
    failure = "SDL2 lacks SDL_" #name;                                                      \
  }
  VM_SDL_FUNCTIONS(VM_SDL_LOAD)
#undef VM_SDL_LOAD
  if (!complete) {
    why = failure;
    return nullptr;
  }
  // Reached only with every pointer filled, so no caller gets a table with a null entry.
  loaded = true;
  return &api;
}

}  // namespace pc
