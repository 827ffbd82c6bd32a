// A small PNG encoder of our own for screenshots: 8-bit RGB, one IDAT with a zlib stream made by
// a greedy LZ77 with the fixed Huffman codes of deflate, its own CRC-32 and Adler-32.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

uint32_t crc32(const uint8_t* data, std::size_t n, uint32_t crc = 0);
uint32_t adler32(const uint8_t* data, std::size_t n, uint32_t adler = 1);
// A complete zlib stream (RFC 1950/1951) of the bytes.
std::vector<uint8_t> zlibCompress(const uint8_t* data, std::size_t n);
// The PNG file of a width x height image of R, G, B bytes, rows `stride` bytes apart.
std::vector<uint8_t> encodePng(int width, int height, const uint8_t* rgb, std::size_t stride);
// Writes it to a host file; false (and no file left behind) when it cannot be written.
bool writePng(const std::string& hostPath, int width, int height, const uint8_t* rgb, std::size_t stride);

}  // namespace pc
