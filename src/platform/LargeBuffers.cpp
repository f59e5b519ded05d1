#include "platform/LargeBuffers.h"

#include <sys/mman.h>

#include <cstdint>

namespace ostrix {

void AdviseLargeBuffer(void* start, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t Huge = uintptr_t{2} << 20;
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
  copy.reserve(text.size());
  AdviseLargeBuffer(copy.data(), copy.capacity());
  copy.append(text);
  return copy;
}

}  // namespace ostrix
