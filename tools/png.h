/*
 * Assembles the whole image in memory: the rows become one zlib stream, which is framed between a
 * header chunk and an empty end chunk.
 */
#pragma once
// A PNG file's bytes for 8-bit RGBA pixels, rows top down, for the generators in tools/.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace png {

// Most significant byte first, as PNG requires: 258 is appended as 0, 1, 2 after a leading 0.
inline void put32(std::string& out, std::uint32_t v) {
  for (int b = 3; b >= 0; --b) out += char((v >> (8 * b)) & 255);
}

inline void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, std::uint32_t(data.size()));
  // The checksum covers type and data but not the length, so these two are joined first.
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// Empty when compression fails.
inline std::string rgba(const std::vector<unsigned char>& px, int width, int height) {
  std::string raw;
  // px must hold width * height * 4 bytes; each row gains one leading filter byte.
  for (int y = 0; y < height; ++y) {
    raw += char(0);  // no filter
    raw.append(reinterpret_cast<const char*>(&px[size_t(y) * width * 4]), size_t(width) * 4);
  }
  // size goes in as the buffer's capacity and comes back as the packed length, hence the later
  // resize.
  uLongf size = compressBound(uLong(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                uLong(raw.size()), 9) != Z_OK)
    return {};
  packed.resize(size);
  std::string header;
  put32(header, std::uint32_t(width));
  put32(header, std::uint32_t(height));
  // A brace list keeps the zero bytes that a C string would end at.
  header += std::string{char(8), char(6), char(0), char(0), char(0)};  // 8-bit RGBA
  std::string out = "\x89PNG\r\n\x1a\n";
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return out;
}

}  // namespace png
