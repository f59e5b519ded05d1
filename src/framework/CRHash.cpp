/*
 * Runs message digests through libcrypto and holds a few stateless byte helpers. A hash object
 * passes its input to its own TDigestContext, where Start selects the digest, Update absorbs data
 * and Finish writes the result. The context remembers its digest after Finish, so further input
 * begins a new computation with the same algorithm.
 */
#include "framework/CRHash.h"


#include <cstring>

namespace ostrix {

// ---------------------------------------------------------------------------
// TDigestContext

void TDigestContext::Start(const EVP_MD* digest) {
  if (!ctx_) ctx_ = NewEvpMdCtx();
  if (CryptoApi().EVP_DigestInit_ex2(ctx_.get(), digest, nullptr) != 1) RaiseCryptoLibraryError("Starting a digest");
  digest_ = digest;
  started_ = true;
}

void TDigestContext::Update(const void* data, size_t count) {
  if (!data || count == 0) return;
  if (!started_) Start(digest_);
  if (CryptoApi().EVP_DigestUpdate(ctx_.get(), data, count) != 1) RaiseCryptoLibraryError("Computing a digest");
}

void TDigestContext::Finish(uint8_t* digest) {
  if (!started_) Start(digest_);
  // Cleared before the library call, so that even after a failed finish the next use starts
  // afresh.
  started_ = false;
  if (CryptoApi().EVP_DigestFinal_ex(ctx_.get(), digest, nullptr) != 1) RaiseCryptoLibraryError("Finishing a digest");
}

// ---------------------------------------------------------------------------
// The digests

void THash_MD4::HashCore(const void* data, size_t offset, size_t count) {
  // The null test comes before the addition, because null plus a nonzero offset would pass the
  // check in Update.
  if (data) context_.Update(static_cast<const uint8_t*>(data) + offset, count);
}

void THash_MD4::HashFinalTo(uint8_t* digest) { context_.Finish(digest); }

// DigestKind is virtual, so MD5, SHA-1 and SHA-256 share this code. It runs from AfterConstruction
// because a call in the constructor would reach only the MD4 kind.
void THash_MD4::Initialize() { context_.Start(CryptoDigest(DigestKind(), ClassName())); }

void THash_SHA2_512::HashCore(const void* data, size_t offset, size_t count) {
  if (data) context_.Update(static_cast<const uint8_t*>(data) + offset, count);
}

void THash_SHA2_512::HashFinalTo(uint8_t* digest) { context_.Finish(digest); }

void THash_SHA2_512::Initialize() { context_.Start(CryptoDigest(TCryptoDigestKind::Sha512, ClassName())); }

// ---------------------------------------------------------------------------
// Byte helpers

void ByteSwap32(const uint32_t* source, uint32_t* dest, size_t count) {
  for (size_t i = 0; i < count; ++i) dest[i] = ByteSwap32(source[i]);
}

void ByteSwap64(const uint64_t* source, uint64_t* dest, size_t count) {
  for (size_t i = 0; i < count; ++i) dest[i] = ByteSwap64(source[i]);
}

void XorBuffer(void* buffer, size_t wordIndex, const void* data, size_t count) {
  if (!buffer || !data) return;
  auto* b = static_cast<uint8_t*>(buffer) + 4 * wordIndex;
  const auto* d = static_cast<const uint8_t*>(data);
  size_t i = 0;
  // memcpy allows unaligned addresses. With count 20, two passes cover 16 bytes and the tail loop
  // the last four.
  for (; i + 8 <= count; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, b + i, 8);
    std::memcpy(&y, d + i, 8);
    x ^= y;
    std::memcpy(b + i, &x, 8);
  }
  for (; i < count; ++i) b[i] ^= d[i];
}

uint32_t LcgMixBytes(uint32_t seed, uint8_t* buffer, size_t count) {
  if (!buffer) return seed;
  for (size_t i = 0; i < count; ++i) {
    // The new seed carries into the next byte, so order matters. Seed 0 with byte 1 gives
    // 134775814, and the byte becomes 8.
    seed = (seed ^ buffer[i]) * 134775813u + 1u;
    buffer[i] = static_cast<uint8_t>(seed >> 24);
  }
  return seed;
}

// The sign is the reverse of memcmp's: 5 in a against 7 in b returns 2.
int CompareBytes(const void* a, const void* b, size_t count) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < count; ++i)
    if (x[i] != y[i]) return static_cast<int>(y[i]) - static_cast<int>(x[i]);
  return 0;
}

void WriteUInt32BE(uint32_t value, void* buffer, size_t position) {
  auto* b = static_cast<uint8_t*>(buffer) + position;
  b[0] = static_cast<uint8_t>(value >> 24);
  b[1] = static_cast<uint8_t>(value >> 16);
  b[2] = static_cast<uint8_t>(value >> 8);
  b[3] = static_cast<uint8_t>(value);
}

}  // namespace ostrix
