/*
 * Checks the encryptor's output, its stored forms, its errors and its key handling, largely
 * against a second construction of the same bytes from libcrypto primitives. Envelope encrypts
 * with the counting random source reset, OracleEnvelope rebuilds the result from the layout, and a
 * table of committed strings holds the format fixed. RoundTrip carries values through each stored
 * form, and the later tests damage envelopes and compare the messages raised. DecryptValue works
 * in place and uses size for both input and output, so the tests decrypt copies and set size again
 * before a call. The thread tests are outside the fixture and run with the system random source.
 */
#include "framework/CREncryption.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CryptoTestSupport.h"
#include "base/CRFunctions.h"
#include "base/MemData.h"

namespace ostrix {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::MessageOf;
using testing::OracleCipher;
using testing::OracleDigest;
using testing::TCountingRandom;
using testing::ToHex;

// The non-ASCII letters matter, because the key is made from UTF-16LE bytes: 11 units, so 22
// bytes, while the UTF-8 text has 15.
const char* const Password = "Secret \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87";  // "Secret ключ"

const TCREncryptionAlgorithm AllAlgorithms[] = {eaTripleDES, eaBlowfish, eaAES128, eaAES192,
                                                eaAES256,    eaCast128,  eaRC4};
const TCRHashAlgorithm AllHashes[] = {haSHA1, haMD5, haSHA2_256, haSHA2_512};

// RC4 is a stream cipher without a block of its own; the format treats it as having blocks of 32
// bytes.
size_t BlockOf(TCREncryptionAlgorithm a) {
  return a == eaRC4 ? 32 : (a == eaAES128 || a == eaAES192 || a == eaAES256) ? 16 : 8;
}
size_t DigestOf(TCRHashAlgorithm h) { return h == haSHA1 ? 20 : h == haMD5 ? 16 : h == haSHA2_256 ? 32 : 64; }

// Repeatable test data: with salt 0 the bytes begin 1, 32, 63. As 31 is odd, 256 bytes pass before
// the pattern repeats, so swapped or shifted blocks show up.
std::vector<uint8_t> Plain(size_t n, uint8_t salt = 0) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + salt + 1);
  return bytes;
}

using BlobRef = TSharedObjectRef<TBlob>;

// A blob whose contents are split into pieces of the given sizes (repeated).
BlobRef BlobOfPieces(const std::vector<uint8_t>& bytes, const std::vector<size_t>& sizes) {
  // The sizes are used in turn until the bytes run out: 10 bytes with sizes {5, 3} give pieces of
  // 5, 3 and 2. The list must not be empty and needs a size above zero, or the loop would not end.
  BlobRef blob(NewSharedObject<TCompressedBlob>(false));
  size_t at = 0;
  for (size_t i = 0; at < bytes.size(); ++i) {
    const size_t n = std::min(sizes[i % sizes.size()], bytes.size() - at);
    // Three bytes more than needed, so a piece's capacity differs from its Used count and code
    // that went by the capacity would pick up wrong bytes.
    TPieceHeader* piece = TBlob::AllocPiece(static_cast<int32_t>(n + 3));
    std::memcpy(TCRBlobData::PieceData(piece), bytes.data() + at, n);
    piece->Used = static_cast<uint32_t>(n);
    blob->AppendPiece(piece);
    at += n;
  }
  return blob;
}

// Every test runs with a counting random source: envelopes are
// reproducible. The system source comes back afterwards.
class CREncryption : public ::testing::Test {
protected:
  void SetUp() override {
    auto random = CreateObject<TCountingRandom>();
    // A plain pointer kept before ownership moves to the encryption code. It lets tests reset the
    // counter and is valid only while this source is installed.
    random_ = random.get();
    previous_ = ReplaceEncryptionRandom(std::move(random));
  }
  // The counting source is given back here and discarded, so random_ must not be used afterwards.
  void TearDown() override { ReplaceEncryptionRandom(std::move(previous_)); }

  // The password comes last because setting it keys a cipher at once, and a later change of
  // algorithm would drop that cipher again.
  TObjectPtr<TCREncryptor> NewEncryptor(TCREncryptionAlgorithm algorithm = eaBlowfish,
                                        TCRHashAlgorithm hash = haSHA1, TCREncDataHeader header = ehTagAndHash) {
    auto encryptor = CreateObject<TCREncryptor>();
    encryptor->SetEncryptionAlgorithm(algorithm);
    encryptor->HashAlgorithm = hash;
    encryptor->DataHeader = header;
    encryptor->SetPassword(Password);
    return encryptor;
  }

  // With the counter at 0 the IV is the bytes 0 to 7 and the padding goes on from 8, so equal
  // input gives equal output. Size goes in as the plain length and comes back as the length of the
  // result.
  std::vector<uint8_t> Envelope(TCREncryptor& encryptor, const std::vector<uint8_t>& plain) {
    random_->Next = 0;
    std::vector<uint8_t> result;
    uint32_t size = static_cast<uint32_t>(plain.size());
    encryptor.EncryptBytes(result, plain.data(), size);
    EXPECT_EQ(size, result.size());
    return result;
  }

  TCountingRandom* random_ = nullptr;
  TObjectPtr<TScRandom> previous_;
};

// ---------------------------------------------------------------------------
// Sizes and layout

TEST_F(CREncryption, EnvelopeSizes) {
  auto encryptor = NewEncryptor();
  // 5 + 20 (SHA-1) + 8 (check word and length) = 33, which goes up to 40 in blocks of 8; tag and
  // IV add 24, which makes 64.
  EXPECT_EQ(Envelope(*encryptor, Bytes("hello")).size(), 64u) << "5 bytes: D = 40";
  EXPECT_EQ(Envelope(*encryptor, {}).size(), 56u);
  Variant value;
  uint32_t size = 5;
  encryptor->EncryptValue(value, "hello", dtString, size);
  // Text forms hold two hexadecimal digits for each of the 64 bytes.
  EXPECT_EQ(size, 128u);
  EXPECT_EQ(value.StringValue().size(), 128u);
  encryptor->DataHeader = ehTag;
  // Without a digest only the 8 bytes of check word and length remain. They fill a block exactly,
  // so a whole block of padding follows: 16 + 24 = 40.
  EXPECT_EQ(Envelope(*encryptor, {}).size(), 40u);
  // 64 + 8 = 72 goes up to 96 in blocks of 32, and 96 + 24 = 120.
  EXPECT_EQ(Envelope(*NewEncryptor(eaRC4, haSHA2_512), {}).size(), 120u);
  // AES with SHA-1 and at most 3 bytes: a 12-byte encrypted region.
  EXPECT_EQ(Envelope(*NewEncryptor(eaAES128), Bytes("abc")).size(), 56u);

  for (TCREncryptionAlgorithm a : AllAlgorithms)
    for (TCRHashAlgorithm h : AllHashes)
      for (TCREncDataHeader header : {ehTagAndHash, ehTag})
        for (size_t n = 0; n < 70; n += 3) {
          auto e = NewEncryptor(a, h, header);
          const size_t b = BlockOf(a), hs = header == ehTag ? 0 : DigestOf(h);
          // The digest counts towards the rounded size although it is stored unencrypted behind
          // the region. The encrypted part, d - hs, therefore need not be a multiple of the block,
          // and a partial last block can occur.
          const size_t d = b * ((n + hs + 8) / b + 1);
          const std::vector<uint8_t> envelope = Envelope(*e, Plain(n));
          ASSERT_EQ(envelope.size(), 24 + d) << a << " " << h << " " << n;
          // Adding one block after the division guarantees at least one byte of padding, and a
          // full block when the rest already fits exactly.
          const size_t padding = d - n - hs - 8;
          EXPECT_GE(padding, 1u);
          EXPECT_LE(padding, b);
        }
}

// The key: the first bytes of SHA-1, MD5, SHA-256 and SHA-512 of the
// password's UTF-16LE bytes, one after the other.
std::vector<uint8_t> OracleKey(TCREncryptionAlgorithm a) {
  // Builds the expected key without the encryptor, so that a mistake in its derivation can't
  // cancel itself out in a round trip.
  const std::u16string wide = Utf8ToWideString(Password);
  std::vector<uint8_t> bytes;
  for (char16_t c : wide) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  std::vector<uint8_t> material;
  for (const char* name : {"SHA1", "MD5", "SHA256", "SHA512"}) {
    const std::vector<uint8_t> d = OracleDigest(name, bytes);
    material.insert(material.end(), d.begin(), d.end());
  }
  // The four digests give 132 bytes, of which at most 32 are used: a 16-byte key lies within
  // SHA-1, a 24-byte key adds 4 bytes of MD5 and a 32-byte key adds 12.
  const size_t length = a == eaTripleDES ? 24 : a == eaAES128 ? 16 : a == eaAES192 ? 24 : a == eaCast128 ? 16 : 32;
  return std::vector<uint8_t>(material.begin(), material.begin() + static_cast<long>(length));
}

// ECB, because the chaining is done by hand in OracleCbc and only the bare block function is
// wanted from the library.
const char* EcbName(TCREncryptionAlgorithm a) {
  switch (a) {
    case eaTripleDES: return "DES-EDE3-ECB";
    case eaBlowfish: return "BF-ECB";
    case eaAES128: return "AES-128-ECB";
    case eaAES192: return "AES-192-ECB";
    case eaAES256: return "AES-256-ECB";
    case eaCast128: return "CAST5-ECB";
    default: return "RC4";
  }
}

// CBC built from libcrypto's block function (RC4: 32 key-stream bytes per
// block), with the partial last block XORed with the encipherment of the
// chaining value.
std::vector<uint8_t> OracleCbc(TCREncryptionAlgorithm a, const std::vector<uint8_t>& key, std::vector<uint8_t> iv,
                               std::vector<uint8_t> data) {
  const size_t b = BlockOf(a);
  // The envelope stores 8 bytes of IV; zeros fill it up to 16 for AES and 32 for RC4. An empty
  // vector becomes the all-zero IV that values without a header use.
  iv.resize(b, 0);
  // Enciphering zeros yields the bare RC4 key stream. The 64 extra bytes are there because a
  // partial last block still takes 32 stream bytes: 40 bytes of data use 64.
  const std::vector<uint8_t> stream =
      a == eaRC4 ? OracleCipher("RC4", key, {}, std::vector<uint8_t>(data.size() + 64, 0), true)
                 : std::vector<uint8_t>();
  size_t streamAt = 0;
  // Each RC4 call moves on in the key stream, so this must be called exactly once per block and in
  // order.
  auto encipher = [&](std::vector<uint8_t> block) {
    if (a != eaRC4) return OracleCipher(EcbName(a), key, {}, block, true);
    for (size_t i = 0; i < b; ++i) block[i] ^= stream[streamAt + i];
    streamAt += b;
    return block;
  };
  std::vector<uint8_t> feedback = iv;
  size_t off = 0;
  for (; off + b <= data.size(); off += b) {
    std::vector<uint8_t> block(data.begin() + static_cast<long>(off), data.begin() + static_cast<long>(off + b));
    for (size_t i = 0; i < b; ++i) block[i] ^= feedback[i];
    // The cipher block just made is XORed into the next plain block, which is the chaining of CBC.
    feedback = encipher(block);
    std::copy(feedback.begin(), feedback.end(), data.begin() + static_cast<long>(off));
  }
  // Keeps the length unchanged without padding. With AES and a region of 12 bytes no whole block
  // exists, so feedback is still the IV; it is enciphered and its first 12 bytes are XORed onto
  // the data.
  if (off < data.size()) {
    const std::vector<uint8_t> k = encipher(feedback);
    for (size_t i = off; i < data.size(); ++i) data[i] ^= k[i - off];
  }
  return data;
}

const char* DigestName(TCRHashAlgorithm h) {
  return h == haSHA1 ? "SHA1" : h == haMD5 ? "MD5" : h == haSHA2_256 ? "SHA256" : "SHA512";
}

// The envelope rebuilt byte by byte with libcrypto from the layout: tag, IV,
// check word, length, value, padding (from the same counting source),
// digest; the region CBC-encrypted.
std::vector<uint8_t> OracleEnvelope(TCREncryptionAlgorithm a, TCRHashAlgorithm h, TCREncDataHeader header,
                                    const std::vector<uint8_t>& plain) {
  const size_t b = BlockOf(a), hs = header == ehTag ? 0 : DigestOf(h), n = plain.size();
  const size_t d = b * ((n + hs + 8) / b + 1);
  std::vector<uint8_t> env(EncryptedDataTag.begin(), EncryptedDataTag.end());
  // One counter serves both the IV and the padding, in that order, just as the encryptor draws
  // them from its random source. Drawing them the other way round would change the bytes.
  uint8_t counter = 0;
  for (int i = 0; i < 8; ++i) env.push_back(counter++);
  const std::vector<uint8_t> iv(env.begin() + 16, env.begin() + 24);
  std::vector<uint8_t> region = {0xE1, 0x96, 0x3C, 0x5A};  // the check word, little-endian
  // The length is stored low byte first. For 5 bytes with Blowfish and SHA-1, d is 40 and the
  // region is 40 - 20 = 20 bytes: check word 4, length 4, value 5 and padding 7.
  for (int i = 0; i < 4; ++i) region.push_back(static_cast<uint8_t>(n >> (8 * i)));
  region.insert(region.end(), plain.begin(), plain.end());
  while (region.size() < d - hs) region.push_back(counter++);
  region = OracleCbc(a, OracleKey(a), iv, region);
  env.insert(env.end(), region.begin(), region.end());
  if (hs) {
    // Taken over the plain value, not the encrypted bytes, and appended after the encryption, so
    // it stays readable in the envelope.
    const std::vector<uint8_t> digest = OracleDigest(DigestName(h), plain);
    env.insert(env.end(), digest.begin(), digest.end());
  }
  return env;
}

TEST_F(CREncryption, EnvelopeBytesFollowTheLayout) {
  // OracleEnvelope writes this constant out as separate bytes, so it is compared here on its own
  // as well.
  EXPECT_EQ(EncryptedDataCheckWord, 0x5A3C96E1u);
  for (TCREncryptionAlgorithm a : AllAlgorithms)
    for (TCRHashAlgorithm h : AllHashes)
      for (TCREncDataHeader header : {ehTagAndHash, ehTag})
        for (size_t n : {0, 1, 3, 5, 12, 33, 100}) {
          auto e = NewEncryptor(a, h, header);
          const std::vector<uint8_t> plain = Plain(n, 7);
          // Compared as hexadecimal text so that a mismatch prints the bytes in a readable form.
          ASSERT_EQ(ToHex(Envelope(*e, plain)), ToHex(OracleEnvelope(a, h, header, plain)))
              << a << " " << h << " " << header << " " << n;
        }
}

// ehNone: no envelope; CBC with a zero IV over the value itself.
TEST_F(CREncryption, WithoutHeaderTheBytesAreEncryptedInPlace) {
  for (TCREncryptionAlgorithm a : AllAlgorithms) {
    auto e = NewEncryptor(a, haSHA1, ehNone);
    for (size_t n : {0, 1, 7, 8, 9, 40, 100}) {
      const std::vector<uint8_t> plain = Plain(n, 3);
      const std::vector<uint8_t> once = Envelope(*e, plain);
      // Nothing is added without a header, not even padding; the partial last block is handled as
      // in OracleCbc.
      EXPECT_EQ(once.size(), n);
      EXPECT_EQ(Envelope(*e, plain), once) << "equal inputs give equal outputs";
      if (n > 0) {
        EXPECT_EQ(ToHex(once), ToHex(OracleCbc(a, OracleKey(a), {}, plain))) << a << " " << n;
      }
      std::vector<uint8_t> data = once;
      uint32_t size = static_cast<uint32_t>(n);
      uint8_t status = 99;
      // An empty vector may return a null pointer, so the address of a local variable is passed
      // when there are no bytes.
      e->DecryptValue(data.empty() ? reinterpret_cast<void*>(&size) : data.data(), dtBytes, size, status);
      EXPECT_EQ(status, dsDecrypted);
      EXPECT_EQ(size, n);
      data.resize(size);
      EXPECT_EQ(data, plain);
    }
  }
}

// ---------------------------------------------------------------------------
// Envelopes committed once: every later build must read them.

struct CommittedEnvelope {
  TCREncryptionAlgorithm Algorithm;
  TCRHashAlgorithm Hash;
  TCREncDataHeader Header;
  // Upper-case hexadecimal of the complete output. With ehNone that is just the 26 encrypted
  // bytes, 52 digits.
  const char* Hex;
};

// The table below depends on this text, on Password and on the counter starting at 0; a change to
// one of them invalidates the entries.
const char* const CommittedPlain = "Committed value 0123456789";

// Made with the counting random source; the digests of the plain value are
// those of libcrypto (the layout test checks the construction).
const CommittedEnvelope CommittedEnvelopes[] = {
    {eaTripleDES, haSHA1, ehTagAndHash,
     "9B4E2CD1670AF358B61D84E03F72C52900010203040506075734A9DC037D7D3DA307150CE42778D4CEBB54C67BC4EF7CBBF7A74BA5E00480DD69FB4BF1D74F775001C6AED38B6802BEEBF9603B95708E"},
    {eaBlowfish, haSHA1, ehTagAndHash,
     "9B4E2CD1670AF358B61D84E03F72C5290001020304050607003637AF82F4DAE8E623DB4E66E64BDF2E5ED1117BD260EC3F14FA4B73D1E04290B77527F1D74F775001C6AED38B6802BEEBF9603B95708E"},
    {eaAES128, haSHA1, ehTagAndHash,
     "9B4E2CD1670AF358B61D84E03F72C529000102030405060741095E929AFA5C7874562F76CF683D59E8A0656AF0AA28148AACBA4EDFA6FC8BBEC349AA10D38FB4B7A7CC99F1D74F775001C6AED38B6802BEEBF9603B95708E"},
    {eaAES192, haSHA1, ehTagAndHash,
     "9B4E2CD1670AF358B61D84E03F72C5290001020304050607557F53651E0A9813111356C72AE433B7A224641E281809A5407D772B52CFDE10D2F347A651EAAA9101BB1D46F1D74F775001C6AED38B6802BEEBF9603B95708E"},
    {eaAES256, haSHA1, ehTagAndHash,
     "9B4E2CD1670AF358B61D84E03F72C529000102030405060741A3DD6F7FFB8075530F6DA514C63EF7D6042F08135AEF622861E8B628806686FB1154B7A69FE943905C873CF1D74F775001C6AED38B6802BEEBF9603B95708E"},
    {eaCast128, haSHA1, ehTagAndHash,
     "9B4E2CD1670AF358B61D84E03F72C5290001020304050607BCE4038800D015603D662FEBA319B3A0B68178F5665265F97DD155BDE67CD43F145A8EF6F1D74F775001C6AED38B6802BEEBF9603B95708E"},
    {eaRC4, haSHA1, ehTagAndHash,
     "9B4E2CD1670AF358B61D84E03F72C5290001020304050607A3959B8729307311DA45CBA2D5010C132186C202ED7F62DCE1690356DB91A71CF2CDB77FE53C880898878B39F1D74F775001C6AED38B6802BEEBF9603B95708E"},
    {eaBlowfish, haMD5, ehTagAndHash,
     "9B4E2CD1670AF358B61D84E03F72C5290001020304050607003637AF82F4DAE8E623DB4E66E64BDF2E5ED1117BD260EC3F14FA4B73D1E0425FCCDB8245A55A7D709519F19BF53C2910ED7BFAB0069D35"},
    {eaBlowfish, haSHA2_256, ehTagAndHash,
     "9B4E2CD1670AF358B61D84E03F72C5290001020304050607003637AF82F4DAE8E623DB4E66E64BDF2E5ED1117BD260EC3F14FA4B73D1E0425FCCDB8245A55A7DA2AEA4D783A23CBE85408DE983FE03E1872AF507ABD09736E5FFE68DBEEDE2B9"},
    {eaBlowfish, haSHA2_512, ehTagAndHash,
     "9B4E2CD1670AF358B61D84E03F72C5290001020304050607003637AF82F4DAE8E623DB4E66E64BDF2E5ED1117BD260EC3F14FA4B73D1E0425FCCDB8245A55A7DE9B0C228CC2F3C69AEE6F08D0F3919A3532FAF8185F208C31A2363A0231DE981F88B1660D364063791E945CC0EEBECE61F286249A661D6931B036798958E0B88"},
    {eaBlowfish, haSHA1, ehTag,
     "9B4E2CD1670AF358B61D84E03F72C5290001020304050607003637AF82F4DAE8E623DB4E66E64BDF2E5ED1117BD260EC3F14FA4B73D1E0425FCCDB8245A55A7D"},
    {eaAES256, haSHA1, ehTag,
     "9B4E2CD1670AF358B61D84E03F72C529000102030405060741A3DD6F7FFB8075530F6DA514C63EF7D6042F08135AEF622861E8B6288066860A10BA98B58DDC89023330071B524D43"},
    {eaBlowfish, haSHA1, ehNone,
     "692714B2012D2E819274A28E37A98800EF285A9FC6D15D0E02B7"},
    {eaAES128, haSHA1, ehNone,
     "B61BFA7A324FF9200541C6EC2AE6B737190DF0BADB52201A7F9A"},
};

TEST_F(CREncryption, CommittedEnvelopesDecrypt) {
  // A lower bound on the table, so that the loop can't pass by having nothing to check.
  ASSERT_GE(std::size(CommittedEnvelopes), 11u);
  for (const CommittedEnvelope& c : CommittedEnvelopes) {
    auto e = NewEncryptor(c.Algorithm, c.Hash, c.Header);
    // A copy, because the plain text is written over the digits.
    std::string text = c.Hex;
    // For strings the length is measured from the text, so 0 is good enough on entry; afterwards
    // size is the plain length.
    uint32_t size = 0;
    uint8_t status = 99;
    e->DecryptValue(text.data(), dtString, size, status);
    EXPECT_EQ(status, dsDecrypted) << c.Algorithm << " " << c.Hash;
    EXPECT_EQ(std::string(text.data(), size), CommittedPlain) << c.Algorithm << " " << c.Hash;
    // The counting source reproduces it exactly.
    Variant value;
    size = static_cast<uint32_t>(std::strlen(CommittedPlain));
    // Needed before each comparison with the table, because earlier encryptions have moved the
    // counter on.
    random_->Next = 0;
    e->EncryptValue(value, CommittedPlain, dtString, size);
    EXPECT_EQ(value.StringValue(), c.Hex);
  }
}

// ---------------------------------------------------------------------------
// Round trips through every stored form

// Encrypts plain as dataType and decrypts the stored form; returns the plain
// bytes found (nullopt when the status was not dsDecrypted).
std::optional<std::vector<uint8_t>> RoundTrip(TCREncryptor& e, const std::vector<uint8_t>& plain, uint16_t dataType,
                                              const std::vector<size_t>& pieces = {}) {
  Variant value;
  uint32_t size = static_cast<uint32_t>(plain.size());
  // EncryptValue refuses dtBlob, so the bytes form is made first and then laid out in blob pieces
  // below.
  const uint16_t encryptAs = dataType == dtBlob ? dtBytes : dataType;
  e.EncryptValue(value, plain.data(), encryptAs, size);
  uint8_t status = 99;
  std::vector<uint8_t> result;
  switch (dataType) {
    case dtString: {
      std::string text = value.StringValue();
      EXPECT_EQ(size, text.size());
      e.DecryptValue(text.data(), dtString, size, status);
      result.assign(text.data(), text.data() + size);
      break;
    }
    case dtWideString: {
      std::u16string text = value.WideStringValue();
      // Here size counts UTF-16 units before decryption and plain bytes after it, which is why the
      // buffer is then read as bytes.
      EXPECT_EQ(size, text.size());
      e.DecryptValue(text.data(), dtWideString, size, status);
      result.assign(reinterpret_cast<uint8_t*>(text.data()), reinterpret_cast<uint8_t*>(text.data()) + size);
      break;
    }
    default: {
      // An empty value without a header need not come back as a byte array, so the type is checked
      // before its bound is read. The high bound is the last index, hence the + 1.
      const int64_t count = value.VType() == varByteArray ? VarArrayHighBound(value) + 1 : 0;
      std::vector<uint8_t> bytes(static_cast<size_t>(count));
      if (count) std::memcpy(bytes.data(), VarArrayData(value), bytes.size());
      EXPECT_EQ(size, bytes.size());
      if (dataType == dtBlob) {
        BlobRef blob = BlobOfPieces(bytes, pieces);
        e.DecryptValue(blob.get(), dtBlob, size, status);
        // The blob itself is cut down to the plain length, not just the reported size.
        EXPECT_EQ(size, blob->GetSize());
        result = blob->GetAsBytes();
      } else {
        // EncryptValue reports this form in bytes, while DecryptValue takes units of two bytes:
        // 256 bytes go in as 128.
        if (dataType == dtWideMemo) size /= 2;  // UTF-16 units
        bytes.push_back(0);                     // a buffer is never empty
        e.DecryptValue(bytes.data(), dataType, size, status);
        result.assign(bytes.data(), bytes.data() + size);
      }
    }
  }
  // Keeps a value that was skipped or left alone apart from one that decrypted to nothing.
  if (status != dsDecrypted) return std::nullopt;
  return result;
}

TEST_F(CREncryption, EveryStoredFormRoundTrips) {
  const uint16_t types[] = {dtString, dtWideString, dtBytes, dtMemo, dtWideMemo, dtBlob};
  for (TCREncryptionAlgorithm a : AllAlgorithms)
    for (TCREncDataHeader header : {ehTagAndHash, ehTag, ehNone}) {
      // RC4 is paired with the 64-byte digest, so the longest digest goes through the stored forms
      // as well.
      auto e = NewEncryptor(a, a == eaRC4 ? haSHA2_512 : haSHA1, header);
      for (size_t n : {0, 1, 3, 7, 8, 15, 16, 17, 31, 32, 33, 100, 1000})
        for (uint16_t type : types) {
          if (type == dtBlob && header == ehNone && n == 0) continue;  // no envelope, no blob
          const std::vector<uint8_t> plain = Plain(n, static_cast<uint8_t>(type));
          // The piece sizes matter for dtBlob only; the other types ignore them.
          const auto back = RoundTrip(*e, plain, type, {5, 3, 11, 1, 64});
          ASSERT_TRUE(back.has_value()) << a << " " << header << " " << n << " type " << type;
          EXPECT_EQ(*back, plain) << a << " " << header << " " << n << " type " << type;
        }
    }
}

// Blob blocks straddling pieces of every small size, including pieces of a
// single byte and a first piece shorter than the header.
TEST_F(CREncryption, BlobPiecesOfAnySize) {
  for (TCREncryptionAlgorithm a : {eaBlowfish, eaAES256, eaRC4})
    for (TCREncDataHeader header : {ehTagAndHash, ehNone}) {
      auto e = NewEncryptor(a, haSHA2_256, header);
      for (size_t piece : {1, 2, 7, 9, 17, 24, 33, 100})
        for (size_t n : {1, 40, 301}) {
          const std::vector<uint8_t> plain = Plain(n, 9);
          // Two alternating sizes make the piece borders drift against the cipher blocks: from 7
          // the pieces are 7, 8, 7, 8 bytes. A first piece of 24 ends exactly at the end of the
          // header.
          const auto back = RoundTrip(*e, plain, dtBlob, {piece, piece + 1});
          ASSERT_TRUE(back.has_value());
          EXPECT_EQ(*back, plain) << a << " piece " << piece << " n " << n;
        }
    }
}

TEST_F(CREncryption, StoredForms) {
  auto e = NewEncryptor();
  const std::vector<uint8_t> plain = Bytes("hello");
  // The expected digits. ToHex writes lower case and the stored form is upper case, hence the
  // conversion.
  const std::string hex = [&] {
    const std::vector<uint8_t> env = Envelope(*e, plain);
    std::string h = ToHex(env);
    std::transform(h.begin(), h.end(), h.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    return h;
  }();
  Variant value;
  uint32_t size = 5;
  random_->Next = 0;
  e->EncryptValue(value, plain.data(), dtString, size);
  EXPECT_EQ(value.VType(), varString);
  EXPECT_EQ(value.StringValue(), hex) << "upper-case, tag first";
  EXPECT_EQ(value.StringValue().substr(0, 32), "9B4E2CD1670AF358B61D84E03F72C529");

  // Size holds the stored length after the call before, and the counter has moved on, so both are
  // set again for each form.
  size = 5;
  random_->Next = 0;
  e->EncryptValue(value, plain.data(), dtWideString, size);
  EXPECT_EQ(value.VType(), varOleStr);
  EXPECT_EQ(WideStringToUtf8(value.WideStringValue()), hex);
  // Counted in UTF-16 units, not bytes.
  EXPECT_EQ(size, 128u);

  size = 5;
  random_->Next = 0;
  e->EncryptValue(value, plain.data(), dtMemo, size);
  EXPECT_EQ(value.VType(), varByteArray);
  EXPECT_EQ(size, 128u);
  EXPECT_EQ(std::string(static_cast<const char*>(VarArrayData(value)), 128), hex);

  size = 5;
  random_->Next = 0;
  e->EncryptValue(value, plain.data(), dtWideMemo, size);
  // 64 bytes become 128 digits, each stored as a unit of two bytes.
  EXPECT_EQ(size, 256u);
  const auto* wide = static_cast<const uint8_t*>(VarArrayData(value));
  EXPECT_EQ(wide[0], '9');
  // Units are stored low byte first, so the high byte of an ASCII digit is the zero that follows
  // it.
  EXPECT_EQ(wide[1], 0);
  EXPECT_EQ(wide[2], 'B');

  size = 5;
  random_->Next = 0;
  e->EncryptValue(value, plain.data(), dtBytes, size);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(ToHex(VarArrayData(value), 64), ToHex(Envelope(*e, plain)));
}

// ---------------------------------------------------------------------------
// Recognition, hash actions and damaged values

TEST_F(CREncryption, PlainValuesAreLeftAlone) {
  auto e = NewEncryptor();
  uint8_t status = 99;
  std::string text = "just some text that is long enough to look at";
  const std::string original = text;
  uint32_t size = 3;
  e->DecryptValue(text.data(), dtString, size, status);
  EXPECT_EQ(status, dsNotEncrypted);
  EXPECT_EQ(size, original.size()) << "the measured length replaces the size";
  EXPECT_EQ(text, original);

  // Begins with 32 valid hexadecimal digits, so it can only be told apart by comparing them with
  // the tag, not by their being digits.
  std::u16string wide = u"0123456789ABCDEF0123456789ABCDEF but not the tag";
  const std::u16string wideOriginal = wide;
  e->DecryptValue(wide.data(), dtWideString, size, status);
  EXPECT_EQ(status, dsNotEncrypted);
  EXPECT_EQ(wide, wideOriginal);

  std::vector<uint8_t> bytes(EncryptedDataTag.begin(), EncryptedDataTag.begin() + 15);
  size = 15;
  e->DecryptValue(bytes.data(), dtBytes, size, status);
  EXPECT_EQ(status, dsNotEncrypted) << "too short to hold the tag";
  EXPECT_EQ(size, 15u);

  std::string shortHex = "9B4E2CD1670AF358B61D84E03F72C5";  // 30 characters of the tag
  e->DecryptValue(shortHex.data(), dtString, size, status);
  EXPECT_EQ(status, dsNotEncrypted);

  // Pieces of 4 bytes spread the 16 bytes compared with the tag over several pieces.
  BlobRef blob = BlobOfPieces(Bytes("not encrypted at all, plain blob"), {4});
  e->DecryptValue(blob.get(), dtBlob, size, status);
  EXPECT_EQ(status, dsNotEncrypted);
  EXPECT_EQ(blob->GetAsString(), "not encrypted at all, plain blob");
}

// Text that starts with the tag's hexadecimal digits (either case) is taken
// as encrypted.
TEST_F(CREncryption, TextStartingWithTheTagIsTakenAsEncrypted) {
  auto e = NewEncryptor();
  // Once the tag matches, a bad value is an error and no longer counts as not encrypted. The
  // second text stands for 17 bytes, less than the 24 of tag and IV.
  for (std::string text : {"9B4E2CD1670AF358B61D84E03F72C529 and then some", "9b4e2cd1670af358b61d84e03f72c52900"}) {
    uint32_t size = 0;
    uint8_t status = 99;
    EXPECT_EQ(MessageOf([&] { e->DecryptValue(text.data(), dtString, size, status); }), "Invalid encrypted data size");
  }
}

TEST_F(CREncryption, HashActions) {
  auto e = NewEncryptor(eaAES128, haSHA2_256);
  const std::vector<uint8_t> plain = Plain(21);
  std::vector<uint8_t> envelope = Envelope(*e, plain);
  // The last byte belongs to the digest, outside the encrypted region. The value still decrypts
  // correctly and only the comparison fails, which is why ihIgnoreError can return the original.
  envelope.back() ^= 0x40;  // the stored digest
  auto decrypt = [&](uint32_t& size, uint8_t& status) {
    // A fresh copy for each call, since decryption overwrites its input and the same envelope is
    // used for all three actions.
    std::vector<uint8_t> data = envelope;
    size = static_cast<uint32_t>(data.size());
    e->DecryptValue(data.data(), dtBytes, size, status);
    return std::vector<uint8_t>(data.begin(), data.begin() + size);
  };
  uint32_t size = 0;
  uint8_t status = 99;
  std::string cls;
  EXPECT_EQ(MessageOf([&] { decrypt(size, status); }, &cls), "Encrypted data is corrupt - Invalid hash");
  EXPECT_EQ(cls, "EInvalidHash");
  e->InvalidHashAction = ihSkipData;
  decrypt(size, status);
  EXPECT_EQ(status, dsSkipped);
  EXPECT_EQ(size, 0u);
  e->InvalidHashAction = ihIgnoreError;
  EXPECT_EQ(decrypt(size, status), plain);
  EXPECT_EQ(status, dsDecrypted);
  // The encryptor stays usable after a failure.
  e->InvalidHashAction = ihFail;
  EXPECT_EQ(RoundTrip(*e, plain, dtString), plain);
}

// The envelope decrypted with libcrypto, a field changed, encrypted again.
std::vector<uint8_t> Reencrypted(TCREncryptionAlgorithm a, std::vector<uint8_t> envelope, size_t hashSize,
                                 const std::function<void(std::vector<uint8_t>&)>& change) {
  // The region must consist of whole blocks, because the loop has no path for a partial one; an
  // envelope made with ehTag meets this. In the decrypted bytes that change receives, 0 to 3 are
  // the check word, 4 to 7 the length, and the value starts at 8.
  const std::vector<uint8_t> key = OracleKey(a);
  const size_t b = BlockOf(a);
  std::vector<uint8_t> region(envelope.begin() + 24, envelope.end() - static_cast<long>(hashSize));
  const std::vector<uint8_t> iv(envelope.begin() + 16, envelope.begin() + 24);
  // CBC decryption of whole blocks with the block function.
  std::vector<uint8_t> feedback(iv);
  feedback.resize(b, 0);
  std::vector<uint8_t> plain(region.size());
  for (size_t off = 0; off < region.size(); off += b) {
    std::vector<uint8_t> block(region.begin() + static_cast<long>(off), region.begin() + static_cast<long>(off + b));
    const std::vector<uint8_t> d = OracleCipher(EcbName(a), key, {}, block, false);
    for (size_t i = 0; i < b; ++i) plain[off + i] = d[i] ^ feedback[i];
    // Decryption chains on the encrypted block as it was stored, not on the result.
    feedback = block;
  }
  change(plain);
  // The same key and IV are used again, so tag and IV still match and only the edited field and
  // what is chained after it differ.
  region = OracleCbc(a, key, iv, plain);
  std::copy(region.begin(), region.end(), envelope.begin() + 24);
  return envelope;
}

TEST_F(CREncryption, DamagedEnvelopesRaiseTheirMessages) {
  auto e = NewEncryptor(eaBlowfish, haSHA1, ehTag);
  // 13 + 8 = 21 goes up to a region of 24 bytes, so the envelope has 48 bytes and the largest
  // length that fits is 24 - 8 = 16.
  const std::vector<uint8_t> envelope = Envelope(*e, Plain(13));
  auto decrypt = [&](std::vector<uint8_t> data, std::string* cls = nullptr) {
    uint32_t size = static_cast<uint32_t>(data.size());
    uint8_t status = 99;
    // Appended after size was taken: it is not part of the value and only keeps the buffer from
    // being empty.
    data.push_back(0);
    return MessageOf([&] { e->DecryptValue(data.data(), dtBytes, size, status); }, cls);
  };
  std::string cls;
  // A length field beyond the encrypted region.
  EXPECT_EQ(decrypt(Reencrypted(eaBlowfish, envelope, 0, [](std::vector<uint8_t>& p) { p[4] = 200; }), &cls),
            "Encrypted data is corrupt");
  EXPECT_EQ(cls, "EInvalidEncData");
  // Sets the top bit, which turns 13 into 0x8000000D. Read as a signed number that would be
  // negative and slip under a simple upper limit.
  EXPECT_EQ(decrypt(Reencrypted(eaBlowfish, envelope, 0, [](std::vector<uint8_t>& p) { p[7] = 0x80; })),
            "Encrypted data is corrupt");
  // The largest length that fits is accepted.
  EXPECT_EQ(decrypt(Reencrypted(eaBlowfish, envelope, 0, [](std::vector<uint8_t>& p) { p[4] = 16; })), "no exception");

  // Shorter than the header, the length word and the digest.
  std::vector<uint8_t> header(envelope.begin(), envelope.begin() + 31);
  // One byte less than the 24 of tag and IV and the 8 of check word and length.
  EXPECT_EQ(decrypt(header), "Invalid encrypted data size");
  e->DataHeader = ehTagAndHash;
  std::vector<uint8_t> withoutDigest = envelope;
  // With the digest expected, 24 + 8 + 20 = 52 bytes are the least. The envelope has 48, so this
  // adds three zeros and still ends one byte short.
  withoutDigest.resize(51);
  EXPECT_EQ(decrypt(withoutDigest), "Invalid encrypted data size");
}

// Fixed-length binary columns pad with zeros: they are dropped, but never
// below the digest and the length word, and rounding up to the block size
// never reaches past the bytes given.
TEST_F(CREncryption, ZeroPaddedBytesAreCheckedAgainstTheirLength) {
  auto e = NewEncryptor();
  const std::vector<uint8_t> plain = Plain(30);
  std::vector<uint8_t> padded = Envelope(*e, plain);
  // Grows the envelope from 88 to 125 bytes, as a fixed-length column would.
  padded.resize(padded.size() + 37, 0);
  uint32_t size = static_cast<uint32_t>(padded.size());
  uint8_t status = 99;
  e->DecryptValue(padded.data(), dtBytes, size, status);
  EXPECT_EQ(status, dsDecrypted);
  EXPECT_EQ(std::vector<uint8_t>(padded.begin(), padded.begin() + size), plain);

  // Tag, IV and zeros: trimming leaves one block, less than digest + 8.
  std::vector<uint8_t> zeros(24 + 40, 0);
  std::copy(EncryptedDataTag.begin(), EncryptedDataTag.end(), zeros.begin());
  // The last non-zero byte is the seventh after the header, so the rest is cut to 7 and rounded up
  // to 8, below the 28 that digest, check word and length need.
  zeros[30] = 1;
  size = static_cast<uint32_t>(zeros.size());
  EXPECT_EQ(MessageOf([&] { e->DecryptValue(zeros.data(), dtBytes, size, status); }), "Invalid encrypted data size");

  // 45 bytes after the header end in a non-zero byte: rounding to 48 would
  // read past the value.
  std::vector<uint8_t> ragged(24 + 45, 0x33);
  std::copy(EncryptedDataTag.begin(), EncryptedDataTag.end(), ragged.begin());
  size = static_cast<uint32_t>(ragged.size());
  EXPECT_EQ(MessageOf([&] { e->DecryptValue(ragged.data(), dtBytes, size, status); }), "Invalid encrypted data size");
}

// Every truncation and every single-byte flip of an envelope, in every
// stored form, ends in one of the documented outcomes: an error with its
// message, a value left as not encrypted, or (only where no digest or
// length covers the change) a decrypted value. With a digest, a decrypted
// value is always the original one.
TEST_F(CREncryption, TruncationsAndFlips) {
  const std::vector<std::string> known = {"Invalid encrypted data size", "Encrypted data is corrupt",
                                          "Encrypted data is corrupt - Invalid hash"};
  for (TCREncryptionAlgorithm a : {eaBlowfish, eaAES128, eaRC4})
    for (TCREncDataHeader header : {ehTagAndHash, ehTag}) {
      auto e = NewEncryptor(a, haMD5, header);
      const std::vector<uint8_t> plain = Plain(27);
      const std::vector<uint8_t> envelope = Envelope(*e, plain);
      // Decrypts one damaged value in one stored form. A thrown message has to be a known one; the
      // label names the damage when a check fails.
      auto check = [&](const std::vector<uint8_t>& damaged, uint16_t type, const std::string& what) {
        std::optional<std::vector<uint8_t>> result;
        uint8_t status = 99;
        const std::string message = MessageOf([&] {
          uint32_t size = static_cast<uint32_t>(damaged.size());
          if (type == dtBytes) {
            std::vector<uint8_t> data = damaged;
            data.push_back(0);
            e->DecryptValue(data.data(), dtBytes, size, status);
            result.emplace(data.begin(), data.begin() + size);
          } else if (type == dtString) {
            std::string text = ToHex(damaged);
            e->DecryptValue(text.data(), dtString, size, status);
            result.emplace(text.data(), text.data() + size);
          } else {
            BlobRef blob = BlobOfPieces(damaged, {7, 2});
            e->DecryptValue(blob.get(), dtBlob, size, status);
            // Blobs are read back as a whole, since their own size is adjusted by the call.
            result = blob->GetAsBytes();
          }
        });
        if (message == "no exception") {
          // The status matters: a flip within the first 16 bytes spoils the tag, and the value is
          // then returned unchanged as not encrypted.
          if (status == dsDecrypted && header == ehTagAndHash) {
            EXPECT_EQ(*result, plain) << what;
          }
        } else {
          EXPECT_NE(std::find(known.begin(), known.end(), message), known.end()) << what << ": " << message;
        }
      };
      for (uint16_t type : {dtBytes, dtString, dtBlob}) {
        for (size_t t = 0; t < envelope.size(); ++t)
          check(std::vector<uint8_t>(envelope.begin(), envelope.begin() + static_cast<long>(t)), type,
                "truncated to " + std::to_string(t));
        for (size_t i = 0; i < envelope.size(); ++i)
          for (uint8_t bit : {0x01, 0x80}) {
            std::vector<uint8_t> damaged = envelope;
            // A flip in the IV passes straight into the first plain bytes under CBC. Bit 0 of byte
            // 20 turns the stored length 27 into 26, which still fits, so without a digest a
            // shortened value can come back.
            damaged[i] ^= bit;
            check(damaged, type, "byte " + std::to_string(i) + " flipped");
          }
      }
    }
}

TEST_F(CREncryption, DataTypesOutsideTheTables) {
  auto e = NewEncryptor();
  Variant value;
  uint32_t size = 4;
  int32_t number = 7;
  // The message ends with the numeric code of the data type.
  EXPECT_EQ(MessageOf([&] { e->EncryptValue(value, &number, dtInteger, size); }), "Data type can't be encrypted: 9");
  uint8_t status = 99;
  EXPECT_EQ(MessageOf([&] { e->DecryptValue(&number, dtInteger, size, status); }), "Data type can't be encrypted: 9");
  EXPECT_EQ(MessageOf([&] { e->EncryptValue(value, &number, dtBlob, size); }), "Data type can't be encrypted: 31");
}

// ---------------------------------------------------------------------------
// Passwords and algorithms

TEST_F(CREncryption, PasswordsAndKeys) {
  auto e = CreateObject<TCREncryptor>();
  EXPECT_EQ(e->DataHeader, ehTagAndHash);
  EXPECT_EQ(e->GetEncryptionAlgorithm(), eaBlowfish);
  EXPECT_EQ(e->HashAlgorithm, haSHA1);
  EXPECT_EQ(e->InvalidHashAction, ihFail);
  // No cipher exists until there is a password to key it with.
  EXPECT_EQ(e->GetCipher(), nullptr);
  std::vector<uint8_t> result;
  uint32_t size = 3;
  const char* key = "Key is invalid. Set Key or Password first";
  EXPECT_EQ(MessageOf([&] { e->EncryptBytes(result, "abc", size); }), key);
  e->SetPassword("");  // the same (empty) password: nothing happens

  e->SetPassword("one");
  TSymmetricAlgorithm* cipher = e->GetCipher();
  ASSERT_NE(cipher, nullptr);
  EXPECT_TRUE(cipher->Initialized) << "a password keys the cipher at once";
  EXPECT_EQ(cipher->KeyLength, 32);
  e->SetPassword("one");
  EXPECT_EQ(e->GetCipher(), cipher) << "the same password again does nothing";
  e->SetEncryptionAlgorithm(eaBlowfish);
  EXPECT_EQ(e->GetCipher(), cipher);
  // Another algorithm discards the keyed cipher. The password is kept, and the next use builds a
  // new cipher from it, here with a 24-byte key.
  e->SetEncryptionAlgorithm(eaAES192);
  EXPECT_EQ(e->GetCipher(), nullptr);
  const auto back = RoundTrip(*e, Plain(10), dtString);
  EXPECT_EQ(e->GetCipher()->KeyLength, 24);
  EXPECT_EQ(back, Plain(10));

  EXPECT_EQ(MessageOf([&] { e->SetPassword(""); }), key);
  // The call raised, but the password had already been cleared, so encrypting afterwards fails
  // with the same message.
  EXPECT_EQ(e->GetPassword(), "");
  size = 3;
  EXPECT_EQ(MessageOf([&] { e->EncryptBytes(result, "abc", size); }), key);

  // Another password cannot read the value.
  auto a = NewEncryptor();
  std::vector<uint8_t> envelope = Envelope(*a, Plain(12));
  auto b = CreateObject<TCREncryptor>();
  b->SetPassword("another");
  size = static_cast<uint32_t>(envelope.size());
  uint8_t status = 99;
  // Which message appears is left open: the wrong key garbles the whole region, so a check inside
  // it may fail before the digest is compared.
  EXPECT_NE(MessageOf([&] { b->DecryptValue(envelope.data(), dtBytes, size, status); }), "no exception");
}

TEST_F(CREncryption, EncryptedPasswordText) {
  auto e = CreateObject<TCREncryptor>();
  EXPECT_EQ(e->GetEncryptedPassword(), "");
  e->SetPassword("ab");
  // "a" is 61 00 in UTF-16LE and becomes 9E FF; "b" is 62 00 and becomes 9D FF.
  EXPECT_EQ(e->GetEncryptedPassword(), "9EFF9DFF") << "UTF-16LE bytes, each complemented";
  EXPECT_EQ(ToHex(e->EncodePassword(Bytes("\x01\xF0"))), "fe0f");
  // Complementing twice restores a byte, so decoding is the same operation as encoding.
  EXPECT_EQ(ToHex(e->DecodePassword(FromHex("fe0f"))), "01f0");

  const std::string password = "p\xC3\xA4ss \xF0\x9F\x94\x91";  // "päss 🔑": 7 UTF-16 units
  e->SetPassword(password);
  const std::string text = e->GetEncryptedPassword();
  // Each unit takes two bytes and each byte two digits; the symbol outside the basic plane counts
  // as two units.
  EXPECT_EQ(text.size(), 4u * 7);
  auto other = CreateObject<TCREncryptor>();
  other->SetEncryptedPassword(text);
  EXPECT_EQ(other->GetPassword(), password);
  Variant value;
  uint32_t size = 3;
  e->EncryptValue(value, "xyz", dtString, size);
  std::string stored = value.StringValue();
  uint8_t status = 99;
  other->DecryptValue(stored.data(), dtString, size, status);
  EXPECT_EQ(std::string(stored.data(), size), "xyz");

  // An odd number of digits, a character that is no digit, and three whole bytes, which leave half
  // a UTF-16 unit.
  for (const char* bad : {"9EFF9DF", "9EFF9DFG", "9EFF9D"})
    EXPECT_EQ(MessageOf([&] { other->SetEncryptedPassword(bad); }), "Invalid EncryptedPassword value") << bad;
  // A refused text leaves the earlier password in place.
  EXPECT_EQ(other->GetPassword(), password);
}

TEST_F(CREncryption, BoundRoutines) {
  auto e = NewEncryptor(eaCast128, haMD5);
  // The routines are obtained from the plain pointer, so e is kept alive until after the last call
  // through them.
  const TEncryptValueFunc encrypt = TCREncryptorUtils::GetEncryptValueFunc(e.get());
  const TDecryptValueFunc decrypt = TCREncryptorUtils::GetDecryptValueFunc(e.get());
  const TEncryptBytesFunc bytes = TCREncryptorUtils::GetEncryptBytesFunc(e.get());
  Variant value;
  uint32_t size = 6;
  encrypt(value, "secret", dtString, size);
  std::string text = value.StringValue();
  uint8_t status = 99;
  decrypt(text.data(), dtString, size, status);
  EXPECT_EQ(std::string(text.data(), size), "secret");
  std::vector<uint8_t> result;
  size = 6;
  // Envelope resets the counter itself, so this call needs the same start for the two results to
  // match.
  random_->Next = 0;
  bytes(result, "secret", size);
  EXPECT_EQ(result, Envelope(*e, Bytes("secret")));
}

// Each thread owns its encryptor; all draw from the one shared system source.
TEST(CREncryptionThreads, ThreadsEncryptAtOnce) {
  // Threads only count their failures, and the one check is made after all of them are joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([t, &failures] {
      auto e = CreateObject<TCREncryptor>();
      // Six threads take the first six entries of the table; RC4, the seventh, has its turn in the
      // next test.
      e->SetEncryptionAlgorithm(AllAlgorithms[t % std::size(AllAlgorithms)]);
      e->SetPassword("thread " + std::to_string(t));
      for (int i = 0; i < 300; ++i) {
        // The lengths run from 0 to 96, so empty values and exact multiples of the block sizes are
        // included.
        const std::vector<uint8_t> plain = Plain(static_cast<size_t>(i % 97), static_cast<uint8_t>(t));
        Variant value;
        uint32_t size = static_cast<uint32_t>(plain.size());
        e->EncryptValue(value, plain.data(), dtString, size);
        std::string text = value.StringValue();
        uint8_t status = 99;
        e->DecryptValue(text.data(), dtString, size, status);
        if (status != dsDecrypted || std::vector<uint8_t>(text.data(), text.data() + size) != plain) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}


// Every algorithm, digest and header at once: each thread encrypts through
// its own encryptor and decrypts what the thread before it wrote with an
// encryptor of its own of the same settings, while further threads draw
// from one shared generator.
TEST(CREncryptionThreads, ThreadsDecryptWhatOthersEncrypt) {
  constexpr int Threads = 8;
  constexpr int Values = 60;
  struct Setting {
    TCREncryptionAlgorithm algorithm;
    TCRHashAlgorithm hash;
    TCREncDataHeader header;
  };
  // The three tables are walked at different steps: thread 5 gets CAST-128 with MD5 and a digest,
  // thread 6 RC4 with the tag only. Writer and reader derive the setting from the same number, so
  // nothing else has to be passed between them.
  auto settingOf = [](int t) {
    return Setting{AllAlgorithms[t % std::size(AllAlgorithms)], AllHashes[t % std::size(AllHashes)],
                   t % 3 == 0 ? ehTag : ehTagAndHash};
  };
  auto encryptorOf = [](const Setting& s) {
    auto e = CreateObject<TCREncryptor>();
    e->SetEncryptionAlgorithm(s.algorithm);
    e->HashAlgorithm = s.hash;
    e->DataHeader = s.header;
    e->SetPassword(Password);
    return e;
  };
  // Round 1 writes texts[t]; round 2 reads texts[(t + 1) % Threads].
  std::vector<std::vector<std::string>> texts(Threads);
  std::atomic<int> failures{0};
  std::atomic<bool> written[Threads] = {};
  auto shared = CreateObject<TScRandom>();
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      auto mine = encryptorOf(settingOf(t));
      for (int i = 0; i < Values; ++i) {
        // The reader rebuilds this value from the writer's number and i, so both formulas must
        // stay the same.
        const std::vector<uint8_t> plain = Plain(static_cast<size_t>(i * 7 % 130), static_cast<uint8_t>(t + i));
        Variant value;
        uint32_t size = static_cast<uint32_t>(plain.size());
        mine->EncryptValue(value, plain.data(), dtString, size);
        texts[static_cast<size_t>(t)].push_back(value.StringValue());
      }
      // Pairs with the acquire load below: a reader that sees the flag also sees all the texts
      // written before it. The thread must not change its entry after this point. Since each
      // thread sets its own flag before it waits, the ring can't block itself.
      written[t].store(true, std::memory_order_release);
      const int other = (t + 1) % Threads;
      auto reader = encryptorOf(settingOf(other));
      while (!written[other].load(std::memory_order_acquire)) std::this_thread::yield();
      for (int i = 0; i < Values; ++i) {
        const std::vector<uint8_t> plain =
            Plain(static_cast<size_t>(i * 7 % 130), static_cast<uint8_t>(other + i));
        std::string text = texts[static_cast<size_t>(other)][static_cast<size_t>(i)];
        uint32_t size = static_cast<uint32_t>(text.size());
        uint8_t status = 99;
        reader->DecryptValue(text.data(), dtString, size, status);
        if (status != dsDecrypted || std::vector<uint8_t>(text.data(), text.data() + size) != plain) ++failures;
        uint8_t drawn[16];
        // All the threads draw from this one object between decryptions. The bytes are not
        // examined; the draws only put the generator under simultaneous use.
        shared->Random(drawn, static_cast<int32_t>(sizeof drawn));
      }
    });
  // Must come before the locals go out of scope, because the threads hold references to them.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace ostrix
