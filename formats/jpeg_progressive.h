// Progressive JPEG (spectral selection and successive approximation, T.81 Annex G) and the
// extended sequential frames, decoded through a store of DCT coefficients: every block's 64
// coefficients are kept in the image store's backing (XMS, EMS or temporary files), each scan
// refines them in place, and at the end of the file they are turned into the image's rows by
// the same dequantisation, inverse DCT, upsampling and colour conversion as the baseline path.
//
// The JFIF reader walks the markers up to the frame and hands its state over here.
#pragma once
#include <cstdint>

#include "formats/file_source.h"

struct Image;

constexpr int kSOF0 = 192, kSOF1 = 193, kSOF2 = 194, kSOF15 = 207, kDHT = 196, kJPG = 200,
              kDAC = 204, kRST0 = 208, kRST7 = 215, kSOI = 216, kEOI = 217, kSOS = 218,
              kDQT = 219, kDNL = 220, kDRI = 221, kAPP0 = 224, kAPP14 = 238, kAPP15 = 239,
              kCOM = 254;

struct JpegComponent {
  uint8_t id = 0, h = 1, v = 1, quant = 0;
};

// The state of one JFIF read: the file, the segment just read and the frame. Table segments go
// into jpegTables (8-bit quantisation tables 0..2 for the baseline path) and into quant here
// (every table, 8- or 16-bit, for the coefficient path).
struct JfifStream {
  FileSource file;
  uint8_t* segment = nullptr;  // data of the last segment read (its length less 2)
  uint32_t segmentLength = 0;
  int marker = 0;

  uint16_t quant[4][64] = {};  // natural order
  bool quantDefined[4] = {};
  bool quantWide[4] = {};      // the table came with 16-bit entries
  bool sawJfif = false;        // an APP0 "JFIF": the components are YCbCr
  int adobeTransform = -1;     // the transform byte of an APP14 "Adobe", -1 without one

  int frameMarker = 0;         // SOF0, SOF1 or SOF2
  int precision = 0, width = 0, height = 0, count = 0;
  JpegComponent comp[3];

  JfifStream() = default;
  JfifStream(const JfifStream&) = delete;
  JfifStream& operator=(const JfifStream&) = delete;
  ~JfifStream();

  // Three components that are R, G and B rather than Y, Cb and Cr (an Adobe transform 0 in a
  // file without the JFIF segment).
  bool rgb() const { return count == 3 && !sawJfif && adobeTransform == 0; }
};

// Reads markers (skipping application and comment segments, taking table and restart segments
// in) until SOS or EOI, which is left in stream.marker with its segment. False with errorCode
// set: 6 for a marker that cannot be read or is out of place, or the table's own code.
bool readToScanOrEnd(JfifStream& stream);

// After the frame (SOF1 or SOF2) has been taken in: reads every scan up to EOI and makes the
// image. Null with errorCode set (27 on Esc); nothing is left allocated.
Image* readCoefficientFrame(JfifStream& stream);
