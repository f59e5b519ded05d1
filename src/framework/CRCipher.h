// The ciphers of the framework: Blowfish, AES (Rijndael) with GCM, DES,
// triple DES, CAST-128 and RC4. Each keys libcrypto's block function (see
// CryptoLibrary.h); the modes are the frame's (CRSymmetricAlgorithm.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "framework/CRSymmetricAlgorithm.h"

namespace ostrix {

// Blowfish, 16 rounds; keys of 4 to 56 bytes.
class TCipher_Blowfish : public TSymmetricAlgorithm {
public:
  OSTRIX_CLASS(TCipher_Blowfish, TSymmetricAlgorithm, TCipherClassImpl<TCipher_Blowfish, TSymmetricAlgorithmClass, 8, 4168, 32, 448, 8>)
  void SetupKey(std::span<const uint8_t> key, const uint8_t* iv) override;
};

// AES (FIPS 197); keys of 16, 24 or 32 bytes. The only cipher that runs GCM
// (NIST SP 800-38D, 16-byte tag).
class TCipher_Rijndael : public TSymmetricAlgorithm {
public:
  OSTRIX_CLASS(TCipher_Rijndael, TSymmetricAlgorithm, TCipherClassImpl<TCipher_Rijndael, TSymmetricAlgorithmClass, 16, 480, 128, 256, 64>)
  ~TCipher_Rijndael() override;

  void SetupKey(std::span<const uint8_t> key, const uint8_t* iv) override;
  // Prepares the multiplication by the hash key H = E(0).
  void InitGCM() override;
  // GcmMask = E(IV); the accumulator takes AdditionalData.
  void GcmStart() override;
  void GcmUpdate(const uint8_t* data, size_t count) override;
  // Absorbs the length block; GcmMask becomes the tag.
  void GcmFinish(uint64_t count) override;
  // In GCM: a 12-byte IV gives IV || 00000001, any other length the GHASH of
  // the IV and its bit length.
  void SetIV(const void* data, size_t offset, size_t count) override;

  int32_t Rounds = 0;

private:
  // GHASH: block = (block XOR data) x H, over 16-byte steps (the last one
  // zero-padded).
  void GhashAbsorb(std::array<uint8_t, 16>& block, const uint8_t* data, size_t count) const;
  void GhashMultiply(std::array<uint8_t, 16>& block) const;

  // Multiples of H for the 16 values of a 4-bit group, as high and low
  // 64-bit halves.
  std::array<uint64_t, 16> ghashHigh_{};
  std::array<uint64_t, 16> ghashLow_{};
  bool ghashReady_ = false;
  std::array<uint8_t, 16> ghashAccumulator_{};
};

class TCipher_1DES;
using TCipher_1DESClass = TCipherClassImpl<TCipher_1DES, TSymmetricAlgorithmClass, 8, 256, 64, 64, 0>;

// DES (FIPS 46-3); an 8-byte key, parity bits ignored, no weak-key check.
class TCipher_1DES : public TSymmetricAlgorithm {
public:
  OSTRIX_CLASS(TCipher_1DES, TSymmetricAlgorithm, TCipher_1DESClass)
  void SetupKey(std::span<const uint8_t> key, const uint8_t* iv) override;
};

// Triple DES (EDE): a 16-byte key K1 K2 (K3 = K1) or a 24-byte key K1 K2 K3.
class TCipher_3DES : public TCipher_1DES {
public:
  OSTRIX_CLASS(TCipher_3DES, TCipher_1DES, TCipherClassImpl<TCipher_3DES, TCipher_1DESClass, 8, 768, 128, 192, 64>)
  void SetupKey(std::span<const uint8_t> key, const uint8_t* iv) override;
};

// CAST-128 (RFC 2144); keys of 5 to 16 bytes, 12 rounds up to 10 bytes.
class TCipher_Cast128 : public TSymmetricAlgorithm {
public:
  OSTRIX_CLASS(TCipher_Cast128, TSymmetricAlgorithm, TCipherClassImpl<TCipher_Cast128, TSymmetricAlgorithmClass, 8, 128, 40, 128, 8>)
  void SetupKey(std::span<const uint8_t> key, const uint8_t* iv) override;

  int32_t Rounds = 0;
};

// RC4; keys of 5 to 256 bytes. The modes treat it as a cipher of 32-byte
// blocks whose block function XORs the next 32 key-stream bytes, while
// GetBlockSize returns 1 so that SetIV accepts an empty IV. ResetIV restarts
// the key stream.
class TCipher_RC4 : public TSymmetricAlgorithm {
public:
  OSTRIX_CLASS(TCipher_RC4, TSymmetricAlgorithm, TCipherClassImpl<TCipher_RC4, TSymmetricAlgorithmClass, 32, 512, 40, 2048, 8>)
  ~TCipher_RC4() override;

  void SetupKey(std::span<const uint8_t> key, const uint8_t* iv) override;
  void DecodeBlock(uint8_t* data, size_t count) override { EncodeBlock(data, count); }
  void ResetIV() override;
  void Clear() override;
  int32_t GetBlockSize() const override { return 1; }

private:
  // The key, to restart the key stream.
  std::vector<uint8_t> key_;
};

}  // namespace ostrix
