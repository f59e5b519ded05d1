// Blocks of memory kept for reuse instead of being given back at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/Threads.h"

namespace ostrix {

// Up to MaxBlocks blocks of MaxBytes together, each known with its size.
// The store owns what it keeps: a block it lets go (Clear, its end) goes
// through Release (a functor called as Release{}(block, bytes)); a block
// Keep refuses stays its caller's. Not locked: a store shared between
// threads is guarded by its holder.
template <int MaxBlocks, size_t MaxBytes, class Release>
class TKeptBlocks {
public:
  TKeptBlocks() = default;
  TKeptBlocks(const TKeptBlocks&) = delete;
  TKeptBlocks& operator=(const TKeptBlocks&) = delete;
  ~TKeptBlocks() { Clear(); }

  int Count() const { return count_; }

  // Removes and returns the smallest block kept of at least Need and at most
  // Most bytes, the one kept last of those of its size (the likeliest still
  // in the processor's caches); null when none is.
  void* Take(size_t need, size_t most = SIZE_MAX) {
    int best = -1;
    for (int i = count_; i-- > 0;)
      if (bytes_[i] >= need && bytes_[i] <= most && (best < 0 || bytes_[i] < bytes_[best])) best = i;
    if (best < 0) return nullptr;
    void* block = blocks_[best];
    total_ -= bytes_[best];
    --count_;
    for (int i = best; i < count_; ++i) {
      blocks_[i] = blocks_[i + 1];
      bytes_[i] = bytes_[i + 1];
    }
    blocks_[count_] = nullptr;
    return block;
  }

  // Keeps Block of Bytes while the store stays within its bound; says
  // whether it did.
  bool Keep(void* block, size_t bytes) {
    if (count_ >= MaxBlocks || total_ + bytes > MaxBytes) return false;
    blocks_[count_] = block;
    bytes_[count_] = bytes;
    ++count_;
    total_ += bytes;
    return true;
  }

  // Lets every kept block go through Release, in the order they were kept.
  void Clear() {
    const int count = count_;
    count_ = 0;
    total_ = 0;
    for (int i = 0; i < count; ++i) {
      Release{}(blocks_[i], bytes_[i]);
      blocks_[i] = nullptr;
    }
  }

private:
  void* blocks_[MaxBlocks] = {};
  size_t bytes_[MaxBlocks] = {};
  int count_ = 0;
  size_t total_ = 0;
};

// Kept blocks shared between threads (a process's reserve): a block Give
// cannot keep goes through Release at once. The reserve keeps blocks only
// while it is open: its owner opens it at the process's start-up and closes
// it at the shut-down, which lets every kept block go; before and after,
// each block given goes at once. A child made by fork() inherits the store,
// and with it a lock another thread of the parent may have held at that
// moment: the child never touches it. There the store keeps nothing and
// gives nothing (what the parent kept stays as it is, a copy the child does
// not use), and every block given goes through Release at once.
template <int MaxBlocks, size_t MaxBytes, class Release>
class TSharedKeptBlocks {
public:
  void* Take(size_t need, size_t most) {
    if (!Owned()) return nullptr;
    const std::lock_guard<std::mutex> guard(lock_);
    return kept_.Take(need, most);
  }
  void Give(void* block, size_t bytes) {
    if (Owned()) {
      const std::lock_guard<std::mutex> guard(lock_);
      if (open_ && kept_.Keep(block, bytes)) return;
    }
    Release{}(block, bytes);
  }
  void Open() {
    if (!Owned()) return;
    const std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
  }
  void Close() {
    if (!Owned()) return;
    const std::lock_guard<std::mutex> guard(lock_);
    open_ = false;
    kept_.Clear();
  }

private:
  bool Owned() const { return GetCurrentProcessId() == process_; }

  const int32_t process_ = GetCurrentProcessId();
  std::mutex lock_;
  bool open_ = false;
  TKeptBlocks<MaxBlocks, MaxBytes, Release> kept_;
};

}  // namespace ostrix
