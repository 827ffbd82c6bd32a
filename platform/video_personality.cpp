// The table of adapter personalities for --adapter. Each offers the mode numbers its BIOS knows;
// the probes of the display code find the chip from the registers the family emulates.
#include "platform/video_personality.h"

#include <string>

namespace pc {

namespace {

constexpr PixelFormat P8 = PixelFormat::Indexed8;
constexpr PixelFormat P555 = PixelFormat::Rgb555;
constexpr PixelFormat P565 = PixelFormat::Rgb565;
constexpr PixelFormat P24 = PixelFormat::Bgr24;

// The VESA modes of a Cirrus VESA 1.2 BIOS.
const std::vector<VideoModeEntry> kCirrusVesa = {
    {0x101, 640, 480, 640, P8, true, false},     {0x103, 800, 600, 800, P8, true, false},
    {0x105, 1024, 768, 1024, P8, true, false},   {0x110, 640, 480, 1280, P555, true, false},
    {0x113, 800, 600, 1600, P555, true, false},  {0x112, 640, 480, 1920, P24, true, false},
};

std::vector<VideoModeEntry> cirrus(bool trueColour, bool vesa) {
  std::vector<VideoModeEntry> m = {
      {0x5F, 640, 480, 640, P8, false, false},   {0x5C, 800, 600, 800, P8, false, false},
      {0x60, 1024, 768, 1024, P8, false, false}, {0x66, 640, 480, 1280, P555, false, false},
      {0x67, 800, 600, 1600, P555, false, false},
  };
  if (trueColour) m.push_back({0x71, 640, 480, 2048, P24, false, false});
  if (vesa) m.insert(m.end(), kCirrusVesa.begin(), kCirrusVesa.end());
  return m;
}

const std::vector<VideoModeEntry> kEt4000 = {
    {0x2E, 640, 480, 640, P8, false, false},    {0x30, 800, 600, 800, P8, false, false},
    {0x38, 1024, 768, 1024, P8, false, false},  {0x2E, 640, 480, 1280, P555, false, true},
    {0x30, 800, 600, 1600, P555, false, true},
};
const std::vector<VideoModeEntry> kEt3000 = {
    {0x2E, 640, 480, 640, P8, false, false}, {0x30, 800, 600, 800, P8, false, false}};
const std::vector<VideoModeEntry> kTvga8800 = {{0x5D, 640, 480, 640, P8, false, false}};
const std::vector<VideoModeEntry> kTvga8900 = {
    {0x5D, 640, 480, 640, P8, false, false}, {0x5E, 800, 600, 800, P8, false, false},
    {0x62, 1024, 768, 1024, P8, false, false}};
const std::vector<VideoModeEntry> kPvga1a = {{0x5F, 640, 480, 640, P8, false, false}};
const std::vector<VideoModeEntry> kVideo7 = {
    {0x67, 640, 480, 640, P8, false, false}, {0x69, 800, 600, 800, P8, false, false}};
// The S3 86C911 keeps 1024 (2048) bytes per scan line whatever the width.
const std::vector<VideoModeEntry> kS3 = {
    {0x201, 640, 480, 1024, P8, false, false},  {0x203, 800, 600, 1024, P8, false, false},
    {0x205, 1024, 768, 1024, P8, false, false}, {0x301, 640, 480, 2048, P555, false, false}};
const std::vector<VideoModeEntry> kAlg = {
    {0x2A, 640, 480, 640, P8, false, false},   {0x2C, 800, 600, 800, P8, false, false},
    {0x31, 1024, 768, 1024, P8, false, false}, {0x43, 640, 480, 1280, P565, false, false},
    {0x44, 800, 600, 1600, P565, false, false}};
// A VESA BIOS on a chip none of the probes knows: 640-pixel modes on 1024-byte lines, no 113h.
const std::vector<VideoModeEntry> kGenericVesa = {
    {0x101, 640, 480, 1024, P8, true, false},   {0x103, 800, 600, 800, P8, true, false},
    {0x105, 1024, 768, 1024, P8, true, false},  {0x110, 640, 480, 2048, P555, true, false},
    {0x112, 640, 480, 1920, P24, true, false}};

std::vector<VideoPersonality> makeTable() {
  using F = ChipFamily;
  return {
      {"gd5426", "Cirrus Logic GD5426, VESA 1.2 BIOS (default; 16.7M needs /nv)", F::Cirrus, 0x90, true,
       0x0102, 4, true, false, false, false, 2048, cirrus(true, true)},
      {"gd5426-vesa10", "Cirrus Logic GD5426, VESA 1.0 BIOS (not used: the chip probes run)", F::Cirrus,
       0x90, true, 0x0100, 4, true, false, false, false, 2048, cirrus(true, true)},
      {"gd5426-novesa", "Cirrus Logic GD5426 without a VESA BIOS", F::Cirrus, 0x90, true, 0, 4, false,
       false, false, false, 2048, cirrus(true, false)},
      {"gd5424", "Cirrus Logic GD5424, no VESA", F::Cirrus, 0x94, true, 0, 4, false, false, false, false,
       1024, cirrus(true, false)},
      {"gd5422", "Cirrus Logic GD5422, no VESA", F::Cirrus, 0x8C, true, 0, 4, false, false, false, false,
       1024, cirrus(true, false)},
      {"gd5420", "Cirrus Logic GD5420, no VESA (no 16.7M)", F::Cirrus, 0x8A, true, 0, 4, false, false,
       false, false, 1024, cirrus(false, false)},
      {"gd54xx", "Cirrus Logic chip of an unlisted revision (CRTC 27h = A8h), no VESA", F::Cirrus, 0xA8,
       true, 0, 4, false, false, false, false, 1024, cirrus(true, false)},
      {"vesa", "VESA 1.2 BIOS on an unknown chip: 64 KB granularity, two windows, no window function",
       F::PlainVga, 0, false, 0x0102, 64, false, true, false, false, 2048, kGenericVesa},
      {"et4000", "Tseng ET4000 without a Sierra DAC", F::Tseng4000, 0, false, 0, 64, false, false, false,
       false, 1024, kEt4000},
      {"et4000-sierra", "Tseng ET4000 with a Sierra HiColor DAC", F::Tseng4000, 0, true, 0, 64, false,
       false, false, false, 1024, kEt4000},
      {"et3000", "Tseng ET3000", F::Tseng3000, 0, false, 0, 64, false, false, false, false, 512, kEt3000},
      {"tvga8800", "Trident TVGA 8800", F::Trident, 0x02, false, 0, 64, false, false, false, false, 512,
       kTvga8800},
      {"tvga8900", "Trident TVGA 8900, 1 MB", F::Trident, 0x03, false, 0, 64, false, false, false, false,
       1024, kTvga8900},
      {"tvga8900-512k", "Trident TVGA 8900 with 512 KB (the BIOS refuses 1024 x 768)", F::Trident, 0x03,
       false, 0, 64, false, false, false, false, 512, kTvga8900},
      {"pvga1a", "Paradise PVGA1A", F::Paradise, 0, false, 0, 4, false, false, false, false, 512, kPvga1a},
      {"paradise-2b", "Paradise BIOS on a chip whose CRTC 2Bh is read/write (probe refuses)", F::Paradise,
       0, false, 0, 4, false, false, true, false, 512, kPvga1a},
      {"v7-vega", "Video 7 VEGA (SR8E = 80h)", F::Video7, 0x80, false, 0, 64, false, false, false, false,
       512, kVideo7},
      {"v7-vram", "Video 7 VRAM (SR8E = 70h)", F::Video7, 0x70, false, 0, 64, false, false, false, false,
       512, kVideo7},
      {"v7-v5", "Video 7 V7VGA version 5 (SR8E = 50h)", F::Video7, 0x50, false, 0, 64, false, false, false,
       false, 512, kVideo7},
      {"v7-1024i", "Video 7 1024i (SR8E = 45h)", F::Video7, 0x45, false, 0, 64, false, false, false, false,
       1024, kVideo7},
      {"v7-unknown", "Video 7 of an unknown revision (SR8E = 20h)", F::Video7, 0x20, false, 0, 64, false,
       false, false, false, 512, kVideo7},
      {"s3-911", "S3 86C911 with a Sierra HiColor DAC; modes through 4F02h, no VESA information",
       F::S3, 0x81, true, 0, 64, false, false, false, true, 1024, kS3},
      {"alg2101", "Avance Logic ALG2101 (32K modes are 5-6-5)", F::Avance, 0, false, 0, 64, false, false,
       false, false, 1024, kAlg},
      {"vga", "plain VGA: only 320 x 200, 256 colours", F::PlainVga, 0, false, 0, 64, false, false, false,
       false, 256, {}},
  };
}

}  // namespace

const std::vector<VideoPersonality>& videoPersonalities() {
  static const std::vector<VideoPersonality> table = makeTable();
  return table;
}

const VideoPersonality* findVideoPersonality(const std::string& name) {
  for (const VideoPersonality& p : videoPersonalities())
    if (name == p.name) return &p;
  return nullptr;
}

bool isVideoPersonality(const std::string& name) { return findVideoPersonality(name) != nullptr; }

std::vector<std::string> videoPersonalityNames() {
  std::vector<std::string> out;
  for (const VideoPersonality& p : videoPersonalities()) out.push_back(p.name);
  return out;
}

std::string videoPersonalityHelp() {
  std::string out;
  for (const VideoPersonality& p : videoPersonalities()) {
    std::string line = "  ";
    line += p.name;
    if (line.size() < 18) line.resize(18, ' ');
    else line += ' ';
    out += line + p.help + "\n";
  }
  return out;
}

}  // namespace pc
