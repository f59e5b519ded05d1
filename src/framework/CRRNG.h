// Random bytes for initialisation vectors, keys and envelope padding. Every
// byte comes from the operating system's random source (getrandom); nothing
// is derived from the clock, and a failing source raises instead of handing
// out weak bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/ClassDesc.h"
#include "platform/Threads.h"

namespace ostrix {

// Fills count bytes at data from the operating system's random source.
// Raises an Exception when the source fails.
void SystemRandomBytes(void* data, size_t count);

class TScRandom;
// Class reference of the generators (virtual constructor without arguments).
class TScRandomClass : public TClassOf<TScRandom> {
public:
  using TClassOf::TClassOf;
};

using TScRandomClassImpl = TClassImpl<TScRandom, TScRandomClass>;

// A lock-protected random generator that one instance serves every thread
// through. Seeding is accepted for compatibility and changes no output: the
// bytes always come from the operating system.
class TScRandom : public TObject {
public:
  OSTRIX_CLASS(TScRandom, TObject, TScRandomClassImpl)

  // InitGenerator (0), then seeding from the system source.
  void AfterConstruction() override;

  // Prepares the generator; param is not used.
  virtual void InitGenerator(int32_t param);
  // Count > 0 seeds from data[offset .. offset + count - 1], count < 0 from
  // the system, 0 resets. None of them changes what Random produces.
  virtual void Seed(const void* data, int32_t offset, int32_t count);
  // Fills count bytes at data; a count below 1 does nothing.
  virtual void Random(void* data, int32_t count);

  void Seed(std::span<const uint8_t> data);
  void Random(void* buffer, int32_t offset, int32_t count) { Random(static_cast<uint8_t*>(buffer) + offset, count); }

protected:
  TCriticalSection Lock;
};

class TScRandomLFSR;
using TScRandomLFSRClass = TClassImpl<TScRandomLFSR, TScRandomClassImpl>;

// The generator the value encryptor shares; behaves as TScRandom.
class TScRandomLFSR : public TScRandom {
public:
  OSTRIX_CLASS(TScRandomLFSR, TScRandom, TScRandomLFSRClass)
};

}  // namespace ostrix
