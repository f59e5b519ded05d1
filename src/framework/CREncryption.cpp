/*
 * Encrypts field values under a key derived from a password and decrypts them in place.
 * EncryptValue has EncryptBytes build the envelope, then converts it to the stored form of the
 * data type. DecryptValue undoes that form, describes the buffer or blob as a list of runs and
 * passes it to DecryptEnvelope; under ehNone, DecryptWithoutHeader does the work instead. Both
 * directions go through CheckCipher, so a password must be set first. The work buffer, run list,
 * IV and digest state belong to one operation at a time. The envelope does not record its cipher,
 * digest or header kind, so reading needs the settings used for writing.
 */
#include "framework/CREncryption.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "base/CRFunctions.h"
#include "base/MemData.h"
#include "base/MemUtils.h"
#include "framework/CRCipher.h"
#include "platform/Format.h"

#define OSTRIX_UNIT "CREncryption"

namespace ostrix {

namespace {

// Guards the pointer g_random, that is its creation and replacement, not the use of the object it
// points to.
std::mutex g_randomLock;
TObjectPtr<TScRandom> g_random;

[[noreturn]] void RaiseInvalidSize() { throw Exception("Invalid encrypted data size"); }

[[noreturn]] void RaiseCannotEncrypt(uint16_t dataType) {
  throw Exception(Format("Data type can't be encrypted: %s", {std::to_string(dataType)}));
}

// Writes byte by byte, so the stored order does not depend on the host: 300 (0x12C) becomes 2C 01
// 00 00.
void WriteUInt32LE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t ReadUInt32LE(const uint8_t* p) {
  // Each byte is widened to uint32_t before the shift; as a promoted int, a top byte of 0x80 or
  // more would be shifted into the sign bit.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Fixes the low byte first whatever the host order, since both the key material and the encrypted
// password are computed from these bytes. "A" gives 41 00; a character outside the BMP is two
// units and gives four bytes.
std::vector<uint8_t> Utf16LEBytes(std::u16string_view text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(text[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  return bytes;
}

// Complementing is its own inverse (0x41 gives 0xBE and 0xBE gives 0x41), which is why encoding
// and decoding can share it.
std::vector<uint8_t> ComplementBytes(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> result(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) result[i] = static_cast<uint8_t>(~bytes[i]);
  return result;
}

// The tag at the start of hexadecimal text of at least 32 characters.
template <class Char>
bool HexStartsWithTag(const Char* text, uint32_t length, uint8_t* scratch) {
  // The 16 tag bytes take 32 digits, so shorter text can't carry the tag and is not read at all.
  // scratch must have room for 16 bytes; the text itself stays unchanged.
  if (length < 2 * EncryptedDataTag.size()) return false;
  int decoded;
  if constexpr (sizeof(Char) == 1)
    decoded = HexToBinA(reinterpret_cast<const char*>(text), scratch, static_cast<int>(EncryptedDataTag.size()));
  else
    decoded = HexToBinW(reinterpret_cast<const char16_t*>(text), scratch, static_cast<int>(EncryptedDataTag.size()));
  // A decoded count below 16 means the text is not an envelope, and the comparison is then
  // skipped.
  return decoded == static_cast<int>(EncryptedDataTag.size()) &&
         std::memcmp(scratch, EncryptedDataTag.data(), EncryptedDataTag.size()) == 0;
}

// Decodes length hexadecimal characters in place; returns the bytes written.
uint32_t DecodeHexInPlace(void* text, uint16_t dataType, uint32_t length) {
  // Two characters make one byte, so the result fits in the text's own buffer; an odd last
  // character is dropped (129 characters ask for 64 bytes). The cap keeps the count within int.
  const int count = static_cast<int>(std::min<uint32_t>(length / 2, INT_MAX));
  if (dataType == dtString || dataType == dtMemo)
    return static_cast<uint32_t>(HexToBinA(static_cast<const char*>(text), text, count));
  return static_cast<uint32_t>(HexToBinW(static_cast<const char16_t*>(text), text, count));
}

}  // namespace

// ---------------------------------------------------------------------------
// The shared random source

TScRandom& EncryptionRandom() {
  // The lock ends on return while the caller goes on using the reference, so the source must not
  // be replaced and freed in the meantime.
  std::lock_guard<std::mutex> guard(g_randomLock);
  if (!g_random) g_random = CreateObject<TScRandomLFSR>();
  return *g_random;
}

// Ownership of the old source passes to the caller through the swap. Dropping the result, as
// CREncryptionFinalize does, destroys it.
TObjectPtr<TScRandom> ReplaceEncryptionRandom(TObjectPtr<TScRandom> random) {
  std::lock_guard<std::mutex> guard(g_randomLock);
  std::swap(g_random, random);
  return random;
}

void CREncryptionFinalize() { ReplaceEncryptionRandom(nullptr); }

// ---------------------------------------------------------------------------
// TCREncryptor: set-up

TCREncryptor::TCREncryptor() {
  // The array is indexed by the enumeration's ordinals, so a new algorithm needs a larger array,
  // an entry here and a new upper bound in Hash.
  hashes_[haSHA1] = CreateObject<THash_SHA1>();
  hashes_[haMD5] = CreateObject<THash_MD5>();
  hashes_[haSHA2_256] = CreateObject<THash_SHA2_256>();
  hashes_[haSHA2_512] = CreateObject<THash_SHA2_512>();
  // Creates the shared source now if there is none yet; the returned reference is not needed.
  EncryptionRandom();
}

// The password, the key material and the work buffer, which can hold decrypted blocks, are
// overwritten before their memory is released.
TCREncryptor::~TCREncryptor() {
  WipeBytes(password_.data(), password_.size());
  WipeBytes(keyMaterial_.data(), keyMaterial_.size());
  WipeBytes(workBuffer_.data(), workBuffer_.size());
}

THashAlgorithm& TCREncryptor::Hash(TCRHashAlgorithm algorithm) const {
  OSTRIX_ASSERT(algorithm <= haSHA2_512);
  return *hashes_[algorithm];
}

// Only the cipher is dropped. The key material does not depend on the algorithm, so CheckCipher
// can key the new cipher without deriving anything again.
void TCREncryptor::SetEncryptionAlgorithm(TCREncryptionAlgorithm value) {
  if (value == encryptionAlgorithm_) return;
  encryptionAlgorithm_ = value;
  cipher_.reset();
}

void TCREncryptor::SetPassword(std::string_view value) {
  // This also covers an empty value on a new encryptor: it equals the initial password, so nothing
  // is raised.
  if (value == password_) return;
  // The old text is erased before the new one is copied, so value must not be a view of part of
  // password_.
  WipeBytes(password_.data(), password_.size());
  password_.assign(value);
  DeriveKeyFromPassword();
  // The existing cipher still has the old key, and CheckCipher would leave an initialised one as
  // it is; dropping it forces a new key.
  cipher_.reset();
  CheckCipher();
}

// Concatenates four digests of the same bytes: SHA-1 at offset 0, MD5 at 20, SHA-256 at 36 and
// SHA-512 at 68, 132 bytes in all. Keys are cut from the front, so changing this order would make
// existing values undecryptable.
void TCREncryptor::DeriveKeyFromPassword() {
  if (password_.empty()) return;
  std::u16string text = Utf8ToWideString(password_);
  std::vector<uint8_t> bytes = Utf16LEBytes(text);
  WipeBytes(text.data(), text.size() * sizeof(char16_t));
  WipeBytes(keyMaterial_.data(), keyMaterial_.size());
  keyMaterial_.clear();
  for (TCRHashAlgorithm algorithm : {haSHA1, haMD5, haSHA2_256, haSHA2_512}) {
    THashAlgorithm& hash = Hash(algorithm);
    hash.Initialize();
    hash.HashCore(bytes.data(), 0, bytes.size());
    // The digest's start is kept as an offset because resize may move the buffer.
    const size_t at = keyMaterial_.size();
    keyMaterial_.resize(at + static_cast<size_t>(hash.HashSize()));
    hash.HashFinalTo(keyMaterial_.data() + at);
  }
  WipeBytes(bytes.data(), bytes.size());
}

// Runs at the start of every operation, which is how changes to the public settings take effect.
// It selects the digest, creates a missing cipher and keys it if needed.
void TCREncryptor::CheckCipher() {
  OSTRIX_ASSERT(DataHeader <= ehNone && InvalidHashAction <= ihIgnoreError);
  // Guarantees that the switch below finds a case, so cipher_ is set when SetMode is called.
  OSTRIX_ASSERT(encryptionAlgorithm_ <= eaRC4);
  selectedHash_ = &Hash(HashAlgorithm);
  if (!cipher_) {
    switch (encryptionAlgorithm_) {
      case eaTripleDES: cipher_ = CreateObject<TCipher_3DES>(); break;
      case eaBlowfish: cipher_ = CreateObject<TCipher_Blowfish>(); break;
      // The three AES variants share one cipher class; only the key length chosen below tells them
      // apart.
      case eaAES128:
      case eaAES192:
      case eaAES256: cipher_ = CreateObject<TCipher_Rijndael>(); break;
      case eaCast128: cipher_ = CreateObject<TCipher_Cast128>(); break;
      case eaRC4: cipher_ = CreateObject<TCipher_RC4>(); break;
    }
    cipher_->SetMode(cmCBC);
  }
  // RC4 is keyed before every operation: its key stream starts afresh for
  // every value and page.
  if (cipher_->Initialized && encryptionAlgorithm_ != eaRC4) return;
  // Raised after the cipher has been created but before it is keyed, so each later operation fails
  // here too until a password is set.
  if (password_.empty()) throw Exception("Key is invalid. Set Key or Password first");
  size_t keyLength = static_cast<size_t>(cipher_->KeyLength);
  if (encryptionAlgorithm_ == eaAES128)
    keyLength = 16;
  else if (encryptionAlgorithm_ == eaAES192)
    keyLength = 24;
  else if (encryptionAlgorithm_ == eaAES256)
    keyLength = 32;
  // No cipher gets more than 32 bytes. A 16-byte key lies wholly in the SHA-1 digest, a 24-byte
  // key adds 4 bytes of MD5 and a 32-byte key adds 12.
  keyLength = std::min<size_t>(keyLength, 32);
  OSTRIX_ASSERT(keyLength <= keyMaterial_.size());
  cipher_->SetKey(std::span<const uint8_t>(keyMaterial_.data(), keyLength));
}

// ---------------------------------------------------------------------------
// Passwords

std::vector<uint8_t> TCREncryptor::EncodePassword(std::span<const uint8_t> bytes) const {
  return ComplementBytes(bytes);
}

std::vector<uint8_t> TCREncryptor::DecodePassword(std::span<const uint8_t> bytes) const {
  return ComplementBytes(bytes);
}

// For the password "A" the bytes 41 00 are complemented to BE FF, and the result is "BEFF".
std::string TCREncryptor::GetEncryptedPassword() const {
  if (password_.empty()) return {};
  std::vector<uint8_t> bytes = Utf16LEBytes(Utf8ToWideString(password_));
  const std::vector<uint8_t> encoded = EncodePassword(bytes);
  WipeBytes(bytes.data(), bytes.size());
  std::string text(encoded.size() * 2, '\0');
  BinToHexA(encoded.data(), text.data(), static_cast<int>(encoded.size()));
  return text;
}

void TCREncryptor::SetEncryptedPassword(std::string_view text) {
  // Two hexadecimal digits per byte, two bytes per UTF-16 unit.
  const bool valid = text.size() % 4 == 0 && std::all_of(text.begin(), text.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
                     });
  // Checked before anything is decoded, so a bad text leaves the current password in place. Empty
  // text passes and stands for an empty password.
  if (!valid) throw Exception("Invalid EncryptedPassword value");
  std::vector<uint8_t> encoded(text.size() / 2);
  HexToBinA(text.data(), encoded.data(), static_cast<int>(encoded.size()));
  std::vector<uint8_t> bytes = DecodePassword(encoded);
  std::u16string wide(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  std::string password = WideStringToUtf8(wide);
  WipeBytes(bytes.data(), bytes.size());
  WipeBytes(wide.data(), wide.size() * sizeof(char16_t));
  // SetPassword raises for an empty password that replaces another one, so the local plain copy is
  // wiped on the failing path as well.
  try {
    SetPassword(password);
  } catch (...) {
    WipeBytes(password.data(), password.size());
    throw;
  }
  WipeBytes(password.data(), password.size());
}

// ---------------------------------------------------------------------------
// Encryption

void TCREncryptor::EncryptBytes(std::vector<uint8_t>& result, const void* data, uint32_t& size) {
  OSTRIX_ASSERT(data || size == 0);
  CheckCipher();
  const auto* plain = static_cast<const uint8_t*>(data);
  if (DataHeader == ehNone) {
    // Same length, zero IV: equal inputs give equal outputs.
    if (size == 0) {
      result.clear();
      return;
    }
    result.assign(plain, plain + size);
    cipher_->ClearIV();
    cipher_->Encrypt(result.data(), result.data(), size);
    return;
  }
  const uint64_t h = DataHeader == ehTagAndHash ? static_cast<uint64_t>(selectedHash_->HashSize()) : 0;
  const uint64_t b = static_cast<uint64_t>(cipher_->BlockSize);
  const uint64_t n = size;
  // The + 1 guarantees at least one byte of padding. With Blowfish (b = 8), SHA-1 (h = 20) and n =
  // 5, d is 8 * (33 / 8 + 1) = 40 and the padding 7; with n = 4 the sum is exactly 32, d is again
  // 40 and the padding a full 8.
  const uint64_t d = b * ((n + h + EncryptedDataPrefixSize) / b + 1);
  // The sums are made in 64 bits so that they can't wrap before this test; the final length has to
  // fit the 32-bit size.
  if (EncryptedDataHeaderSize + d > UINT32_MAX) RaiseInvalidSize();
  result.resize(static_cast<size_t>(EncryptedDataHeaderSize + d));
  uint8_t* envelope = result.data();
  // One draw gives the IV and then the padding (at most one block).
  const size_t padding = static_cast<size_t>(d - n - h - EncryptedDataPrefixSize);
  // Room for the 8 IV bytes and one block of the largest size, 32.
  uint8_t randomBytes[8 + 32];
  EncryptionRandom().Random(randomBytes, static_cast<int32_t>(8 + padding));
  std::memcpy(envelope, EncryptedDataTag.data(), EncryptedDataTag.size());
  std::memcpy(envelope + 16, randomBytes, 8);
  // The IV is read from its place in the envelope, offset 16, so encryption uses the very bytes a
  // reader will find there.
  cipher_->SetIV(envelope, 16, 8);
  uint8_t* region = envelope + EncryptedDataHeaderSize;
  WriteUInt32LE(region, EncryptedDataCheckWord);
  WriteUInt32LE(region + 4, size);
  if (n > 0) std::memcpy(region + EncryptedDataPrefixSize, plain, n);
  std::memcpy(region + EncryptedDataPrefixSize + n, randomBytes + 8, padding);
  WipeBytes(randomBytes, sizeof randomBytes);
  // The digest covers the plain value alone, without prefix or padding, and takes the last h bytes
  // of the region.
  if (h > 0) {
    selectedHash_->Initialize();
    selectedHash_->HashCore(plain, 0, n);
    selectedHash_->HashFinalTo(region + d - h);
  }
  // Leaves the digest out. In the example with n = 5 this encrypts 40 - 20 = 20 bytes: 8 of
  // prefix, 5 of value and 7 of padding, ending in a partial block of 4.
  cipher_->Encrypt(region, region, d - h);
  size = static_cast<uint32_t>(EncryptedDataHeaderSize + d);
}

// The type is examined only after encryption, so for an unsupported type value is unchanged but
// size may already hold the envelope's length.
void TCREncryptor::EncryptValue(Variant& value, const void* data, uint16_t dataType, uint32_t& size) {
  std::vector<uint8_t> envelope;
  EncryptBytes(envelope, data, size);
  const size_t n = envelope.size();
  // The stored form must stay addressable by the 32-bit sizes of a record.
  const uint64_t largest = dataType == dtWideMemo ? 4 * uint64_t{n} : 2 * uint64_t{n};
  switch (dataType) {
    case dtString:
    case dtWideString:
    case dtBytes:
    case dtMemo:
    case dtWideMemo:
      // The limit of two units per byte also applies to dtBytes, although it stores the envelope
      // without expansion.
      if (largest > INT32_MAX) RaiseInvalidSize();
      break;
    default:
      RaiseCannotEncrypt(dataType);
  }
  const int count = static_cast<int>(n);
  switch (dataType) {
    case dtString: {
      std::string text(2 * n, '\0');
      BinToHexA(envelope.data(), text.data(), count);
      value = Variant(std::move(text));
      size = static_cast<uint32_t>(2 * n);
      break;
    }
    case dtWideString: {
      std::u16string text(2 * n, u'\0');
      BinToHexW(envelope.data(), text.data(), count);
      value = Variant(std::move(text));
      size = static_cast<uint32_t>(2 * n);
      break;
    }
    case dtBytes:
      value = ByteArrayVariant(envelope.data(), static_cast<uint32_t>(n));
      size = static_cast<uint32_t>(n);
      break;
    case dtMemo: {
      std::string text(2 * n, '\0');
      BinToHexA(envelope.data(), text.data(), count);
      value = ByteArrayVariant(text.data(), static_cast<uint32_t>(text.size()));
      size = static_cast<uint32_t>(2 * n);
      break;
    }
    // Each hexadecimal digit becomes a UTF-16 unit with a zero high byte, so an envelope of 64
    // bytes is stored as 128 digits in 256 bytes.
    default: {  // dtWideMemo: UTF-16LE characters
      std::string text(2 * n, '\0');
      BinToHexA(envelope.data(), text.data(), count);
      std::vector<uint8_t> bytes(4 * n, 0);
      for (size_t i = 0; i < text.size(); ++i) bytes[2 * i] = static_cast<uint8_t>(text[i]);
      value = ByteArrayVariant(bytes.data(), static_cast<uint32_t>(bytes.size()));
      size = static_cast<uint32_t>(4 * n);
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Decryption

void TCREncryptor::DecryptValue(void* data, uint16_t dataType, uint32_t& size, uint8_t& status) {
  OSTRIX_ASSERT(data != nullptr);
  // Comes before the tag test, so even a value that turns out not to be encrypted needs a password
  // to be set.
  CheckCipher();
  if (DataHeader == ehNone) {
    // Without a header there is no tag to test, so every value is taken as encrypted.
    status = dsDecrypted;
    DecryptWithoutHeader(data, dataType, size);
    return;
  }
  // Set in advance for the early returns below. They leave the bytes alone, but for strings and
  // blobs size has by then been replaced by the measured length.
  status = dsNotEncrypted;
  TBlob* blob = nullptr;
  switch (dataType) {
    case dtString:
      size = static_cast<uint32_t>(std::strlen(static_cast<const char*>(data)));
      [[fallthrough]];
    case dtMemo:
      if (!HexStartsWithTag(static_cast<const char*>(data), size, workBuffer_.data())) return;
      size = DecodeHexInPlace(data, dataType, size);
      break;
    case dtWideString:
      size = static_cast<uint32_t>(StrLenW(static_cast<const char16_t*>(data)));
      [[fallthrough]];
    case dtWideMemo:
      // size counts UTF-16 units here, half the byte count that EncryptValue reports for
      // dtWideMemo.
      if (!HexStartsWithTag(static_cast<const char16_t*>(data), size, workBuffer_.data())) return;
      size = DecodeHexInPlace(data, dataType, size);
      break;
    case dtBytes:
      if (size < EncryptedDataTag.size() || std::memcmp(data, EncryptedDataTag.data(), EncryptedDataTag.size()) != 0)
        return;
      break;
    case dtBlob:
      blob = static_cast<TBlob*>(data);
      size = CollectBlobRuns(blob);
      break;
    default:
      RaiseCannotEncrypt(dataType);
  }
  if (blob) {
    if (size < EncryptedDataTag.size()) return;
    // The tag may be spread over several pieces, so it is gathered into the work buffer before it
    // is compared.
    ReadRuns(0, workBuffer_.data(), EncryptedDataTag.size());
    if (std::memcmp(workBuffer_.data(), EncryptedDataTag.data(), EncryptedDataTag.size()) != 0) return;
  } else {
    // A plain buffer becomes a single run, which lets DecryptEnvelope treat it like a blob. For
    // text, size is already the decoded byte count.
    runs_.assign(1, TByteRun{static_cast<uint8_t*>(data), size});
  }
  size = DecryptEnvelope(size, dataType == dtBytes, status);
  if (blob) {
    // The blob keeps exactly the plain bytes; pieces after them are left
    // with nothing used.
    uint32_t remaining = size;
    for (TPieceHeader* piece = blob->FirstPiece(); piece; piece = piece->Next) {
      // With pieces of 40 and 60 bytes and a plain length of 50, they end up with 40 and 10 used;
      // a skipped value has length 0 and empties them all.
      piece->Used = std::min(piece->Used, remaining);
      remaining -= piece->Used;
    }
  }
}

uint32_t TCREncryptor::DecryptEnvelope(uint32_t size, bool trimZeros, uint8_t& status) {
  const uint32_t h = DataHeader == ehTagAndHash ? static_cast<uint32_t>(selectedHash_->HashSize()) : 0;
  const uint32_t b = static_cast<uint32_t>(cipher_->BlockSize);
  // The smallest size accepted is 32 bytes under ehTag and 52 with a SHA-1 digest. This also keeps
  // the subtraction below from wrapping.
  if (size < h + EncryptedDataHeaderSize + EncryptedDataPrefixSize) RaiseInvalidSize();
  size -= EncryptedDataHeaderSize;
  ReadRuns(16, workBuffer_.data(), 8);
  cipher_->SetIV(workBuffer_.data(), 0, 8);
  if (trimZeros) {
    // A fixed-length binary column pads the envelope with zeros: drop them
    // and round up to the block size again, never past the bytes given.
    const uint8_t* region = runs_[0].Data + EncryptedDataHeaderSize;
    const uint32_t available = size;
    while (size > b && region[size - 1] == 0) --size;
    // Rounding up restores zeros that belonged to the envelope. With b = 8 and a region of 40
    // whose last two bytes are zero, trimming stops at 38 and this gives 40 again. If the last
    // non-zero byte is the 75th of 76 available, 80 would be needed and the value is rejected.
    size = (size + b - 1) / b * b;
    if (size > available) RaiseInvalidSize();
  }
  if (size % b != 0 || size < h + EncryptedDataPrefixSize) RaiseInvalidSize();
  if (h > 0) selectedHash_->Initialize();
  // The digest at the end was never encrypted, so it must stay out of the decryption.
  const uint32_t regionSize = size - h;
  DecryptRuns(EncryptedDataHeaderSize, regionSize);
  ReadRuns(EncryptedDataHeaderSize + 4, workBuffer_.data(), 4);
  const uint32_t length = ReadUInt32LE(workBuffer_.data());
  // The length comes from the data itself. This bound keeps the hashing and moving below inside
  // the region; regionSize is at least 8 here, so the subtraction can't wrap.
  if (length > regionSize - EncryptedDataPrefixSize) throw EInvalidEncData("Encrypted data is corrupt");
  const uint32_t plainStart = EncryptedDataHeaderSize + EncryptedDataPrefixSize;
  status = dsDecrypted;
  uint32_t result = length;
  if (h > 0) {
    // Must run before MoveRunsToStart, which shifts the plain bytes away from plainStart.
    HashRuns(*selectedHash_, plainStart, length);
    uint8_t* computed = workBuffer_.data();
    selectedHash_->HashFinalTo(computed);
    // 64 bytes hold the largest digest, SHA-512, as does the work buffer used for the computed
    // one.
    uint8_t stored[64];
    ReadRuns(EncryptedDataHeaderSize + regionSize, stored, h);
    if (CryptoMemCompare(computed, stored, h) != 0) {
      switch (InvalidHashAction) {
        case ihFail: throw EInvalidHash("Encrypted data is corrupt - Invalid hash");
        case ihSkipData:
          result = 0;
          status = dsSkipped;
          break;
        // Keeps the decrypted length and the status dsDecrypted despite the mismatch.
        case ihIgnoreError: break;
      }
    }
  }
  MoveRunsToStart(plainStart, length);
  return result;
}

void TCREncryptor::DecryptWithoutHeader(void* data, uint16_t dataType, uint32_t& size) {
  // Matches the ClearIV in EncryptBytes; an IV left from an earlier operation would give wrong
  // plain bytes.
  cipher_->ClearIV();
  switch (dataType) {
    case dtString:
      size = DecodeHexInPlace(data, dataType, static_cast<uint32_t>(std::strlen(static_cast<const char*>(data))));
      break;
    case dtWideString:
      size = DecodeHexInPlace(data, dataType, static_cast<uint32_t>(StrLenW(static_cast<const char16_t*>(data))));
      break;
    case dtMemo:
    case dtWideMemo: size = DecodeHexInPlace(data, dataType, size); break;
    case dtBytes: break;
    case dtBlob:
      // A blob holds raw cipher text rather than hexadecimal digits, and its length does not
      // change, so the pieces keep their used counts.
      size = CollectBlobRuns(static_cast<TBlob*>(data));
      DecryptRuns(0, size);
      return;
    default: RaiseCannotEncrypt(dataType);
  }
  cipher_->Decrypt(data, data, size);
}

// ---------------------------------------------------------------------------
// Runs: a value as contiguous parts

uint32_t TCREncryptor::CollectBlobRuns(TBlob* blob) {
  // The runs point straight into the blob's pieces, so they are valid only while those pieces stay
  // in place; each blob operation collects them anew.
  runs_.clear();
  uint64_t total = 0;
  for (TPieceHeader* piece = blob->FirstPiece(); piece; piece = piece->Next) {
    // Empty pieces are left out, so every run collected here has at least one byte.
    if (piece->Used == 0) continue;
    runs_.push_back(TByteRun{TCRBlobData::PieceData(piece), piece->Used});
    total += piece->Used;
  }
  OSTRIX_ASSERT(total <= UINT32_MAX);
  return static_cast<uint32_t>(total);
}

// The callers check every offset and count against the value's size first.
TCREncryptor::TRunPosition TCREncryptor::Locate(size_t offset) const {
  // With runs of 10 and 20 bytes, offset 12 gives run 1, offset 2, and offset 10 gives the start
  // of run 1. Offset 30 gives run 2, past the end, which is acceptable only if no bytes are then
  // requested.
  TRunPosition at;
  while (at.Run < runs_.size() && offset >= runs_[at.Run].Size) {
    offset -= runs_[at.Run].Size;
    ++at.Run;
  }
  at.Offset = offset;
  return at;
}

void TCREncryptor::ReadRuns(size_t offset, void* dest, size_t count) const {
  TRunPosition at = Locate(offset);
  auto* out = static_cast<uint8_t*>(dest);
  while (count > 0) {
    OSTRIX_ASSERT(at.Run < runs_.size());
    const size_t n = std::min(count, runs_[at.Run].Size - at.Offset);
    std::memcpy(out, runs_[at.Run].Data + at.Offset, n);
    out += n;
    count -= n;
    ++at.Run;
    at.Offset = 0;
  }
}

// Decrypts in place as one continuous stream. Each call to the cipher gets whole blocks except
// possibly the last, because only the end of the region may be a partial block.
void TCREncryptor::DecryptRuns(size_t offset, size_t count) {
  TRunPosition at = Locate(offset);
  const size_t b = static_cast<size_t>(cipher_->BlockSize);
  while (count > 0) {
    OSTRIX_ASSERT(at.Run < runs_.size());
    const TByteRun& run = runs_[at.Run];
    uint8_t* p = run.Data + at.Offset;
    const size_t available = run.Size - at.Offset;
    if (available >= count) {
      cipher_->Decrypt(p, p, count);
      return;
    }
    // With b = 8 and 13 bytes left in the piece, 8 are decrypted here; the other 5 are joined with
    // 3 from the next piece on the following pass.
    const size_t whole = available / b * b;
    if (whole > 0) {
      cipher_->Decrypt(p, p, whole);
      at.Offset += whole;
      count -= whole;
      continue;
    }
    // A block that straddles pieces is gathered, decrypted and put back.
    const size_t take = std::min(b, count);
    // Remembers where the block began, so that the second loop can write it back over the same
    // bytes. If the previous pass used up the piece exactly, both loops first copy nothing and
    // then step to the next run.
    const TRunPosition start = at;
    for (size_t got = 0; got < take;) {
      OSTRIX_ASSERT(at.Run < runs_.size());
      const size_t n = std::min(take - got, runs_[at.Run].Size - at.Offset);
      std::memcpy(workBuffer_.data() + got, runs_[at.Run].Data + at.Offset, n);
      got += n;
      at.Offset += n;
      if (at.Offset == runs_[at.Run].Size) {
        ++at.Run;
        at.Offset = 0;
      }
    }
    cipher_->Decrypt(workBuffer_.data(), workBuffer_.data(), take);
    TRunPosition put = start;
    for (size_t done = 0; done < take;) {
      const size_t n = std::min(take - done, runs_[put.Run].Size - put.Offset);
      std::memcpy(runs_[put.Run].Data + put.Offset, workBuffer_.data() + done, n);
      done += n;
      ++put.Run;
      put.Offset = 0;
    }
    count -= take;
  }
}

void TCREncryptor::HashRuns(THashAlgorithm& hash, size_t offset, size_t count) const {
  TRunPosition at = Locate(offset);
  while (count > 0) {
    OSTRIX_ASSERT(at.Run < runs_.size());
    const size_t n = std::min(count, runs_[at.Run].Size - at.Offset);
    hash.HashCore(runs_[at.Run].Data, at.Offset, n);
    count -= n;
    ++at.Run;
    at.Offset = 0;
  }
}

// The destination stays behind the source by the same distance, and copying runs forward, so no
// byte is overwritten before it has been moved. Each step is limited by what remains in both runs.
void TCREncryptor::MoveRunsToStart(size_t from, size_t count) {
  TRunPosition source = Locate(from);
  TRunPosition dest;
  while (count > 0) {
    OSTRIX_ASSERT(source.Run < runs_.size() && dest.Run < runs_.size());
    const size_t n = std::min({count, runs_[source.Run].Size - source.Offset, runs_[dest.Run].Size - dest.Offset});
    // memmove is needed because source and destination overlap within a run when the value is
    // longer than the distance moved.
    std::memmove(runs_[dest.Run].Data + dest.Offset, runs_[source.Run].Data + source.Offset, n);
    count -= n;
    source.Offset += n;
    dest.Offset += n;
    if (source.Offset == runs_[source.Run].Size) {
      ++source.Run;
      source.Offset = 0;
    }
    if (dest.Offset == runs_[dest.Run].Size) {
      ++dest.Run;
      dest.Offset = 0;
    }
  }
}

// ---------------------------------------------------------------------------
// TCREncryptorUtils

TEncryptBytesFunc TCREncryptorUtils::GetEncryptBytesFunc(TCREncryptor* encryptor) {
  // The closure holds a bare pointer and owns nothing, so the encryptor must outlive it. Settings
  // changed later apply to later calls, and the limit of one thread at a time still holds; the
  // same goes for the two functions below.
  return [encryptor](std::vector<uint8_t>& result, const void* data, uint32_t& size) {
    encryptor->EncryptBytes(result, data, size);
  };
}

TEncryptValueFunc TCREncryptorUtils::GetEncryptValueFunc(TCREncryptor* encryptor) {
  return [encryptor](Variant& value, const void* data, uint16_t dataType, uint32_t& size) {
    encryptor->EncryptValue(value, data, dataType, size);
  };
}

TDecryptValueFunc TCREncryptorUtils::GetDecryptValueFunc(TCREncryptor* encryptor) {
  return [encryptor](void* data, uint16_t dataType, uint32_t& size, uint8_t& status) {
    encryptor->DecryptValue(data, dataType, size, status);
  };
}

}  // namespace ostrix
