// Sliders: a track panel with a number box (the knob) that follows the mouse along it, mapping
// pixels to a range of values; the parameter dialogs and the list chooser use them.
#pragma once
#include <cstdint>

struct Panel;

enum SliderFlags : uint16_t {
  SliderAbsolute = 0x0001,   // show the absolute value
  SliderWideKnob = 0x0002,   // 36 pixels
  SliderVertical = 0x0004,
  SliderDrawnOnly = 0x0010,  // the track panel is drawn, not shown over a saved area
  SliderNoNumber = 0x0020,
  SliderKnobOther = 0x0040,  // knob on the other side (popupSlider: left of the panel)
  SliderNoTrackFill = 0x0080,
  SliderFlatBorder = 0x0100,
  SliderNarrowKnob = 0x0200,  // 10 pixels (else 21)
  SliderAlertNumber = 0x0800, // number in colour 15 on 4
};

struct Slider {
  Panel* track = nullptr;
  Panel* knob = nullptr;
  int16_t x = 0, y = 0, width = 0, height = 0;
  uint8_t textColour = 0, fillColour = 0;
  int16_t minimum = 0, maximum = 0, value = 0;
  int16_t scale = 1;  // pixels per value when positive, minus the values per pixel otherwise
  int16_t trackStart = 0, trackEnd = 0;
  uint16_t sliderFlags = 0;
  int16_t position = 0;  // the knob's pixel on the slider's axis
};

// The knob that shows every value of the range whole: the wide one once a value takes three
// characters ("-50", "255"), else none (the normal knob holds two).
unsigned knobFlagsFor(int minimum, int maximum);

// Null when maximum < minimum, width <= 22, or there is no memory.
Slider* createSlider(int x, int y, int width, int height, int textColour, int fillColour, const char* label,
                     int value, int minimum, int maximum, unsigned flags);
// dragSlider flag 1: sliderCallback after every change.
constexpr unsigned SliderCallsBack = 1;
int dragSlider(Slider* slider, unsigned flags);
int popupSlider(Panel* panel, const char* label, int value, int minimum, int maximum, unsigned flags = 0);
void destroySlider(Slider*& slider);
bool sliderHit(const Slider* slider);
void setSliderValue(Slider* slider, int value);
void setSliderRange(Slider* slider, int value, int minimum, int maximum);
// The value of a pixel position, and the position of a value, under the slider's scale.
int sliderValueAt(const Slider* slider, int position);
int sliderPositionOf(const Slider* slider, int value);

extern void (*sliderCallback)(Slider* slider);
