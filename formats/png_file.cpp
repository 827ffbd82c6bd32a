// PNG reading and writing through libpng, over our own file source and safe output so that
// aliases, drives and the keep-the-old-file rule hold as for every other format. libpng reports
// a failure by a longjmp; each of the two functions that set its jump point keeps everything it
// needs in plain records, and no object with a destructor lives between the jump point and any
// callback that may jump.
#include "formats/png_file.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "formats/byte_order.h"
#include "formats/file_source.h"
#include "formats/safe_output.h"
#include "platform/png_writer.h"
#include "store/backing_storage.h"
#include "store/error_code.h"
#include "store/image.h"
#include "store/progress.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
constexpr uint32_t kHeadBytes = 33;  // the signature and the whole IHDR chunk

// Ancillary chunks whose contents the picture does not need; libpng skips them unread, so a
// compressed profile or text can cost no memory or time.
constexpr png_byte kIgnoredChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                      "sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
constexpr int kIgnoredChunkCount = int(sizeof kIgnoredChunks / 5);

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// A sound IHDR (its CRC right) that names a compression, filter or interlace method beyond the
// standard's: a variant of the format, not a damaged file.
bool otherMethods(const uint8_t* head) {
  if (be32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
  if (pc::crc32(head + 12, 17) != be32(head + 29)) return false;
  return head[26] != 0 || head[27] != 0 || head[28] > 1;
}

// Whether the backing store has room for an image of this many bytes now: the largest XMS or
// EMS block, or the temporary drive less the reserve it must keep. Asked before the image is
// made, so that a tiny file declaring a huge picture fails at once.
bool storeCanHold(uint64_t bytes) {
  const uint64_t kb = (bytes + 1024) / 1024 + 1;
  if (xmsInUse && xmsFreeKb() >= kb) return true;
  if (emsInUse && emsFreeKb() >= kb) return true;
  return tempFilesAvailable && uint64_t(tempFreeKb()) >= kb + diskReserveK;
}

void ignoreWarning(png_structp, png_const_charp) {}

// ---- Reading ----

struct ReadJob {
  FileSource* file = nullptr;
  Image* image = nullptr;  // made during the decode; the caller destroys it on failure
  int16_t failure = 0;     // the code once the decode stopped
};

void readData(png_structp png, png_bytep data, size_t length) {
  auto* job = static_cast<ReadJob*>(png_get_io_ptr(png));
  if (length > 0xFFFFFFFFu || !job->file->read(data, uint32_t(length))) png_error(png, "Read Error");
}

// libpng gives up: a critical chunk it does not know is a variant, anything else damage.
void readError(png_structp png, png_const_charp message) {
  auto* job = static_cast<ReadJob*>(png_get_error_ptr(png));
  if (job->failure == 0) job->failure = std::strstr(message, "critical chunk") ? ErrSubFormat : ErrBadFormat;
  png_longjmp(png, 1);
}

// libpng's output rows are made to be the image's rows: 8-bit samples, palettes looked up, low
// grey depths widened, transparency as an alpha sample.
int imageTypeFor(int channels) {
  switch (channels) {
    case 1: return Grey;
    case 2: return GreyOverlay;
    case 3: return Colour;
    case 4: return ColourOverlay;
    default: return 0;
  }
}

// The whole decode into job.image; 0 or the error code.
int16_t decode(ReadJob& job) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, readError, ignoreWarning);
  if (png == nullptr) return ErrNoMemoryForImage;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return ErrNoMemoryForImage;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return job.failure != 0 ? job.failure : int16_t(ErrBadFormat);
  }
  png_set_read_fn(png, &job, readData);
  // Our own size check below says what is too large, in the system's terms.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, kIgnoredChunkCount);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colourType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);  // rounds, where stripping would cut
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const int channels = png_get_channels(png, info);
  const int type = imageTypeFor(channels);
  int16_t failure = 0;
  if (type == 0 || png_get_bit_depth(png, info) != 8 || png_get_rowbytes(png, info) != size_t(width) * channels)
    failure = ErrBadFormat;
  else if (width > 0xFFFF || height > 0xFFFF || !storeCanHold(uint64_t(width) * height * channels))
    failure = ErrNoMemoryForImage;
  else if ((job.image = createImage(0, 0, int(height), int(width), type)) == nullptr)
    failure = ErrNoMemoryForImage;
  // A row longer than the store's window can lend is no image the program can work on.
  else if (job.image->rowBytes > kMaxWindowBytes)
    failure = ErrNoMemoryForImage;

  if (failure == 0) {
    // Interlaced files come in seven passes over the rows; each pass fills its own pixels of a
    // row and keeps the others, so the image's rows hold the picture between passes. A single
    // pass writes each row whole, in order: its rows are filled without being read first.
    progressStart(int32_t(height) * passes);
    for (int pass = 0; pass < passes && failure == 0; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) {
        uint8_t* row = nullptr;
        if (passes == 1 || PNG_ROW_IN_INTERLACE_PASS(y, pass)) {
          row = passes == 1 ? fillRowPointer(job.image, int(y)) : rowPointer(job.image, int(y));
          if (row == nullptr) {
            // The first row is where a window too large for the memory left shows.
            failure = y == 0 && pass == 0 ? ErrNoMemoryForImage : ErrAssertion;
            break;
          }
          markRowsDirty(job.image);
        }
        png_read_row(png, row, nullptr);
        if (progressStep(1)) {
          failure = ErrAborted;
          break;
        }
      }
    }
    // The rest of the file: the end of the data stream and its checks, and the last chunks.
    if (failure == 0) png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return failure;
}

// ---- Writing ----

struct WriteJob {
  SafeOutput* out = nullptr;
  Image* image = nullptr;
  int16_t failure = 0;
  bool aborted = false;
};

void writeData(png_structp png, png_bytep data, size_t length) {
  auto* job = static_cast<WriteJob*>(png_get_io_ptr(png));
  if (length > 0xFFFFFFFFu || !job->out->write(data, uint32_t(length))) {
    job->failure = errorCode != 0 ? errorCode : int16_t(ErrFileWrite);
    png_error(png, "Write Error");
  }
}

void flushData(png_structp) {}

// What libpng itself refuses while encoding can only be its own memory.
void writeError(png_structp png, png_const_charp) {
  auto* job = static_cast<WriteJob*>(png_get_error_ptr(png));
  if (job->failure == 0) job->failure = ErrNoMemoryForImage;
  png_longjmp(png, 1);
}

int colourTypeFor(int imageType) {
  switch (imageType) {
    case Grey: return PNG_COLOR_TYPE_GRAY;
    case GreyOverlay: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case Colour: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGB_ALPHA;
  }
}

// The whole encode through job.out; true when every row went out (false also after an abort).
bool encode(WriteJob& job) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, writeError, ignoreWarning);
  if (png == nullptr) {
    job.failure = ErrNoMemoryForImage;
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    job.failure = ErrNoMemoryForImage;
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  Image* image = job.image;
  png_set_write_fn(png, &job, writeData, flushData);
  png_set_IHDR(png, info, image->width, image->height, 8, colourTypeFor(image->type), PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Level 5: on photographs zlib's match search is nearly all the time, and level 6 takes twice
  // as long for a file no smaller; drawn pictures grow by a few per cent.
  png_set_compression_level(png, 5);
  png_write_info(png, info);
  // The image's rows are already the file's samples: R, G, B, then the overlay as alpha.
  bool ok = true;
  progressStart(image->height);
  for (int r = 0; r < image->height; ++r) {
    const uint8_t* row = rowPointer(image, r);
    if (row == nullptr) {
      job.failure = ErrAssertion;
      ok = false;
      break;
    }
    png_write_row(png, row);
    if (progressStep(1)) {
      job.aborted = true;
      ok = false;
      break;
    }
  }
  if (ok) png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return ok;
}

}  // namespace

Image* readPng(const char* path) {
  FileSource file;
  if (!file.open(path)) return nullptr;
  return readPngAt(file, 0);
}

Image* readPngAt(FileSource& file, uint32_t start) {
  uint8_t head[kHeadBytes];
  if (!file.seek(start) || !file.read(head, kHeadBytes) || std::memcmp(head, kSignature, sizeof kSignature) != 0)
    return failRead(nullptr, ErrBadFormat);
  if (otherMethods(head)) return failRead(nullptr, ErrSubFormat);
  if (!file.seek(start)) return failRead(nullptr, ErrBadFormat);
  ReadJob job;
  job.file = &file;
  const int16_t failure = decode(job);
  if (failure != 0) return failRead(job.image, failure);
  if (!flushImage(job.image)) return failRead(job.image, ErrNoXmsMemory);
  return job.image;
}

int writePng(Image* image, const char* path) {
  if (image == nullptr ||
      (image->type != Grey && image->type != GreyOverlay && image->type != Colour && image->type != ColourOverlay)) {
    errorCode = ErrUnsupportedType;
    return 0;
  }
  SafeOutput out;
  if (!out.create(path)) return out.finish(false, false);
  WriteJob job;
  job.out = &out;
  job.image = image;
  const bool ok = encode(job);
  flushImage(image);
  if (!ok && !job.aborted) errorCode = job.failure != 0 ? job.failure : int16_t(ErrFileWrite);
  return out.finish(ok, job.aborted);
}
