/*
 * Keys the libcrypto functions behind the block and stream ciphers and adds the authentication
 * half of GCM for AES. Each SetupKey checks the key length, keys the block function and then
 * passes the IV to FinishKeySetup. A GCM run goes SetIV, GcmStart, GcmUpdate for the data and
 * GcmFinish, which turns GcmMask into the tag. These steps share the GHASH accumulator and the
 * tables of multiples of H, which are built when first needed and rebuilt after a key change.
 */
#include "framework/CRCipher.h"


#include <algorithm>
#include <cstring>

#include "framework/CRHash.h"
#include "platform/Exceptions.h"

namespace ostrix {

namespace {

uint64_t ReadUInt64BE(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void WriteUInt64BE(uint64_t v, uint8_t* p) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

// The reduction of the four bits shifted out past x^127 when a GHASH value
// is multiplied by x^4 (the field polynomial x^128 + x^7 + x^2 + x + 1, in
// GCM's reflected bit order), placed in the top 16 bits.
constexpr std::array<uint64_t, 16> GhashReduce4{0x0000, 0x1C20, 0x3840, 0x2460, 0x7080, 0x6CA0, 0x48C0, 0x54E0,
                                                0xE100, 0xFD20, 0xD940, 0xC560, 0x9180, 0x8DA0, 0xA9C0, 0xB5E0};

}  // namespace

// ---------------------------------------------------------------------------
// Blowfish

void TCipher_Blowfish::SetupKey(std::span<const uint8_t> key, const uint8_t* iv) {
  CheckKeyLength(key.size());
  KeyBlockFunction(CryptoCipher(TCryptoCipherKind::BlowfishEcb, ClassName()), key);
  FinishKeySetup(iv);
}

// ---------------------------------------------------------------------------
// AES

TCipher_Rijndael::~TCipher_Rijndael() {
  // The tables derive from the key through H, so they are wiped like key material.
  WipeBytes(ghashHigh_.data(), sizeof ghashHigh_);
  WipeBytes(ghashLow_.data(), sizeof ghashLow_);
  WipeBytes(ghashAccumulator_.data(), ghashAccumulator_.size());
}

void TCipher_Rijndael::SetupKey(std::span<const uint8_t> key, const uint8_t* iv) {
  CheckKeyLength(key.size());
  // H depends on the key, so tables built for an earlier key must not be used again.
  ghashReady_ = false;
  TCryptoCipherKind kind = TCryptoCipherKind::Aes256Ecb;
  // The 256-bit values are the default, so CheckKeyLength must already have ruled out lengths
  // other than 16, 24 and 32. Rounds is just a record; the kind selects the cipher.
  Rounds = 14;
  if (key.size() == 16) {
    kind = TCryptoCipherKind::Aes128Ecb;
    Rounds = 10;
  } else if (key.size() == 24) {
    kind = TCryptoCipherKind::Aes192Ecb;
    Rounds = 12;
  }
  KeyBlockFunction(CryptoCipher(kind, ClassName()), key);
  FinishKeySetup(iv);
}

void TCipher_Rijndael::InitGCM() {
  CheckInitialized();
  std::array<uint8_t, 16> h{};
  EncodeBlock(h.data(), h.size());
  uint64_t high = ReadUInt64BE(h.data());
  uint64_t low = ReadUInt64BE(h.data() + 8);
  WipeBytes(h.data(), h.size());
  // Index 8 (bit pattern 1000) is the coefficient of x^0: H itself; 4, 2 and
  // 1 are H x, H x^2 and H x^3; the others are sums of those.
  ghashHigh_[0] = ghashLow_[0] = 0;
  ghashHigh_[8] = high;
  ghashLow_[8] = low;
  for (size_t i = 4; i > 0; i >>= 1) {
    const uint64_t reduce = (low & 1) ? 0xE100000000000000ull : 0;
    low = (high << 63) | (low >> 1);
    high = (high >> 1) ^ reduce;
    ghashHigh_[i] = high;
    ghashLow_[i] = low;
  }
  // Each pass combines a power-of-two entry with the smaller ones already filled in. Entry 5, for
  // example, comes from i = 4 and j = 1 and is H x + H x^3.
  for (size_t i = 2; i <= 8; i *= 2)
    for (size_t j = 1; j < i; ++j) {
      ghashHigh_[i + j] = ghashHigh_[i] ^ ghashHigh_[j];
      ghashLow_[i + j] = ghashLow_[i] ^ ghashLow_[j];
    }
  ghashReady_ = true;
}

// Horner's rule over the 32 four-bit groups, from the highest powers of x
// (the low nibble of the last byte) down.
void TCipher_Rijndael::GhashMultiply(std::array<uint8_t, 16>& block) const {
  uint8_t nibble = block[15] & 0x0F;
  uint64_t high = ghashHigh_[nibble];
  uint64_t low = ghashLow_[nibble];
  for (int i = 15; i >= 0; --i) {
    const uint8_t lowNibble = block[static_cast<size_t>(i)] & 0x0F;
    const uint8_t highNibble = block[static_cast<size_t>(i)] >> 4;
    // The low nibble of byte 15 was loaded before the loop and has nothing to its right to shift
    // out, so 32 groups need 31 shifts.
    if (i != 15) {
      // The four bits about to fall off must be read before low is shifted, and low must be
      // shifted before high, whose last four bits move into it.
      const size_t rem = low & 0x0F;
      low = (high << 60) | (low >> 4);
      high = (high >> 4) ^ (GhashReduce4[rem] << 48) ^ ghashHigh_[lowNibble];
      low ^= ghashLow_[lowNibble];
    }
    const size_t rem = low & 0x0F;
    low = (high << 60) | (low >> 4);
    high = (high >> 4) ^ (GhashReduce4[rem] << 48) ^ ghashHigh_[highNibble];
    low ^= ghashLow_[highNibble];
  }
  // The loop reads block to its end, so the product is written back only now.
  WriteUInt64BE(high, block.data());
  WriteUInt64BE(low, block.data() + 8);
}

// Every call starts on a new 16-byte step. Data split over several calls must therefore be cut at
// multiples of 16: 20 bytes passed as 10 and 10 would be padded twice and give another hash than
// 16 and 4.
void TCipher_Rijndael::GhashAbsorb(std::array<uint8_t, 16>& block, const uint8_t* data, size_t count) const {
  for (size_t off = 0; off < count; off += 16) {
    XorBuffer(block.data(), 0, data + off, std::min<size_t>(16, count - off));
    GhashMultiply(block);
  }
}

void TCipher_Rijndael::GcmStart() {
  if (!ghashReady_) InitGCM();
  // IV must already hold the full starting counter block that SetIV makes, and AdditionalData must
  // be complete, as it is hashed here ahead of the data.
  std::memcpy(GcmMask.data(), IV.data(), GcmMask.size());
  EncodeBlock(GcmMask.data(), GcmMask.size());
  ghashAccumulator_.fill(0);
  GhashAbsorb(ghashAccumulator_, AdditionalData.data(), AdditionalData.size());
}

void TCipher_Rijndael::GcmUpdate(const uint8_t* data, size_t count) { GhashAbsorb(ghashAccumulator_, data, count); }

void TCipher_Rijndael::GcmFinish(uint64_t count) {
  std::array<uint8_t, 16> lengths{};
  // Lengths are in bits: 20 bytes of additional data and 60 of text give 160 and 480, so the block
  // ends in the bytes 01 E0.
  WriteUInt64BE(static_cast<uint64_t>(AdditionalData.size()) * 8, lengths.data());
  WriteUInt64BE(count * 8, lengths.data() + 8);
  GhashAbsorb(ghashAccumulator_, lengths.data(), lengths.size());
  XorBuffer(GcmMask.data(), 0, ghashAccumulator_.data(), GcmMask.size());
}

void TCipher_Rijndael::SetIV(const void* data, size_t offset, size_t count) {
  if (Mode != cmGCM) {
    TSymmetricAlgorithm::SetIV(data, offset, count);
    return;
  }
  if (count == 0) throw Exception("Invalid Initialization Vector");
  const uint8_t* iv = static_cast<const uint8_t*>(data) + offset;
  if (count == 12) {
    std::memcpy(IV.data(), iv, 12);
    WriteUInt32BE(1, IV.data(), 12);
  } else {
    // This path hashes with H, so the key must be set before an IV that is not 12 bytes long.
    if (!ghashReady_) InitGCM();
    std::array<uint8_t, 16> j0{};
    GhashAbsorb(j0, iv, count);
    std::array<uint8_t, 16> lengths{};
    // The first eight bytes stay zero; a 16-byte IV puts 128 in the last eight.
    WriteUInt64BE(static_cast<uint64_t>(count) * 8, lengths.data() + 8);
    GhashAbsorb(j0, lengths.data(), lengths.size());
    std::memcpy(IV.data(), j0.data(), 16);
  }
  FeedbackRegister = IV;
}

// ---------------------------------------------------------------------------
// DES and triple DES

void TCipher_1DES::SetupKey(std::span<const uint8_t> key, const uint8_t* iv) {
  CheckKeyLength(key.size());
  KeyBlockFunction(CryptoCipher(TCryptoCipherKind::DesEcb, ClassName()), key);
  FinishKeySetup(iv);
}

void TCipher_3DES::SetupKey(std::span<const uint8_t> key, const uint8_t* iv) {
  CheckKeyLength(key.size());
  const TCryptoCipherKind kind = key.size() == 16 ? TCryptoCipherKind::DesEde2Ecb : TCryptoCipherKind::DesEde3Ecb;
  KeyBlockFunction(CryptoCipher(kind, ClassName()), key);
  FinishKeySetup(iv);
}

// ---------------------------------------------------------------------------
// CAST-128

void TCipher_Cast128::SetupKey(std::span<const uint8_t> key, const uint8_t* iv) {
  CheckKeyLength(key.size());
  KeyBlockFunction(CryptoCipher(TCryptoCipherKind::Cast5Ecb, ClassName()), key);
  Rounds = key.size() <= 10 ? 12 : 16;
  FinishKeySetup(iv);
}

// ---------------------------------------------------------------------------
// RC4

TCipher_RC4::~TCipher_RC4() { WipeBytes(key_.data(), key_.size()); }

void TCipher_RC4::SetupKey(std::span<const uint8_t> key, const uint8_t* iv) {
  CheckKeyLength(key.size());
  KeyBlockFunction(CryptoCipher(TCryptoCipherKind::Rc4, ClassName()), key);
  key_.assign(key.begin(), key.end());
  FinishKeySetup(iv);
}

void TCipher_RC4::ResetIV() {
  TSymmetricAlgorithm::ResetIV();
  // A null cipher keeps the one already chosen, and passing the key again puts the key stream back
  // at its first byte. Before SetupKey there is no key to restart with.
  if (Initialized && CryptoApi().EVP_CipherInit_ex2(EncryptContext.get(), nullptr, key_.data(), nullptr, 1, nullptr) != 1)
    RaiseCryptoLibraryError("Restarting the RC4 key stream");
}

void TCipher_RC4::Clear() {
  TSymmetricAlgorithm::Clear();
  // Clearing a vector does not overwrite its memory, so the bytes are wiped first.
  WipeBytes(key_.data(), key_.size());
  key_.clear();
}

}  // namespace ostrix
