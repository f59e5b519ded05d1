// The frame of the symmetric ciphers: key-length checks, the IV and the
// chaining state, and the modes (ECB, CBC with its partial-block tail, CTR
// and GCM) run over a cipher's block function for buffers of any length.
// The block functions themselves are libcrypto's unpadded ECB (RC4: its key
// stream); see CRCipher.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "framework/CryptoLibrary.h"
#include "platform/ClassDesc.h"

namespace ostrix {

// Accepted key lengths in bits: MinSize + k * SkipSize for k >= 0 up to
// MaxSize (with SkipSize 0 only MinSize).
class TKeySizes {
public:
  int32_t MaxSize = 0;
  int32_t MinSize = 0;
  int32_t SkipSize = 0;
};

enum TCipherMode : uint8_t { cmECB = 0, cmCBC = 1, cmCTR = 2, cmGCM = 3 };

// Size of the GCM tag in bytes.
constexpr size_t GcmTagSize = 16;

class TSymmetricAlgorithm;
// Class reference of the ciphers: the virtual constructor and the sizes a
// class reports without an instance.
class TSymmetricAlgorithmClass : public TClassOf<TSymmetricAlgorithm> {
public:
  using TClassOf::TClassOf;
  // Block and key-schedule sizes in bytes, accepted key sizes in bits.
  virtual void GetSizes(int32_t& blockSize, int32_t& stateSize, TKeySizes& keySizes) const {
    blockSize = 0;
    stateSize = 0;
    keySizes = TKeySizes();
  }
};

// The descriptor of a concrete cipher class T: its sizes as constants.
// ParentDesc is the descriptor type of T's parent class.
template <class T, class ParentDesc, int32_t Block, int32_t State, int32_t MinBits, int32_t MaxBits, int32_t SkipBits>
class TCipherClassImpl : public TClassImpl<T, ParentDesc> {
public:
  using TClassImpl<T, ParentDesc>::TClassImpl;
  void GetSizes(int32_t& blockSize, int32_t& stateSize, TKeySizes& keySizes) const override {
    blockSize = Block;
    stateSize = State;
    keySizes.MaxSize = MaxBits;
    keySizes.MinSize = MinBits;
    keySizes.SkipSize = SkipBits;
  }
};

// A symmetric cipher with its key and chaining state. Encrypt and Decrypt
// work in place; the chaining state (FeedbackRegister, and IV as the counter
// of CTR and GCM) runs on across calls until ResetIV, SetIV or a new key. One
// object serves one thread at a time.
class TSymmetricAlgorithm : public TObject {
public:
  OSTRIX_CLASS(TSymmetricAlgorithm, TObject, TSymmetricAlgorithmClass)

  TSymmetricAlgorithm() = default;
  ~TSymmetricAlgorithm() override;
  // Takes the sizes from the class (GetSizes) and allocates the buffers.
  void AfterConstruction() override;

  // Steps the counter in IV: in GCM its low 32 bits (big-endian), otherwise
  // bytes BlockSize - 1 down to 1 with carry (byte 0 never changes).
  virtual void IncrementCounter();
  virtual void InitGCM() {}
  virtual void GcmStart() {}
  virtual void GcmUpdate(const uint8_t*, size_t) {}
  virtual void GcmFinish(uint64_t) {}
  // The chaining value starts again from IV.
  virtual void ResetIV();
  // Enciphers or deciphers count bytes in place: whole blocks for a block
  // cipher; RC4 XORs its key stream over any count.
  virtual void EncodeBlock(uint8_t* data, size_t count);
  virtual void DecodeBlock(uint8_t* data, size_t count);
  // The cipher's key schedule: CheckKeyLength, the schedule, FinishKeySetup.
  virtual void SetupKey(std::span<const uint8_t> key, const uint8_t* iv);
  // Wipes key and chaining state; the cipher needs a new key afterwards.
  virtual void Clear();
  virtual int32_t GetBlockSize() const { return BlockSize; }
  // A random IV of BlockSize bytes, or a random key of KeyLength bytes, from
  // the operating system's random source.
  virtual void GenerateIV();
  virtual void GenerateKey();
  // data[offset .. offset + count - 1] replaces the first count IV bytes; the
  // chaining value starts from the new IV.
  virtual void SetIV(const void* data, size_t offset, size_t count);

  void SetMode(TCipherMode mode);
  void SetKey(std::span<const uint8_t> key);
  void SetIVBytes(std::span<const uint8_t> iv) { SetIV(iv.data(), 0, iv.size()); }

  // Copies count bytes to dest when it is another place, then encrypts or
  // decrypts them there in place.
  void Encrypt(const void* source, void* dest, size_t count);
  void Encrypt(const void* source, size_t sourceOffset, size_t count, void* dest, size_t destOffset);
  void Decrypt(const void* source, void* dest, size_t count);
  // Encrypts in place, then ResetIV: every call starts from the same IV.
  void EncryptAndResetIV(void* data, size_t count);
  // Zeroes IV, FeedbackRegister and GcmMask; the key stays.
  void ClearIV();

  TCipherMode Mode = cmCBC;
  TKeySizes KeySizes;
  // The running chaining value of CBC.
  std::vector<uint8_t> FeedbackRegister;
  // A key has been set up; Encrypt and Decrypt need it.
  bool Initialized = false;
  int32_t StateSize = 0;
  // Key length in bytes: the largest accepted before the first key, the
  // length of the last key afterwards.
  int32_t KeyLength = 0;
  int32_t BlockSize = 0;
  int32_t BlockWords = 0;
  std::vector<uint8_t> WorkBlock;
  // The IV as set; the counter of CTR and GCM.
  std::vector<uint8_t> IV;
  // In GCM: the encrypted first counter block, then the tag of the last call.
  std::array<uint8_t, GcmTagSize> GcmMask{};
  // GCM: the authenticated data, and the tag decryption must match.
  std::vector<uint8_t> AdditionalData;
  std::vector<uint8_t> ExpectedTag;

protected:
  // Resets Initialized and wipes the state; raises the key-size message when
  // byteCount bytes are not a valid key.
  void CheckKeyLength(size_t byteCount);
  // iv other than the object's own IV is copied into it; the chaining value
  // starts from IV; Initialized; in GCM, InitGCM.
  void FinishKeySetup(const uint8_t* iv);
  bool IsValidKeySize(int64_t bits) const;
  // Keys the two unpadded ECB contexts of libcrypto's block function.
  void KeyBlockFunction(const EVP_CIPHER* cipher, std::span<const uint8_t> key);
  // Runs a keyed context over count bytes in place.
  void RunBlockFunction(EVP_CIPHER_CTX* ctx, uint8_t* data, size_t count);
  void CheckInitialized() const;

  TEvpCipherCtx EncryptContext;
  TEvpCipherCtx DecryptContext;

private:
  void EncryptCBC(uint8_t* data, size_t count);
  void DecryptCBC(uint8_t* data, size_t count);
  void CbcTail(uint8_t* data, size_t count);
  // XORs the key stream of the counter in IV over count bytes; with
  // incrementFirst (GCM) the counter steps before each block, else after.
  void ApplyCounterStream(uint8_t* data, size_t count, bool incrementFirst);
  void ProcessECB(uint8_t* data, size_t count, bool encrypt);
  void EncryptGCM(uint8_t* data, size_t count);
  void DecryptGCM(uint8_t* data, size_t count);

  // Scratch space of the batched modes; a multiple of every block size.
  std::array<uint8_t, 1024> scratch_{};
};

}  // namespace ostrix
