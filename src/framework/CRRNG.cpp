#include "framework/CRRNG.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Exceptions.h"

namespace ostrix {

void SystemRandomBytes(void* data, size_t count) {
  auto* p = static_cast<uint8_t*>(data);
  while (count > 0) {
    const ssize_t got = getrandom(p, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Exception(std::string("The system random source failed: ") + std::strerror(errno));
    }
    p += got;
    count -= static_cast<size_t>(got);
  }
}

void TScRandom::AfterConstruction() {
  InitGenerator(0);
  Seed(nullptr, 0, -1);
}

void TScRandom::InitGenerator(int32_t) {}

void TScRandom::Seed(const void*, int32_t, int32_t) {
  // The system source needs no seed; taking the lock keeps a seeding call
  // ordered with the draws of other threads, as callers expect.
  CriticalSectionGuard guard(Lock);
}

void TScRandom::Seed(std::span<const uint8_t> data) { Seed(data.data(), 0, static_cast<int32_t>(data.size())); }

void TScRandom::Random(void* data, int32_t count) {
  if (count < 1 || !data) return;
  CriticalSectionGuard guard(Lock);
  SystemRandomBytes(data, static_cast<size_t>(count));
}

}  // namespace ostrix
