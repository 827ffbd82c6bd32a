// The adapter personalities: which SVGA chip answers the probes, with which identification values,
// which BIOS mode numbers and VESA modes it offers, and whether a Sierra HiColor DAC is fitted.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/video_adapter.h"

namespace pc {

// The register behaviour the adapter emulates; ids and revisions come from the personality.
enum class ChipFamily : uint8_t {
  PlainVga,
  Trident,   // SR0B version, SR0E bank (bit 1 inverted on write)
  Tseng4000, // key 3BFh/3D8h, AR16, CRTC 33h, segment select 3CDh (read high, write low nibble)
  Tseng3000, // key, AR16, segment select 3CDh (write bits 0-2, read bits 3-5); no CRTC 33h
  Paradise,  // "VGA=" in the ROM, GR09/GR0A banks in 4 KB units, GR0B, GR0F, CRTC 29h, SR06, SR11
  Video7,    // SR06 extensions on EAh/off AEh, CRTC 1Fh = CRTC 0Ch XOR EAh, SR8E revision, SRE8/E9 banks
  S3,        // CRTC 38h = 48h unlocks, CRTC 30h id, CRTC 35h bank
  Avance,    // CRTC 1Ah id, port 3D7h bank
  Cirrus,    // SR06 unlock (12h), CRTC 27h id, GR09/GR0A banks in 4 KB units
};

struct VideoModeEntry {
  uint16_t number;   // BIOS (AH=00h, below 100h) or extended/VESA (4F02h) number
  uint16_t width, height;
  uint16_t pitch;    // bytes per scan line
  PixelFormat format;
  bool vesa;         // listed in the VESA mode list and described by 4F01h
  bool hiColor;      // set only through the Tseng HiColor call 10F0h (needs the Sierra DAC)
};

struct VideoPersonality {
  const char* name;
  const char* help;
  ChipFamily family;
  uint8_t id;             // Trident SR0B, Video 7 SR8E, Cirrus CRTC 27h; unused elsewhere
  bool sierraDac;         // a Sierra HiColor DAC: the hidden register behind four reads of 3C6h
  uint16_t vesaVersion;   // 0: no VESA BIOS (4F00h does not answer)
  uint16_t granularityKb; // VESA window granularity
  bool windowFunction;    // the mode information gives a WinFuncPtr
  bool windowB;           // a second (write) window exists
  bool paradiseScratch;   // CRTC 2Bh is a plain read/write register (the Paradise probe refuses)
  bool extendedCall;      // 4F02h/4F03h accept the chip's own numbers of 100h and above
  uint16_t memoryKb;      // installed video memory: larger frames are refused by the BIOS
  std::vector<VideoModeEntry> modes;
};

const VideoPersonality* findVideoPersonality(const std::string& name);
const std::vector<VideoPersonality>& videoPersonalities();

}  // namespace pc
