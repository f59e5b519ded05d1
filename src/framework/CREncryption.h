// Field value encryption with a password. A plain value becomes a
// self-describing envelope:
//
//   offset  size  content                                         encrypted
//        0    16  EncryptedDataTag                                no
//       16     8  random IV                                       no
//       24     4  EncryptedDataCheckWord, little-endian           yes
//       28     4  n, the plain length, little-endian              yes
//       32     n  the plain value                                 yes
//   32 + n     p  random padding, 1 <= p <= B                     yes
//   24+D-H     H  digest of the plain value (ehTagAndHash only)   no
//
// B is the cipher's block size (8; 16 for AES; 32 for RC4), H the digest size
// (0 for ehTag), D = B * ((n + H + 8) div B + 1). The encrypted region is one
// CBC stream, its partial last block covered by the CBC tail rule. Text types
// store the envelope as upper-case hexadecimal text. ehNone writes no
// envelope: the bytes are encrypted in place with a zero IV.
//
// Stored values depend on every detail of this format, so it stays as it is:
// keys are unsalted digests of the password, ehTagAndHash keeps the plain
// value's unkeyed digest in clear, ehNone's zero IV makes equal values look
// equal, IVs are 8 bytes, and RC4 restarts its key stream for every value.
// This is obfuscation against casual reading, not protection against an
// attacker (see the README).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/CRHash.h"
#include "framework/CRRNG.h"
#include "framework/CRSymmetricAlgorithm.h"
#include "platform/ClassDesc.h"
#include "platform/Exceptions.h"
#include "platform/Variant.h"

namespace ostrix {

class TBlob;

enum TCREncryptionAlgorithm : uint8_t {
  eaTripleDES = 0,
  eaBlowfish = 1,
  eaAES128 = 2,
  eaAES192 = 3,
  eaAES256 = 4,
  eaCast128 = 5,
  eaRC4 = 6
};
enum TCRHashAlgorithm : uint8_t { haSHA1 = 0, haMD5 = 1, haSHA2_256 = 2, haSHA2_512 = 3 };
enum TCREncDataHeader : uint8_t { ehTagAndHash = 0, ehTag = 1, ehNone = 2 };
enum TCRInvalidHashAction : uint8_t { ihFail = 0, ihSkipData = 1, ihIgnoreError = 2 };

// Status of DecryptValue.
enum TCRDecryptStatus : uint8_t {
  dsDecrypted = 0,     // the value was decrypted
  dsNotEncrypted = 1,  // no tag: the value is left as it was
  dsSkipped = 2        // digest mismatch under ihSkipData: size 0
};

// The first 16 bytes of every envelope. Fixed forever: existing values are
// recognised by it.
constexpr std::array<uint8_t, 16> EncryptedDataTag{0x9B, 0x4E, 0x2C, 0xD1, 0x67, 0x0A, 0xF3, 0x58,
                                                   0xB6, 0x1D, 0x84, 0xE0, 0x3F, 0x72, 0xC5, 0x29};
// The first encrypted word of every envelope. Fixed forever; decryption does
// not examine it.
constexpr uint32_t EncryptedDataCheckWord = 0x5A3C96E1u;
// Bytes before the encrypted region (tag and IV), and the encrypted check
// word and length that precede the plain value.
constexpr uint32_t EncryptedDataHeaderSize = 24;
constexpr uint32_t EncryptedDataPrefixSize = 8;

// The envelope's length is not consistent (raised as "Encrypted data is corrupt").
class EInvalidEncData : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EInvalidEncData"; }
};

// The digest stored in an envelope does not match the decrypted value.
class EInvalidHash : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EInvalidHash"; }
};

// The encryptor's routines as the record set, the commands and the page codec
// hold them (see TCREncryptorUtils).
using TEncryptBytesFunc = std::function<void(std::vector<uint8_t>& result, const void* data, uint32_t& size)>;
using TEncryptValueFunc =
    std::function<void(Variant& value, const void* data, uint16_t dataType, uint32_t& size)>;
using TDecryptValueFunc = std::function<void(void* data, uint16_t dataType, uint32_t& size, uint8_t& status)>;

class TCREncryptor;
class TCREncryptorClass : public TClassOf<TCREncryptor> {
public:
  using TClassOf::TClassOf;
};

// Encrypts and decrypts single values (and, without envelope, pages) with a
// password. Has no lock: one encryptor serves one thread at a time (each
// record set and page codec owns its own); the random source is shared.
class TCREncryptor : public TObject {
public:
  OSTRIX_CLASS(TCREncryptor, TObject, TClassImpl<TCREncryptor, TCREncryptorClass>)

  TCREncryptor();
  ~TCREncryptor() override;

  // Take effect with the next operation.
  TCREncDataHeader DataHeader = ehTagAndHash;
  TCRHashAlgorithm HashAlgorithm = haSHA1;
  TCRInvalidHashAction InvalidHashAction = ihFail;

  TCREncryptionAlgorithm GetEncryptionAlgorithm() const { return encryptionAlgorithm_; }
  // A different algorithm drops the cipher; the next operation makes it anew.
  void SetEncryptionAlgorithm(TCREncryptionAlgorithm value);
  const std::string& GetPassword() const { return password_; }
  // A different password derives the key material and keys a new cipher at
  // once; an empty one raises "Key is invalid. Set Key or Password first"
  // (and stays set). The same password again does nothing.
  void SetPassword(std::string_view value);

  // The "EncryptedPassword" form of the password: its UTF-16LE bytes through
  // EncodePassword, as upper-case hexadecimal text (4 digits per UTF-16
  // unit); empty for an empty password. Obfuscation only: anyone can reverse
  // it.
  std::string GetEncryptedPassword() const;
  // Reverses GetEncryptedPassword and sets the result through SetPassword.
  // Raises on text that is not pairs of hexadecimal digits.
  void SetEncryptedPassword(std::string_view text);
  // Both complement every byte.
  virtual std::vector<uint8_t> EncodePassword(std::span<const uint8_t> bytes) const;
  virtual std::vector<uint8_t> DecodePassword(std::span<const uint8_t> bytes) const;

  // Encrypts size bytes at data (absent only when size is 0). result gets the
  // envelope (ehTagAndHash, ehTag) or the same-length cipher text (ehNone),
  // size its length.
  void EncryptBytes(std::vector<uint8_t>& result, const void* data, uint32_t& size);
  // EncryptBytes, then the stored form for the data type: hexadecimal text as
  // an 8-bit string (dtString) or a UTF-16 string (dtWideString), the
  // envelope as a byte array (dtBytes), or the hexadecimal characters as a
  // byte array (dtMemo 8-bit, dtWideMemo UTF-16). size gets the stored size:
  // characters for the strings, bytes for the arrays. Other types raise
  // "Data type can't be encrypted: %s" (after the encryption).
  void EncryptValue(Variant& value, const void* data, uint16_t dataType, uint32_t& size);
  // Decrypts in place. data is: dtString / dtWideString a zero-terminated
  // text (its length replaces size); dtBytes, dtMemo a buffer of size bytes;
  // dtWideMemo a buffer of size UTF-16 units; dtBlob a TBlob (its size
  // replaces size). On return the plain bytes start at data (or fill the
  // blob) and size is their length; no terminator is written. A value
  // without the tag is left untouched (dsNotEncrypted). After an exception
  // the buffer may be partly rewritten; the encryptor stays usable.
  void DecryptValue(void* data, uint16_t dataType, uint32_t& size, uint8_t& status);

  // The cipher of the current algorithm (nullptr until an operation or a
  // password creates it).
  TSymmetricAlgorithm* GetCipher() const { return cipher_.get(); }

private:
  // A contiguous part of a value being decrypted (a blob has one per piece).
  struct TByteRun {
    uint8_t* Data;
    size_t Size;
  };
  struct TRunPosition {
    size_t Run = 0;
    size_t Offset = 0;
  };

  void DeriveKeyFromPassword();
  void CheckCipher();
  THashAlgorithm& Hash(TCRHashAlgorithm algorithm) const;
  // The envelope in runs_ (size bytes): decrypts it, checks the digest and
  // moves the plain bytes to the start. Returns the plain length.
  uint32_t DecryptEnvelope(uint32_t size, bool trimZeros, uint8_t& status);
  void DecryptWithoutHeader(void* data, uint16_t dataType, uint32_t& size);
  // runs_ becomes the pieces of the blob; returns its size.
  uint32_t CollectBlobRuns(TBlob* blob);
  TRunPosition Locate(size_t offset) const;
  void ReadRuns(size_t offset, void* dest, size_t count) const;
  void DecryptRuns(size_t offset, size_t count);
  void HashRuns(THashAlgorithm& hash, size_t offset, size_t count) const;
  // Moves count bytes from offset from to offset 0.
  void MoveRunsToStart(size_t from, size_t count);

  TCREncryptionAlgorithm encryptionAlgorithm_ = eaBlowfish;
  TObjectPtr<TSymmetricAlgorithm> cipher_;
  std::array<TObjectPtr<THashAlgorithm>, 4> hashes_;
  THashAlgorithm* selectedHash_ = nullptr;
  std::string password_;
  // SHA-1, MD5, SHA-256 and SHA-512 of the password's UTF-16LE bytes.
  std::vector<uint8_t> keyMaterial_;
  // The first block, blocks that straddle blob pieces, the tag being checked.
  std::array<uint8_t, 64> workBuffer_{};
  std::vector<TByteRun> runs_;
};

// The encryptor's operations as bound routines.
class TCREncryptorUtils {
public:
  static TEncryptBytesFunc GetEncryptBytesFunc(TCREncryptor* encryptor);
  static TEncryptValueFunc GetEncryptValueFunc(TCREncryptor* encryptor);
  static TDecryptValueFunc GetDecryptValueFunc(TCREncryptor* encryptor);
};

// The random source every encryptor draws IVs and padding from; created on
// first use, freed by CREncryptionFinalize.
TScRandom& EncryptionRandom();
// Installs another shared random source and returns the previous one (tests
// give a deterministic one; nullptr lets the next use create a fresh one).
// Not to be called while encryptors run.
TObjectPtr<TScRandom> ReplaceEncryptionRandom(TObjectPtr<TScRandom> random);
// Unit finalisation: frees the shared random source.
void CREncryptionFinalize();

}  // namespace ostrix
