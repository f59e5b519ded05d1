/*
 * Carries a checksum over a block of bytes by one of two routes that give the same result. Crc32c
 * picks the SSE 4.2 route when it was compiled in and the processor reports the feature, else the
 * table built at compile time. Both invert the running value on entry and exit, so a result can be
 * passed back as crc for the next block.
 */
#include "platform/Crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <nmmintrin.h>
#define OSTRIX_CRC32C_SSE42 1
#endif

namespace ostrix {

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

#ifdef OSTRIX_CRC32C_SSE42
// Eight bytes per instruction; the loads need no alignment on this
// processor (memcpy makes that plain to the compiler).
__attribute__((target("sse4.2"))) uint32_t Crc32cSse42(uint32_t crc, const uint8_t* data, size_t size) {
  uint64_t c = static_cast<uint32_t>(~crc);
  for (; size >= 8; data += 8, size -= 8) {
    uint64_t word;
    std::memcpy(&word, data, sizeof word);
    c = _mm_crc32_u64(c, word);
  }
  // The instruction leaves the upper 32 bits zero, so narrowing loses nothing; the remaining 0 to
  // 7 bytes go singly.
  auto c32 = static_cast<uint32_t>(c);
  for (; size > 0; ++data, --size) c32 = _mm_crc32_u8(c32, *data);
  return ~c32;
}

bool HasSse42() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
  }();
  return has;
}
#endif

}  // namespace

uint32_t Crc32cByTable(uint32_t crc, const uint8_t* data, size_t size) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t size) {
#ifdef OSTRIX_CRC32C_SSE42
  if (HasSse42()) return Crc32cSse42(crc, data, size);
#endif
  return Crc32cByTable(crc, data, size);
}

}  // namespace ostrix
