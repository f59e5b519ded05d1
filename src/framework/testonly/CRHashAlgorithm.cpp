// The one-call and block-wise digests of THashAlgorithm. The extension module
// never calls them (its digests go through HashCore and HashFinalTo), so they
// are built into the test-only library (src/CMakeLists.txt).
#include "framework/CRHashAlgorithm.h"

#include <cstring>

namespace ostrix {

std::vector<uint8_t> THashAlgorithm::ComputeHash(std::span<const uint8_t> data) {
  return ComputeHash(data.data(), 0, data.size());
}

std::vector<uint8_t> THashAlgorithm::ComputeHash(const void* buffer, size_t offset, size_t count) {
  HashCore(buffer, offset, count);
  HashValue = HashFinal();
  Initialize();
  return HashValue;
}

size_t THashAlgorithm::TransformBlock(const void* input, size_t inputOffset, size_t count, void* output,
                                      size_t outputOffset) {
  State = 1;
  HashCore(input, inputOffset, count);
  if (output && count > 0 && (output != input || outputOffset != inputOffset))
    std::memmove(static_cast<uint8_t*>(output) + outputOffset, static_cast<const uint8_t*>(input) + inputOffset,
                 count);
  return count;
}

void THashAlgorithm::TransformFinalBlock(const void* input, size_t inputOffset, size_t count) {
  HashCore(input, inputOffset, count);
  HashValue = HashFinal();
  State = 0;
}

std::vector<uint8_t> THashAlgorithm::HashFinal() {
  std::vector<uint8_t> digest(static_cast<size_t>(GetHashSize()));
  HashFinalTo(digest.data());
  return digest;
}

}  // namespace ostrix
