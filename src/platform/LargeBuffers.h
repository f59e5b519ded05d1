// Advice to the system about large buffers that are about to be written in
// full for the first time. Implemented in LargeBuffers.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrix {

// Buffers smaller than this are left as the allocator gives them.
constexpr size_t LargeBufferFrom = size_t{4} << 20;

// The size of a huge page where the system has them.
constexpr size_t HugePageBytes = size_t{2} << 20;

// Asks the system to back the whole huge pages inside [start, start +
// bytes) with huge pages where it can. For a buffer of at least
// LargeBufferFrom bytes that its owner is about to fill: the first write to
// fresh memory costs a page fault per small page (several microseconds
// each on a virtual machine, far more than the copy itself), a huge page
// one fault for 512 of them. Only advice: the contents, the allocation and
// its release are unchanged, and nothing happens where the system has no
// huge pages or for a smaller buffer.
void AdviseLargeBuffer(void* start, size_t bytes);

// A copy of Text; a large one is written into memory advised as above.
std::string CopyLargeText(std::string_view text);

// Fresh memory of Bytes for a block that will be written in full, mapped in
// at once, in one call, not a page fault at a time as it is written; null
// when the system refuses it. With Huge, for a block of whole huge pages, it
// is aligned to one and the system is asked to back it with huge pages where
// it can (else it is mapped in small pages, as a small block is). Its
// contents are undefined: a block UnmapBlock kept for the process serves a
// later MapBlock of the same size as it was left. Let go with UnmapBlock.
uint8_t* MapBlock(size_t bytes, bool huge);
void UnmapBlock(uint8_t* start, size_t bytes);

// Start-up and shut-down of the process's mapped blocks: UnmapBlock keeps
// blocks for later MapBlock calls from the start-up to the shut-down, which
// unmaps those it kept.
void LargeBuffersInitialize();
void LargeBuffersFinalize();

// Makes room in Items (a vector or a string) for Count elements (its
// elements kept), advising a fresh buffer as above: for a container about
// to be filled with that many.
template <class Container>
void ReserveLarge(Container& items, size_t count) {
  if (items.capacity() >= count) return;
  items.reserve(count);
  AdviseLargeBuffer(items.data(), items.capacity() * sizeof(typename Container::value_type));
}

}  // namespace ostrix
