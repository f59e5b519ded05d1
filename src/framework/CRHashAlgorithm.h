// The frame of the message digests: incremental input, finalisation, the last
// digest kept in the object, and one-call digests of a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/ClassDesc.h"

namespace ostrix {

class THashAlgorithm;
// Class reference of the digests (virtual constructor without arguments).
class THashAlgorithmClass : public TClassOf<THashAlgorithm> {
public:
  using TClassOf::TClassOf;
};

// A digest computation. A concrete class is created ready (Initialize runs in
// AfterConstruction). One object serves one thread at a time.
// ComputeHash, TransformBlock, TransformFinalBlock and HashFinal are defined
// in the test-only library (framework/testonly/CRHashAlgorithm.cpp): the
// module links none of them.
class THashAlgorithm : public TObject {
public:
  OSTRIX_CLASS(THashAlgorithm, TObject, THashAlgorithmClass)

  // HashCore over the input, HashFinal into HashValue, Initialize again;
  // returns a copy of HashValue. The object is ready for the next digest.
  std::vector<uint8_t> ComputeHash(std::span<const uint8_t> data);
  std::vector<uint8_t> ComputeHash(const void* buffer, size_t offset, size_t count);
  // One part of an incremental computation; the bytes are also copied to
  // output + outputOffset when that is another place. Returns count.
  size_t TransformBlock(const void* input, size_t inputOffset, size_t count, void* output, size_t outputOffset);
  // The last part: the digest goes to HashValue. The object is not reset: the
  // caller runs Initialize before the next incremental computation.
  void TransformFinalBlock(const void* input, size_t inputOffset, size_t count);
  int32_t HashSize() const { return GetHashSize(); }

  // Absorbs count bytes from data + offset (nothing without data or count).
  virtual void HashCore(const void* data, size_t offset, size_t count) = 0;
  // Finishes the computation and writes GetHashSize() bytes to digest.
  virtual void HashFinalTo(uint8_t* digest) = 0;
  // Finishes the computation and returns the digest.
  std::vector<uint8_t> HashFinal();
  // Starts a new computation.
  virtual void Initialize() = 0;
  virtual int32_t GetHashSize() const { return 0; }

  // The digest of the last completed computation (empty before the first).
  std::vector<uint8_t> HashValue;
  // 1 while TransformBlock calls are in progress, 0 after TransformFinalBlock.
  int32_t State = 0;
};

}  // namespace ostrix
