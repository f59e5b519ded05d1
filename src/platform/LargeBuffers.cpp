#include "platform/LargeBuffers.h"

#include <sys/mman.h>

#include <cstdint>

#include "platform/KeptBlocks.h"

namespace ostrix {

namespace {

// Mapped blocks kept for the whole process: a block let go (by a page cache
// or a journal that went) serves the next MapBlock of its size, on this
// connection or a fresh one, instead of going back to the system. On a
// virtual machine mapping fresh memory in and unmapping it cost far more
// than the reads that fill it: a fresh connection whose statement reads a
// few hundred pages would map, fill and unmap its cache's blocks each time.
// At most 16 blocks of 8 MiB together (one huge block and a cache's first
// small ones fit several times). Kept from LargeBuffersInitialize to
// LargeBuffersFinalize.
struct TUnmap {
  void operator()(void* start, size_t bytes) const { munmap(start, bytes); }
};
using TMappedReserve = TSharedKeptBlocks<16, size_t{8} << 20, TUnmap>;

TMappedReserve& ProcessReserve() {
  // The store itself is never destroyed: a cache may go after the static
  // objects do.
  static TMappedReserve* const reserve = new TMappedReserve;
  return *reserve;
}

}  // namespace

void AdviseLargeBuffer(void* start, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t Huge = HugePageBytes;
  if (start == nullptr || bytes < LargeBufferFrom) return;
  const auto from = reinterpret_cast<uintptr_t>(start);
  const uintptr_t first = (from + Huge - 1) & ~(Huge - 1);
  const uintptr_t end = (from + bytes) & ~(Huge - 1);
  // Refused advice (no huge pages here) changes nothing.
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)start;
  (void)bytes;
#endif
}

std::string CopyLargeText(std::string_view text) {
  if (text.size() < LargeBufferFrom) return std::string(text);
  std::string copy;
  ReserveLarge(copy, text.size());
  copy.append(text);
  return copy;
}

// A first write to fresh memory costs a fault per small page (several
// microseconds each on a virtual machine); mapped in by the system in one
// call, or as huge pages, the same memory costs a fraction of that.
uint8_t* MapBlock(size_t bytes, bool huge) {
#ifdef OSTRIX_SANITIZE
  // The sanitizer sees no use of mapped memory after it was freed: its
  // build takes every block from the allocator (as when the system refuses).
  (void)bytes;
  (void)huge;
  return nullptr;
#endif
  // A block of the same size some cache let go: already mapped in (a huge
  // one already aligned and advised).
  if (void* kept = ProcessReserve().Take(bytes, bytes)) return static_cast<uint8_t*>(kept);
  if (!huge) {
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
  }
  const size_t align = HugePageBytes;
  void* mapped = mmap(nullptr, bytes + align, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* raw = static_cast<uint8_t*>(mapped);
  uint8_t* start = raw + (align - reinterpret_cast<uintptr_t>(raw) % align) % align;
  if (start > raw) munmap(raw, static_cast<size_t>(start - raw));
  if (raw + bytes + align > start + bytes) munmap(start + bytes, static_cast<size_t>(raw + bytes + align - (start + bytes)));
#ifdef MADV_HUGEPAGE
  madvise(start, bytes, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  // An older system refuses it; the block is then mapped in as it is written.
  madvise(start, bytes, MADV_POPULATE_WRITE);
#endif
  return start;
}

void UnmapBlock(uint8_t* start, size_t bytes) {
  if (start != nullptr) ProcessReserve().Give(start, bytes);
}

void LargeBuffersInitialize() { ProcessReserve().Open(); }

void LargeBuffersFinalize() { ProcessReserve().Close(); }

}  // namespace ostrix
