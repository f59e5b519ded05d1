// The message digests MD4, MD5, SHA-1, SHA-256 and SHA-512 (computed by
// libcrypto, see CryptoLibrary.h) and the byte helpers the ciphers share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/CRHashAlgorithm.h"
#include "framework/CryptoLibrary.h"

namespace ostrix {

// One running digest computation over libcrypto. Update and Finish after a
// Finish without Start begin a new computation first.
class TDigestContext {
public:
  void Start(const EVP_MD* digest);
  void Update(const void* data, size_t count);
  void Finish(uint8_t* digest);

private:
  TEvpMdCtx ctx_;
  const EVP_MD* digest_ = nullptr;
  bool started_ = false;
};

class THash_MD4;
using THash_MD4Class = TClassImpl<THash_MD4, THashAlgorithmClass>;

// MD4 (RFC 1320); the parent of MD5 and of the SHA family of 64-byte blocks.
class THash_MD4 : public THashAlgorithm {
public:
  OSTRIX_CLASS(THash_MD4, THashAlgorithm, THash_MD4Class)

  void AfterConstruction() override { Initialize(); }
  void HashCore(const void* data, size_t offset, size_t count) override;
  void HashFinalTo(uint8_t* digest) override;
  void Initialize() override;
  int32_t GetHashSize() const override { return 16; }

protected:
  virtual TCryptoDigestKind DigestKind() const { return TCryptoDigestKind::Md4; }

private:
  TDigestContext context_;
};

// MD5 (RFC 1321).
class THash_MD5 : public THash_MD4 {
public:
  OSTRIX_CLASS(THash_MD5, THash_MD4, TClassImpl<THash_MD5, THash_MD4Class>)

protected:
  TCryptoDigestKind DigestKind() const override { return TCryptoDigestKind::Md5; }
};

// Descriptor of THash_SHA: a descendant of MD4's that creates nothing.
class THash_SHAClass : public THash_MD4Class {
public:
  using THash_MD4Class::THash_MD4Class;

protected:
  THashAlgorithm* NewInstance() const override { RaiseAbstractClass(ClassName()); }
  bool HasFactory() const override { return false; }
};

// The common parent of SHA-1 and SHA-256; never created itself.
class THash_SHA : public THash_MD4 {
public:
  OSTRIX_CLASS(THash_SHA, THash_MD4, THash_SHAClass)
};

// SHA-1 (FIPS 180-4).
class THash_SHA1 : public THash_SHA {
public:
  OSTRIX_CLASS(THash_SHA1, THash_SHA, TClassImpl<THash_SHA1, THash_SHAClass>)
  int32_t GetHashSize() const override { return 20; }

protected:
  TCryptoDigestKind DigestKind() const override { return TCryptoDigestKind::Sha1; }
};

// SHA-256 (FIPS 180-4).
class THash_SHA2_256 : public THash_SHA {
public:
  OSTRIX_CLASS(THash_SHA2_256, THash_SHA, TClassImpl<THash_SHA2_256, THash_SHAClass>)
  int32_t GetHashSize() const override { return 32; }

protected:
  TCryptoDigestKind DigestKind() const override { return TCryptoDigestKind::Sha256; }
};

// SHA-512 (FIPS 180-4).
class THash_SHA2_512 : public THashAlgorithm {
public:
  OSTRIX_CLASS(THash_SHA2_512, THashAlgorithm, TClassImpl<THash_SHA2_512, THashAlgorithmClass>)

  void AfterConstruction() override { Initialize(); }
  void HashCore(const void* data, size_t offset, size_t count) override;
  void HashFinalTo(uint8_t* digest) override;
  void Initialize() override;
  int32_t GetHashSize() const override { return 64; }

private:
  TDigestContext context_;
};

// ---------------------------------------------------------------------------
// Byte helpers

constexpr uint32_t RotateLeft32(uint32_t value, uint32_t shift) {
  shift &= 31;
  return shift ? (value << shift) | (value >> (32 - shift)) : value;
}

// The low four bits in reverse order (bit 0 becomes bit 3).
constexpr uint8_t ReverseNibbleBits(uint8_t value) {
  return static_cast<uint8_t>(((value & 1) << 3) | ((value & 2) << 1) | ((value & 4) >> 1) | ((value & 8) >> 3));
}

constexpr uint32_t ByteSwap32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

constexpr uint64_t ByteSwap64(uint64_t value) {
  return (static_cast<uint64_t>(ByteSwap32(static_cast<uint32_t>(value))) << 32) | ByteSwap32(static_cast<uint32_t>(value >> 32));
}

// count words from source to dest (which may be the same), bytes reversed.
void ByteSwap32(const uint32_t* source, uint32_t* dest, size_t count);
void ByteSwap64(const uint64_t* source, uint64_t* dest, size_t count);

// XORs count bytes of data into buffer from byte 4 x wordIndex on; nothing
// without a buffer.
void XorBuffer(void* buffer, size_t wordIndex, const void* data, size_t count);

// For each byte in turn: seed = (seed XOR byte) x 134775813 + 1 (mod 2^32),
// then the byte becomes the top byte of seed. Returns the final seed; nothing
// without a buffer.
uint32_t LcgMixBytes(uint32_t seed, uint8_t* buffer, size_t count);

// 0 when the count bytes are equal, otherwise b[i] - a[i] at the first
// position i where they differ.
int CompareBytes(const void* a, const void* b, size_t count);

// value big-endian into buffer[position .. position + 3].
void WriteUInt32BE(uint32_t value, void* buffer, size_t position);

}  // namespace ostrix
