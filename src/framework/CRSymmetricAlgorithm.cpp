/*
 * Runs a symmetric cipher in ECB, CBC, CTR or GCM mode on top of OpenSSL EVP contexts, which
 * supply only the block function. A key has to be set before anything is encrypted or decrypted,
 * and setting one zeroes the IV, so the IV comes after the key. Encrypt and Decrypt copy the
 * source to the destination, then the chosen mode works there in place through EncodeBlock and
 * DecodeBlock. CBC carries its chain from call to call in FeedbackRegister and leaves IV alone,
 * while the counter modes advance IV itself.
 */
#include "framework/CRSymmetricAlgorithm.h"


#include <algorithm>
#include <climits>
#include <cstring>

#include "framework/CRHash.h"
#include "framework/CRRNG.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace ostrix {

namespace {

[[noreturn]] void RaiseInvalidIV() { throw Exception("Invalid Initialization Vector"); }

}  // namespace

TSymmetricAlgorithm::~TSymmetricAlgorithm() {
  WipeBytes(FeedbackRegister.data(), FeedbackRegister.size());
  WipeBytes(WorkBlock.data(), WorkBlock.size());
  WipeBytes(IV.data(), IV.size());
  WipeBytes(GcmMask.data(), GcmMask.size());
  WipeBytes(scratch_.data(), scratch_.size());
}

// The sizes come from the descriptor of the object's actual class, so the buffers can only be
// sized here. KeySizes is in bits and KeyLength in bytes: a maximum of 256 gives a KeyLength of
// 32, which GenerateKey uses until SetKey stores another length.
void TSymmetricAlgorithm::AfterConstruction() {
  ClassType().GetSizes(BlockSize, StateSize, KeySizes);
  KeyLength = KeySizes.MaxSize / 8;
  BlockWords = BlockSize / 4;
  IV.assign(static_cast<size_t>(BlockSize), 0);
  FeedbackRegister.assign(static_cast<size_t>(BlockSize), 0);
  WorkBlock.assign(static_cast<size_t>(BlockSize), 0);
  Mode = cmCBC;
  Initialized = false;
}

// ---------------------------------------------------------------------------
// Keys and IVs

bool TSymmetricAlgorithm::IsValidKeySize(int64_t bits) const {
  if (bits < KeySizes.MinSize || bits > KeySizes.MaxSize) return false;
  // A step of 0 means one fixed size. Otherwise the size must lie a whole number of steps above
  // the minimum: with 128 to 256 in steps of 64, 192 passes (64 % 64 = 0) and 200 fails (72 % 64 =
  // 8).
  if (KeySizes.SkipSize == 0) return bits == KeySizes.MinSize;
  return (bits - KeySizes.MinSize) % KeySizes.SkipSize == 0;
}

// Clears the old key state before testing the new length, so a rejected key leaves the object
// uninitialised with a zero IV, not working on under the previous key. The INT_MAX / 8 test comes
// first to keep the bit count within range.
void TSymmetricAlgorithm::CheckKeyLength(size_t byteCount) {
  Initialized = false;
  Clear();
  if (byteCount > INT_MAX / 8 || !IsValidKeySize(static_cast<int64_t>(byteCount) * 8))
    throw Exception(Format("Length from Encryption key is invalid.\r\nKeysize for %s must be %d-%d bytes",
                           {ClassName(), KeySizes.MinSize / 8, KeySizes.MaxSize / 8}));
}

void TSymmetricAlgorithm::FinishKeySetup(const uint8_t* iv) {
  // SetKey passes IV's own storage, which needs no copy; by then CheckKeyLength has zeroed it, so
  // the result is a zero IV.
  if (iv && iv != IV.data()) std::memcpy(IV.data(), iv, IV.size());
  FeedbackRegister = IV;
  // Set before InitGCM because EncodeBlock and DecodeBlock refuse to run while it is false.
  Initialized = true;
  if (Mode == cmGCM) InitGCM();
}

void TSymmetricAlgorithm::KeyBlockFunction(const EVP_CIPHER* cipher, std::span<const uint8_t> key) {
  const bool isStream = CryptoApi().EVP_CIPHER_get_block_size(cipher) == 1;
  TEvpCipherCtx* contexts[] = {&EncryptContext, &DecryptContext};
  for (int enc = 1; enc >= 0; --enc) {
    TEvpCipherCtx& ctx = *contexts[1 - enc];
    // A key stream serves both directions through the encrypting context.
    if (isStream && enc == 0) {
      ctx.reset();
      continue;
    }
    if (!ctx) ctx = NewEvpCipherCtx();
    // The cipher is selected without a key first, since a variable key length has to be set before
    // the key is loaded by the second call.
    if (CryptoApi().EVP_CipherInit_ex2(ctx.get(), cipher, nullptr, nullptr, enc, nullptr) != 1)
      RaiseCryptoLibraryError("Setting up a cipher");
    if (static_cast<size_t>(CryptoApi().EVP_CIPHER_CTX_get_key_length(ctx.get())) != key.size() &&
        CryptoApi().EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) != 1)
      RaiseCryptoLibraryError("Setting the key length of a cipher");
    // With padding on, EVP would hold back the last block when decrypting, and RunBlockFunction
    // would see fewer bytes written than it passed in.
    CryptoApi().EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    if (CryptoApi().EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(), nullptr, enc, nullptr) != 1)
      RaiseCryptoLibraryError("Setting a cipher key");
  }
}

void TSymmetricAlgorithm::RunBlockFunction(EVP_CIPHER_CTX* ctx, uint8_t* data, size_t count) {
  // EVP takes an int length, so long data goes in steps of 2^30 bytes, which also divide evenly
  // into 8-byte and 16-byte blocks. For a block cipher, count must be whole blocks; a remainder
  // would stay in the context and fail the written test.
  constexpr size_t MaxStep = size_t{1} << 30;
  while (count > 0) {
    const size_t step = std::min(count, MaxStep);
    int written = 0;
    if (CryptoApi().EVP_CipherUpdate(ctx, data, &written, data, static_cast<int>(step)) != 1 ||
        static_cast<size_t>(written) != step)
      RaiseCryptoLibraryError("Running a cipher");
    data += step;
    count -= step;
  }
}

void TSymmetricAlgorithm::SetupKey(std::span<const uint8_t> key, const uint8_t* iv) {
  CheckKeyLength(key.size());
  FinishKeySetup(iv);
}

void TSymmetricAlgorithm::SetKey(std::span<const uint8_t> key) {
  SetupKey(key, IV.data());
  KeyLength = static_cast<int32_t>(key.size());
}

// Overwrites only the first count bytes of IV: 12 bytes given to a 16-byte IV leave the last 4 as
// they were. Restarting FeedbackRegister from IV also drops any CBC chain in progress.
void TSymmetricAlgorithm::SetIV(const void* data, size_t offset, size_t count) {
  if (GetBlockSize() == 1 && count == 0) return;
  if (count == 0 || count > IV.size()) RaiseInvalidIV();
  std::memcpy(IV.data(), static_cast<const uint8_t*>(data) + offset, count);
  FeedbackRegister = IV;
}

void TSymmetricAlgorithm::SetMode(TCipherMode mode) {
  if (mode == Mode) return;
  if (mode == cmGCM) {
    // GCM is defined for 128-bit block ciphers only.
    if (BlockSize != 16) throw Exception("GCM supports only symmetric block ciphers whose block size is 128 bits");
    // Without a key this waits for FinishKeySetup, which calls InitGCM once Mode is cmGCM.
    if (Initialized) InitGCM();
  }
  Mode = mode;
}

// Mode and KeyLength survive. The contexts are reset but not freed, so KeyBlockFunction can use
// them again.
void TSymmetricAlgorithm::Clear() {
  Initialized = false;
  std::fill(IV.begin(), IV.end(), 0);
  std::fill(FeedbackRegister.begin(), FeedbackRegister.end(), 0);
  std::fill(WorkBlock.begin(), WorkBlock.end(), 0);
  GcmMask.fill(0);
  if (EncryptContext) CryptoApi().EVP_CIPHER_CTX_reset(EncryptContext.get());
  if (DecryptContext) CryptoApi().EVP_CIPHER_CTX_reset(DecryptContext.get());
}

void TSymmetricAlgorithm::ClearIV() {
  std::fill(IV.begin(), IV.end(), 0);
  std::fill(FeedbackRegister.begin(), FeedbackRegister.end(), 0);
  GcmMask.fill(0);
}

// Rewinds the CBC chain to the IV. CTR counts in IV itself, so its counter is not rewound.
void TSymmetricAlgorithm::ResetIV() { FeedbackRegister = IV; }

void TSymmetricAlgorithm::GenerateIV() {
  std::vector<uint8_t> iv(static_cast<size_t>(BlockSize));
  SystemRandomBytes(iv.data(), iv.size());
  SetIVBytes(iv);
}

void TSymmetricAlgorithm::GenerateKey() {
  std::vector<uint8_t> key(static_cast<size_t>(KeyLength));
  SystemRandomBytes(key.data(), key.size());
  // The local copy of the key is wiped whether SetKey succeeds or throws.
  try {
    SetKey(key);
  } catch (...) {
    WipeBytes(key.data(), key.size());
    throw;
  }
  WipeBytes(key.data(), key.size());
}

void TSymmetricAlgorithm::IncrementCounter() {
  const size_t n = IV.size();
  if (Mode == cmGCM) {
    // The low 32 bits count, big-endian; the upper 96 bits stay.
    uint32_t counter = (uint32_t{IV[n - 4]} << 24) | (uint32_t{IV[n - 3]} << 16) | (uint32_t{IV[n - 2]} << 8) | IV[n - 1];
    // Wraps without a carry: FF FF FF FF becomes 00 00 00 00 and byte n - 5 is untouched. Index n
    // - 4 is valid because SetMode admits only 16-byte blocks to GCM.
    WriteUInt32BE(counter + 1, IV.data(), n - 4);
    return;
  }
  for (size_t i = n - 1; i >= 1; --i)
    if (++IV[i] != 0) break;
}

// ---------------------------------------------------------------------------
// Block functions

void TSymmetricAlgorithm::EncodeBlock(uint8_t* data, size_t count) {
  CheckInitialized();
  RunBlockFunction(EncryptContext.get(), data, count);
}

void TSymmetricAlgorithm::DecodeBlock(uint8_t* data, size_t count) {
  CheckInitialized();
  RunBlockFunction(DecryptContext.get(), data, count);
}

void TSymmetricAlgorithm::CheckInitialized() const {
  if (!Initialized) throw Exception(Format("%s is not initialized. Set Key first", {ClassName()}));
}

// ---------------------------------------------------------------------------
// Modes

void TSymmetricAlgorithm::Encrypt(const void* source, void* dest, size_t count) {
  CheckInitialized();
  // Working on a copy leaves a separate source unchanged, and memmove allows the two buffers to
  // overlap.
  auto* data = static_cast<uint8_t*>(dest);
  if (count > 0 && source != dest) std::memmove(data, source, count);
  // An empty GCM message still has a tag.
  if (count == 0 && Mode != cmGCM) return;
  switch (Mode) {
    case cmECB: ProcessECB(data, count, true); break;
    case cmCBC: EncryptCBC(data, count); break;
    case cmCTR: ApplyCounterStream(data, count, false); break;
    case cmGCM: EncryptGCM(data, count); break;
  }
}

void TSymmetricAlgorithm::Encrypt(const void* source, size_t sourceOffset, size_t count, void* dest,
                                  size_t destOffset) {
  Encrypt(static_cast<const uint8_t*>(source) + sourceOffset, static_cast<uint8_t*>(dest) + destOffset, count);
}

void TSymmetricAlgorithm::Decrypt(const void* source, void* dest, size_t count) {
  CheckInitialized();
  auto* data = static_cast<uint8_t*>(dest);
  if (count > 0 && source != dest) std::memmove(data, source, count);
  if (count == 0 && Mode != cmGCM) return;
  switch (Mode) {
    case cmECB: ProcessECB(data, count, false); break;
    case cmCBC: DecryptCBC(data, count); break;
    case cmCTR: ApplyCounterStream(data, count, false); break;
    case cmGCM: DecryptGCM(data, count); break;
  }
}

void TSymmetricAlgorithm::EncryptAndResetIV(void* data, size_t count) {
  Encrypt(data, data, count);
  ResetIV();
}

void TSymmetricAlgorithm::ProcessECB(uint8_t* data, size_t count, bool encrypt) {
  if (count % static_cast<size_t>(BlockSize) != 0)
    throw Exception(Format("ECB mode of %s needs whole %d-byte blocks", {ClassName(), BlockSize}));
  if (encrypt)
    EncodeBlock(data, count);
  else
    DecodeBlock(data, count);
}

void TSymmetricAlgorithm::EncryptCBC(uint8_t* data, size_t count) {
  const size_t n = static_cast<size_t>(BlockSize);
  // With 16-byte blocks, 40 bytes give 32 in whole blocks and a tail of 8 for CbcTail.
  const size_t whole = count / n * n;
  const uint8_t* previous = FeedbackRegister.data();
  for (size_t off = 0; off < whole; off += n) {
    XorBuffer(data + off, 0, previous, n);
    EncodeBlock(data + off, n);
    // Points at the cipher text just written, so each block must be finished before the next
    // begins; this is why encryption cannot batch as DecryptCBC does.
    previous = data + off;
  }
  if (whole > 0) std::memcpy(FeedbackRegister.data(), data + whole - n, n);
  CbcTail(data + whole, count - whole);
}

void TSymmetricAlgorithm::DecryptCBC(uint8_t* data, size_t count) {
  const size_t n = static_cast<size_t>(BlockSize);
  const size_t whole = count / n * n;
  // Whole blocks go through the block function in batches: the cipher text
  // of a batch is kept in scratch for the XOR with the previous block.
  for (size_t off = 0; off < whole;) {
    // The size of scratch_ must be a non-zero multiple of the block size, or a batch would end
    // inside a block.
    const size_t len = std::min(scratch_.size(), whole - off);
    uint8_t* block = data + off;
    std::memcpy(scratch_.data(), block, len);
    DecodeBlock(block, len);
    // The first block of a batch chains to the last cipher block of the batch or call before; the
    // others chain to their predecessors in scratch_, one block behind.
    XorBuffer(block, 0, FeedbackRegister.data(), n);
    XorBuffer(block + n, 0, scratch_.data(), len - n);
    std::memcpy(FeedbackRegister.data(), scratch_.data() + len - n, n);
    off += len;
  }
  CbcTail(data + whole, count - whole);
}

// A partial last block (both directions): XORed with the encipherment of the
// chaining value, which takes the same key block into it.
void TSymmetricAlgorithm::CbcTail(uint8_t* data, size_t count) {
  if (count == 0) return;
  const size_t n = static_cast<size_t>(BlockSize);
  std::memcpy(WorkBlock.data(), FeedbackRegister.data(), n);
  // Decryption also enciphers here, so it needs the encrypting context too. WorkBlock keeps the
  // register's old value available for the last XOR.
  EncodeBlock(WorkBlock.data(), n);
  XorBuffer(data, 0, WorkBlock.data(), count);
  XorBuffer(FeedbackRegister.data(), 0, WorkBlock.data(), n);
}

void TSymmetricAlgorithm::ApplyCounterStream(uint8_t* data, size_t count, bool incrementFirst) {
  const size_t n = static_cast<size_t>(BlockSize);
  for (size_t off = 0; off < count;) {
    const size_t len = std::min(scratch_.size(), count - off);
    // Rounds up: 20 bytes with 16-byte blocks use 2 counter values, and the 12 spare key stream
    // bytes are dropped. The next call starts on a new counter block, so splitting a message
    // anywhere but on a block boundary changes the result.
    const size_t blocks = (len + n - 1) / n;
    for (size_t i = 0; i < blocks; ++i) {
      // CTR enciphers the IV itself as its first block. GCM keeps the starting counter value for
      // the tag, so its data begins one later.
      if (incrementFirst) IncrementCounter();
      std::memcpy(scratch_.data() + i * n, IV.data(), n);
      if (!incrementFirst) IncrementCounter();
    }
    EncodeBlock(scratch_.data(), blocks * n);
    XorBuffer(data + off, 0, scratch_.data(), len);
    off += len;
  }
}

// The tag covers cipher text, so GcmUpdate must follow the encryption here but precede the
// decryption in DecryptGCM. GcmStart comes first, while IV still holds the starting counter.
void TSymmetricAlgorithm::EncryptGCM(uint8_t* data, size_t count) {
  GcmStart();
  ApplyCounterStream(data, count, true);
  GcmUpdate(data, count);
  GcmFinish(count);
}

// The tag is checked over the cipher text before anything is decrypted; on a
// mismatch the buffer and the counter stay as they were.
void TSymmetricAlgorithm::DecryptGCM(uint8_t* data, size_t count) {
  // ExpectedTag must be in place before Decrypt is called; GcmFinish leaves the computed tag in
  // GcmMask for the comparison below.
  if (ExpectedTag.size() != GcmTagSize) throw Exception("Encrypted data is corrupt");
  GcmStart();
  GcmUpdate(data, count);
  GcmFinish(count);
  if (CryptoMemCompare(GcmMask.data(), ExpectedTag.data(), GcmTagSize) != 0)
    throw Exception("Encrypted data is corrupt");
  ApplyCounterStream(data, count, true);
}

}  // namespace ostrix
