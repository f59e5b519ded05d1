/*
 * Compares the symmetric ciphers with libcrypto, with published GCM vectors and with an RC4 chain
 * worked out by hand, and pins down their rules for keys, IVs and modes. Inputs come from a seeded
 * generator, so a failing case can be repeated. A cipher is keyed first, then given an IV, and
 * usually works in place. It carries its chaining register, counter or key stream from one call to
 * the next, which is why the tests set or reset the IV before reversing an operation. In GCM the
 * tag is read from the cipher after encryption and must be supplied before decryption.
 */
#include "framework/CRSymmetricAlgorithm.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "framework/CRCipher.h"
#include "platform/Exceptions.h"

namespace ostrix {
namespace {

using testing::FromHex;
using testing::OracleCipher;
using testing::ToHex;

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
// Each draw supplies one byte, its lowest.
std::vector<uint8_t> Pattern(size_t count, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

using testing::MessageOf;

// Adds CBC as the default mode to the shared helper. The qualified call is needed, since an
// unqualified one would find this function and recurse.
TObjectPtr<TSymmetricAlgorithm> Keyed(const TSymmetricAlgorithmClass& cls, const std::vector<uint8_t>& key,
                                      TCipherMode mode = cmCBC) {
  return testing::Keyed(cls, key, mode);
}

// Ties a cipher class to libcrypto's names for the same cipher. CBC serves the whole blocks, while
// ECB is needed only to work out a partial last block. KeySize is in bytes.
struct CbcCase {
  const TSymmetricAlgorithmClass* Class;
  const char* CbcName;
  const char* EcbName;
  size_t KeySize;
};

const CbcCase CbcCases[] = {
    {&TCipher_Blowfish::Class, "BF-CBC", "BF-ECB", 16},       {&TCipher_Blowfish::Class, "BF-CBC", "BF-ECB", 32},
    {&TCipher_Rijndael::Class, "AES-128-CBC", "AES-128-ECB", 16}, {&TCipher_Rijndael::Class, "AES-256-CBC", "AES-256-ECB", 32},
    {&TCipher_1DES::Class, "DES-CBC", "DES-ECB", 8},           {&TCipher_3DES::Class, "DES-EDE3-CBC", "DES-EDE3-ECB", 24},
    {&TCipher_Cast128::Class, "CAST5-CBC", "CAST5-ECB", 16},
};

// libcrypto's CBC over the whole blocks; a partial last block is XORed with
// the encipherment of the last cipher block (the IV when there is none).
std::vector<uint8_t> OracleCbcWithTail(const CbcCase& c, const std::vector<uint8_t>& key,
                                       const std::vector<uint8_t>& iv, const std::vector<uint8_t>& plain) {
  // The IV is one block long, so its size serves as the block size. With n = 8 and 20 bytes of
  // input, whole is 20 / 8 * 8 = 16, which leaves a tail of 4.
  const size_t n = iv.size();
  const size_t whole = plain.size() / n * n;
  std::vector<uint8_t> out =
      whole ? OracleCipher(c.CbcName, key, iv, std::vector<uint8_t>(plain.begin(), plain.begin() + whole), true)
            : std::vector<uint8_t>();
  if (whole == plain.size()) return out;
  // With no whole block there is no cipher text to take the last block from, and out.end() - n
  // would point before the start of an empty vector.
  const std::vector<uint8_t> last = whole ? std::vector<uint8_t>(out.end() - n, out.end()) : iv;
  // ECB over one block gives the bare encipherment with no IV mixed in. The tail is shorter than a
  // block, so the index i - whole stays within k.
  const std::vector<uint8_t> k = OracleCipher(c.EcbName, key, {}, last, true);
  for (size_t i = whole; i < plain.size(); ++i) out.push_back(plain[i] ^ k[i - whole]);
  return out;
}

TEST(CRSymmetricAlgorithm, CbcAgainstLibcrypto) {
  uint32_t seed = 1;
  for (const CbcCase& c : CbcCases) {
    // The lengths lie on and next to multiples of both block sizes, 8 and 16, and around 1024.
    // Length 0 must be accepted and change nothing; lengths below one block use only the tail
    // rule.
    for (size_t length : {0, 1, 3, 7, 8, 9, 15, 16, 17, 20, 31, 32, 33, 100, 1023, 1024, 1025, 3000}) {
      const std::vector<uint8_t> key = Pattern(c.KeySize, seed++);
      auto cipher = Keyed(*c.Class, key);
      // The block size is asked of the cipher, because the cases mix ciphers with 8-byte and
      // 16-byte blocks.
      const std::vector<uint8_t> iv = Pattern(static_cast<size_t>(cipher->BlockSize), seed++);
      const std::vector<uint8_t> plain = Pattern(length, seed++);
      const std::vector<uint8_t> expected = OracleCbcWithTail(c, key, iv, plain);
      std::vector<uint8_t> data = plain;
      cipher->SetIVBytes(iv);
      cipher->Encrypt(data.data(), data.data(), data.size());
      ASSERT_EQ(ToHex(data), ToHex(expected)) << c.CbcName << " " << length;
      // Encryption has moved the chaining register on to the end of the message, so the IV must be
      // set again before going back.
      cipher->SetIVBytes(iv);
      // Source and destination are the same buffer. CBC decryption needs each cipher block once
      // more for the block after it, so the cipher must keep a copy before overwriting it with
      // plain text.
      cipher->Decrypt(data.data(), data.data(), data.size());
      ASSERT_EQ(data, plain) << c.CbcName << " " << length;
    }
  }
}

// Calls that each cover whole blocks chain on: the result equals one call.
TEST(CRSymmetricAlgorithm, CbcSplitCallsChainOn) {
  for (const CbcCase& c : CbcCases) {
    auto cipher = Keyed(*c.Class, Pattern(c.KeySize, 7));
    const size_t n = static_cast<size_t>(cipher->BlockSize);
    // Five blocks and 3 bytes are split into calls of 1 block, 2 blocks, and 2 blocks with the
    // tail. The partial block has to come in the last call, since the chain goes on from whole
    // cipher blocks.
    const std::vector<uint8_t> plain = Pattern(5 * n + 3, 8);
    std::vector<uint8_t> whole = plain, split = plain;
    cipher->ClearIV();
    cipher->Encrypt(whole.data(), whole.data(), whole.size());
    // Without this the second run would chain on from the end of the first and could not match it.
    cipher->ClearIV();
    cipher->Encrypt(split.data(), split.data(), n);
    cipher->Encrypt(split.data() + n, split.data() + n, 2 * n);
    cipher->Encrypt(split.data() + 3 * n, split.data() + 3 * n, 2 * n + 3);
    EXPECT_EQ(split, whole) << c.CbcName;
    cipher->ClearIV();
    cipher->Decrypt(split.data(), split.data(), n);
    // Decryption is cut at other places than encryption was, which shows that the pieces need not
    // match as long as each cut falls on a block boundary.
    cipher->Decrypt(split.data() + n, split.data() + n, split.size() - n);
    EXPECT_EQ(split, plain) << c.CbcName;
  }
  // Blowfish over 20 bytes: two chained blocks and a 4-byte tail; decrypting
  // 8 and then 12 bytes equals one call.
  auto bf = Keyed(TCipher_Blowfish::Class, Pattern(16, 9));
  const std::vector<uint8_t> plain = Pattern(20, 10);
  std::vector<uint8_t> data = plain;
  // This call puts the register back to the IV, so the Decrypt below can follow without setting
  // it.
  bf->EncryptAndResetIV(data.data(), data.size());
  std::vector<uint8_t> once = data;
  bf->Decrypt(once.data(), once.data(), once.size());
  // A plain Decrypt does not rewind, so the second pass over the same cipher text needs this
  // reset.
  bf->ResetIV();
  bf->Decrypt(data.data(), data.data(), 8);
  bf->Decrypt(data.data() + 8, data.data() + 8, 12);
  EXPECT_EQ(data, plain);
  EXPECT_EQ(once, plain);
}

TEST(CRSymmetricAlgorithm, CtrAgainstLibcrypto) {
  for (size_t keySize : {16, 24, 32}) {
    const std::vector<uint8_t> key = Pattern(keySize, 11);
    std::vector<uint8_t> iv = Pattern(16, 12);
    // The longest input here is 2000 bytes, or 125 blocks, so the counter gains at most 125. If a
    // carry climbs as far as byte 1, the zero there absorbs it. Without this line a random IV
    // could make the two counters differ.
    iv[1] = 0;  // no carry can reach byte 0, which our counter never changes
    const char* name = keySize == 16 ? "AES-128-CTR" : keySize == 24 ? "AES-192-CTR" : "AES-256-CTR";
    for (size_t length : {1, 16, 17, 100, 2000}) {
      const std::vector<uint8_t> plain = Pattern(length, 13);
      auto cipher = Keyed(TCipher_Rijndael::Class, key, cmCTR);
      cipher->SetIVBytes(iv);
      std::vector<uint8_t> data = plain;
      cipher->Encrypt(data.data(), data.data(), data.size());
      EXPECT_EQ(ToHex(data), ToHex(OracleCipher(name, key, iv, plain, true))) << name << " " << length;
      // Both directions of CTR XOR with the same key stream, so the counter must go back to its
      // start before decrypting.
      cipher->SetIVBytes(iv);
      cipher->Decrypt(data.data(), data.data(), data.size());
      EXPECT_EQ(data, plain);
    }
    // The counter runs on across calls.
    const std::vector<uint8_t> plain = Pattern(64, 14);
    auto cipher = Keyed(TCipher_Rijndael::Class, key, cmCTR);
    cipher->SetIVBytes(iv);
    std::vector<uint8_t> data = plain;
    // The first piece is exactly one block, so the second starts with the next counter value and
    // an unused block of key stream.
    cipher->Encrypt(data.data(), data.data(), 16);
    cipher->Encrypt(data.data() + 16, data.data() + 16, 48);
    EXPECT_EQ(ToHex(data), ToHex(OracleCipher(name, key, iv, plain, true)));
  }
}

TEST(CRSymmetricAlgorithm, CounterSteps) {
  auto ctr = Keyed(TCipher_Rijndael::Class, Pattern(16, 1), cmCTR);
  // The IV is written directly so that the wrap can be reached in one step. The count is
  // big-endian: bytes 15 down to 1 go from ff to 00, and the carry is dropped before byte 0, which
  // stays ff.
  ctr->IV.assign(16, 0xFF);
  ctr->IncrementCounter();
  EXPECT_EQ(ToHex(ctr->IV), "ff000000000000000000000000000000");
  ctr->IncrementCounter();
  EXPECT_EQ(ToHex(ctr->IV), "ff000000000000000000000000000001");
  // GCM steps only the low 32 bits.
  auto gcm = Keyed(TCipher_Rijndael::Class, Pattern(16, 1), cmGCM);
  // The field is assigned directly because SetIVBytes would derive a counter block from a GCM IV.
  // The last four bytes wrap from ffffffff to zero, and no carry reaches the 42 before them, so
  // the first 12 bytes stay fixed.
  gcm->IV = FromHex("0102030405060708090a0b42ffffffff");
  gcm->IncrementCounter();
  EXPECT_EQ(ToHex(gcm->IV), "0102030405060708090a0b4200000000");
  gcm->IncrementCounter();
  EXPECT_EQ(ToHex(gcm->IV), "0102030405060708090a0b4200000001");
}

// RC4 in CBC: 32-byte blocks chained like a block cipher's, each block's
// "encipherment" the next 32 key-stream bytes; the tail takes one more.
TEST(CRSymmetricAlgorithm, Rc4ChainsAs32ByteBlocks) {
  const std::vector<uint8_t> key = Pattern(32, 21);
  const std::vector<uint8_t> iv8 = Pattern(8, 22);
  for (size_t length : {0, 5, 32, 40, 64, 100, 1100}) {
    const std::vector<uint8_t> plain = Pattern(length, 23);
    // Enciphering zeros yields the bare key stream. The extra 64 bytes keep the stream longer than
    // the message and non-empty for length 0.
    const std::vector<uint8_t> stream = OracleCipher("RC4", key, {}, std::vector<uint8_t>(length + 64, 0), true);
    // An IV shorter than the 32-byte block is filled up with zeros on the right.
    std::vector<uint8_t> feedback(32, 0);
    std::copy(iv8.begin(), iv8.end(), feedback.begin());
    std::vector<uint8_t> expected = plain;
    size_t pos = 0, off = 0;
    // Each round uses 32 stream bytes, and the cipher block it makes becomes the feedback for the
    // next. For length 40 the loop runs once over stream bytes 0 to 31.
    for (; off + 32 <= length; off += 32, pos += 32) {
      for (size_t i = 0; i < 32; ++i) expected[off + i] ^= feedback[i] ^ stream[pos + i];
      std::copy(expected.begin() + static_cast<long>(off), expected.begin() + static_cast<long>(off) + 32,
                feedback.begin());
    }
    // The tail goes on from the last cipher block, or from the padded IV if there was no whole
    // block. For length 40 it XORs 8 bytes with feedback bytes 0 to 7 and stream bytes 32 to 39.
    for (size_t i = off; i < length; ++i) expected[i] ^= feedback[i - off] ^ stream[pos + i - off];

    auto cipher = Keyed(TCipher_RC4::Class, key);
    cipher->SetIVBytes(iv8);
    std::vector<uint8_t> data = plain;
    cipher->Encrypt(data.data(), data.data(), data.size());
    EXPECT_EQ(ToHex(data), ToHex(expected)) << length;
    cipher->ResetIV();  // restarts the key stream too
    cipher->Decrypt(data.data(), data.data(), data.size());
    EXPECT_EQ(data, plain) << length;
  }
}

// In ECB mode nothing is chained, so zero input shows the key stream itself and makes it visible
// whether the stream went on or started over.
TEST(CRSymmetricAlgorithm, Rc4ResetIVRestartsTheKeyStream) {
  auto cipher = Keyed(TCipher_RC4::Class, Pattern(16, 31), cmECB);
  std::vector<uint8_t> first(32, 0), second(32, 0), again(32, 0);
  cipher->Encrypt(first.data(), first.data(), 32);
  cipher->Encrypt(second.data(), second.data(), 32);
  EXPECT_NE(first, second) << "without ResetIV the stream continues";
  cipher->ResetIV();
  cipher->Encrypt(again.data(), again.data(), 32);
  EXPECT_EQ(again, first);
  // RC4 accepts a null pointer with length 0, which AES refuses below. The upper limit is its
  // 32-byte block: 32 bytes pass and 33 raise.
  EXPECT_NO_THROW(cipher->SetIV(nullptr, 0, 0)) << "RC4 takes an empty IV";
  EXPECT_NO_THROW(cipher->SetIVBytes(std::vector<uint8_t>(32, 1)));
  EXPECT_EQ(MessageOf([&] { cipher->SetIVBytes(std::vector<uint8_t>(33, 1)); }), "Invalid Initialization Vector");
}

// All values are hex strings. Cipher holds the cipher text alone, as long as Plain, and the
// 16-byte Tag is kept apart.
struct GcmCase {
  const char* Name;
  const char* Key;
  const char* IV;
  const char* Plain;
  const char* AAD;
  const char* Cipher;
  const char* Tag;
};

// Shared by cases 4, 5, 6 and 16. Its 60 bytes are three whole blocks and a partial one of 12, so
// the last counter block is used only in part.
constexpr const char* GcmPlain60 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5"
    "aa0de657ba637b39";
// These 20 bytes do not fill two blocks either, so GHASH has to pad the additional data with
// zeros.
constexpr const char* GcmAAD = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
constexpr const char* GcmIV480 =
    "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57"
    "a637b39b";

// The AES test cases published with GCM (McGrew and Viega): 1-6 and
// 13-16; the 64-bit IV of case 5 and the 480-bit IV of case 6 go through
// GHASH.
const GcmCase GcmCases[] = {
    {"1", "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"2", "00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000", "",
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"3", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de"
     "657ba637b391aafd255",
     "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aa"
     "c973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"4", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", GcmPlain60, GcmAAD,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aa"
     "c973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"5", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbad", GcmPlain60, GcmAAD,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b424989b5e1ebac0"
     "f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {"6", "feffe9928665731c6d6a8f9467308308", GcmIV480, GcmPlain60, GcmAAD,
     "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca701e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca41"
     "7034c34aee5",
     "619cc5aefffe0bfa462af43c1699d050"},
    {"13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de"
     "657ba637b391aafd255",
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7"
     "a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", GcmPlain60,
     GcmAAD,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7"
     "a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

// The key must come before the IV, because in GCM the counter block depends on values prepared at
// key setup and SetIVBytes raises without them. The additional data can follow the IV, since it
// only enters the tag once data is processed.
TObjectPtr<TSymmetricAlgorithm> GcmCipher(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                          const std::vector<uint8_t>& aad) {
  auto cipher = Keyed(TCipher_Rijndael::Class, key, cmGCM);
  cipher->SetIVBytes(iv);
  cipher->AdditionalData = aad;
  return cipher;
}

TEST(CRSymmetricAlgorithm, GcmPublishedCases) {
  for (const GcmCase& c : GcmCases) {
    const std::vector<uint8_t> plain = FromHex(c.Plain);
    auto cipher = GcmCipher(FromHex(c.Key), FromHex(c.IV), FromHex(c.AAD));
    std::vector<uint8_t> data = plain;
    cipher->Encrypt(data.data(), data.data(), data.size());
    EXPECT_EQ(ToHex(data), c.Cipher) << "case " << c.Name;
    // After encryption the first 16 bytes of GcmMask hold the finished tag. In the cases with
    // empty plain text this is the real check, as there is no cipher text to compare.
    EXPECT_EQ(ToHex(cipher->GcmMask.data(), 16), c.Tag) << "case " << c.Name;

    // Encrypt has stepped the first object's counter, so decryption starts from a new one.
    // ExpectedTag must be in place before Decrypt, which compares it first.
    auto decryptor = GcmCipher(FromHex(c.Key), FromHex(c.IV), FromHex(c.AAD));
    decryptor->ExpectedTag = FromHex(c.Tag);
    decryptor->Decrypt(data.data(), data.data(), data.size());
    EXPECT_EQ(data, plain) << "case " << c.Name;
  }
}

// The tag is checked before anything is decrypted: a flipped tag byte (or a
// flipped cipher-text byte, or a missing tag) raises and the buffer keeps
// the cipher text; the counter is untouched, so the right tag still works.
TEST(CRSymmetricAlgorithm, GcmRefusesAWrongTagWithCipherTextIntact) {
  // Index 3 is the case named "4", which has both additional data and a partial last block.
  const GcmCase& c = GcmCases[3];
  const std::vector<uint8_t> cipherText = FromHex(c.Cipher);
  auto cipher = GcmCipher(FromHex(c.Key), FromHex(c.IV), FromHex(c.AAD));
  for (size_t i = 0; i < 16; ++i) {
    cipher->ExpectedTag = FromHex(c.Tag);
    // One bit is flipped in each of the 16 bytes in turn, so a comparison that skipped any byte
    // would be noticed.
    cipher->ExpectedTag[i] ^= 0x01;
    std::vector<uint8_t> data = cipherText;
    EXPECT_EQ(MessageOf([&] { cipher->Decrypt(data.data(), data.data(), data.size()); }), "Encrypted data is corrupt");
    EXPECT_EQ(data, cipherText);
  }
  std::vector<uint8_t> data = cipherText;
  data[10] ^= 0x80;
  cipher->ExpectedTag = FromHex(c.Tag);
  EXPECT_EQ(MessageOf([&] { cipher->Decrypt(data.data(), data.data(), data.size()); }), "Encrypted data is corrupt");
  // A second XOR with the same value undoes the flip. The buffer can equal the original again only
  // if the refused call wrote nothing into it.
  data[10] ^= 0x80;
  EXPECT_EQ(data, cipherText);
  // A tag of the wrong length must be refused outright. Comparing only the bytes present would let
  // an empty tag match any message.
  for (size_t tagLength : {0, 15, 17}) {
    cipher->ExpectedTag.assign(tagLength, 0);
    EXPECT_EQ(MessageOf([&] { cipher->Decrypt(data.data(), data.data(), data.size()); }), "Encrypted data is corrupt");
    EXPECT_EQ(data, cipherText);
  }
  // By now this object has refused 16 + 1 + 3 = 20 calls, and its IV was never set again. Correct
  // plain text here therefore shows that no refusal stepped the counter.
  cipher->ExpectedTag = FromHex(c.Tag);
  cipher->Decrypt(data.data(), data.data(), data.size());
  EXPECT_EQ(ToHex(data), GcmPlain60);
}

// libcrypto's GCM: cipher text and tag.
std::vector<uint8_t> OracleGcm(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                               const std::vector<uint8_t>& aad, const std::vector<uint8_t>& plain,
                               std::vector<uint8_t>& tag) {
  const char* name = key.size() == 16 ? "AES-128-GCM" : key.size() == 24 ? "AES-192-GCM" : "AES-256-GCM";
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(CryptoLibraryContext(), name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr);
  // The IV length has to be set after the cipher is chosen and before the IV is given; otherwise
  // libcrypto would take its default of 12 bytes.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
  EVP_EncryptInit_ex2(ctx, nullptr, key.data(), iv.data(), nullptr);
  int n = 0;
  // A null output pointer marks the input as additional data, which must go in ahead of the plain
  // text.
  if (!aad.empty()) EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
  std::vector<uint8_t> out(plain.size() + 16);
  int m = 0;
  EVP_EncryptUpdate(ctx, out.data(), &m, plain.data(), static_cast<int>(plain.size()));
  // For GCM this call adds no bytes but completes the tag, so it must come before the tag is read.
  // It also overwrites n, which may still hold the length of the additional data and would spoil
  // the sum below.
  EVP_EncryptFinal_ex(ctx, out.data() + m, &n);
  out.resize(static_cast<size_t>(m + n));
  tag.assign(16, 0);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag.data());
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return out;
}

TEST(CRSymmetricAlgorithm, GcmAgainstLibcrypto) {
  uint32_t seed = 100;
  // The loops make 3 * 5 * 4 * 7 = 420 combinations. An IV of 12 bytes is used directly in the
  // counter block, while the other sizes go through GHASH. The data sizes cover empty, partial,
  // exact and several blocks for both additional data and text.
  for (size_t keySize : {16, 24, 32})
    for (size_t ivSize : {1, 8, 12, 16, 60})
      for (size_t aadSize : {0, 5, 16, 33})
        for (size_t length : {0, 1, 15, 16, 17, 64, 1100}) {
          // Each initializer is completed before the next one starts, so the seeds go to key, IV,
          // additional data and text in that fixed order.
          const std::vector<uint8_t> key = Pattern(keySize, seed++), iv = Pattern(ivSize, seed++),
                                     aad = Pattern(aadSize, seed++), plain = Pattern(length, seed++);
          std::vector<uint8_t> tag;
          const std::vector<uint8_t> expected = OracleGcm(key, iv, aad, plain, tag);
          auto cipher = GcmCipher(key, iv, aad);
          std::vector<uint8_t> data = plain;
          cipher->Encrypt(data.data(), data.data(), data.size());
          ASSERT_EQ(ToHex(data), ToHex(expected)) << keySize << " " << ivSize << " " << aadSize << " " << length;
          ASSERT_EQ(ToHex(cipher->GcmMask.data(), 16), ToHex(tag));
        }
}

TEST(CRSymmetricAlgorithm, GcmIsForAesOnly) {
  const char* message = "GCM supports only symmetric block ciphers whose block size is 128 bits";
  for (const TSymmetricAlgorithmClass* cls : {static_cast<const TSymmetricAlgorithmClass*>(&TCipher_Blowfish::Class),
                                              static_cast<const TSymmetricAlgorithmClass*>(&TCipher_3DES::Class),
                                              static_cast<const TSymmetricAlgorithmClass*>(&TCipher_RC4::Class)}) {
    auto cipher = cls->Create();
    EXPECT_EQ(MessageOf([&] { cipher->SetMode(cmGCM); }), message) << cls->ClassName();
    // A refused mode must leave the earlier one in force, so the object can still be used in CBC.
    EXPECT_EQ(cipher->Mode, cmCBC);
  }
  auto aes = TCipher_Rijndael::Class.Create();
  aes->SetMode(cmGCM);  // before a key: GHASH is prepared at key setup
  EXPECT_EQ(MessageOf([&] { aes->SetIVBytes(std::vector<uint8_t>(16, 1)); }),
            "TCipher_Rijndael is not initialized. Set Key first");
  // The length is checked before the key: with no key set yet, an empty IV is still reported as an
  // invalid IV.
  EXPECT_EQ(MessageOf([&] { aes->SetIV(nullptr, 0, 0); }), "Invalid Initialization Vector");
  aes->SetKey(std::vector<uint8_t>(16, 0));
  aes->SetIVBytes(std::vector<uint8_t>(12, 0));
  // A 12-byte IV fills the front of the counter block and the last four bytes hold the count,
  // starting at 1.
  EXPECT_EQ(ToHex(aes->IV), "00000000000000000000000000000001");
}

TEST(CRSymmetricAlgorithm, KeysAndIVs) {
  auto aes = TCipher_Rijndael::Class.Create();
  std::vector<uint8_t> data(16, 0);
  EXPECT_EQ(MessageOf([&] { aes->Encrypt(data.data(), data.data(), 16); }),
            "TCipher_Rijndael is not initialized. Set Key first");
  EXPECT_EQ(MessageOf([&] { aes->Decrypt(data.data(), data.data(), 16); }),
            "TCipher_Rijndael is not initialized. Set Key first");
  // A non-zero filling makes it visible that SetKey clears the IV. It follows that an IV must be
  // set after the key, or it is lost.
  aes->IV.assign(16, 0x77);
  aes->SetKey(Pattern(16, 41));
  EXPECT_EQ(ToHex(aes->IV), std::string(32, '0')) << "a key setup zeroes the IV";
  // Eight bytes are accepted for a 16-byte block and padded with zeros on the right. The chaining
  // register takes the same value at once, so the next call starts from the new IV.
  aes->SetIVBytes(FromHex("0102030405060708"));
  EXPECT_EQ(ToHex(aes->IV), "01020304050607080000000000000000");
  EXPECT_EQ(aes->FeedbackRegister, aes->IV);
  EXPECT_EQ(MessageOf([&] { aes->SetIV(nullptr, 0, 0); }), "Invalid Initialization Vector");
  // One byte more than the block is refused instead of being cut off.
  EXPECT_EQ(MessageOf([&] { aes->SetIVBytes(std::vector<uint8_t>(17, 1)); }), "Invalid Initialization Vector");
  const std::vector<uint8_t> source = FromHex("00112233445566778899aabbccddeeff0011");
  std::vector<uint8_t> dest(20, 0xEE);
  aes->ClearIV();
  // The offsets are chosen to touch both ends: 2 + 16 = 18 is the size of source, and 4 + 16 = 20
  // is the size of dest. The byte just before the destination offset must stay as it was.
  aes->Encrypt(source.data(), 2, 16, dest.data(), 4);
  EXPECT_EQ(dest[3], 0xEE);
  std::vector<uint8_t> direct(source.begin() + 2, source.end());
  aes->ClearIV();
  aes->Encrypt(direct.data(), direct.data(), 16);
  EXPECT_TRUE(std::equal(direct.begin(), direct.end(), dest.begin() + 4));

  // The ECB mode takes whole blocks only.
  aes->SetMode(cmECB);
  // ECB has no chaining value to mask a partial block with, so 15 bytes raise instead of taking
  // the tail path that CBC has.
  EXPECT_EQ(MessageOf([&] { aes->Encrypt(data.data(), data.data(), 15); }),
            "ECB mode of TCipher_Rijndael needs whole 16-byte blocks");

  // Clear takes the cipher back to its state before a key, so it refuses to work until SetKey is
  // called again.
  aes->Clear();
  EXPECT_FALSE(aes->Initialized);
  EXPECT_EQ(MessageOf([&] { aes->Encrypt(data.data(), data.data(), 16); }),
            "TCipher_Rijndael is not initialized. Set Key first");
}

// EncryptAndResetIV starts every call from the same IV.
TEST(CRSymmetricAlgorithm, EncryptAndResetIV) {
  // 56 bytes, or 448 bits, is the longest key Blowfish takes.
  auto bf = Keyed(TCipher_Blowfish::Class, Pattern(56, 51));
  bf->SetIVBytes(Pattern(8, 52));
  // Twelve bytes make one 8-byte block and a 4-byte tail, so the reset is checked after a partial
  // block too.
  std::vector<uint8_t> a(12, 0), b(12, 0);
  bf->EncryptAndResetIV(a.data(), a.size());
  bf->EncryptAndResetIV(b.data(), b.size());
  EXPECT_EQ(a, b);
  EXPECT_EQ(bf->FeedbackRegister, bf->IV);
}

// Keys and IVs come from the system random source: never the same twice.
TEST(CRSymmetricAlgorithm, GeneratedKeysAndIVs) {
  auto aes = TCipher_Rijndael::Class.Create();
  aes->GenerateKey();
  EXPECT_TRUE(aes->Initialized);
  // A generated key has the longest size the cipher supports, which is 32 bytes for AES and,
  // further down, 256 for RC4.
  EXPECT_EQ(aes->KeyLength, 32);
  aes->GenerateIV();
  const std::vector<uint8_t> first = aes->IV;
  aes->GenerateIV();
  // Two random 16-byte values match with a chance of 1 in 2 to the power of 128, so this
  // comparison does not make the test unstable.
  EXPECT_NE(aes->IV, first);
  EXPECT_EQ(aes->FeedbackRegister, aes->IV);
  std::vector<uint8_t> a(16, 0), b(16, 0);
  // Drops the generated IV, so the first result depends on the key alone.
  aes->ClearIV();
  aes->Encrypt(a.data(), a.data(), 16);
  aes->GenerateKey();
  aes->Encrypt(b.data(), b.data(), 16);
  EXPECT_NE(a, b);
  auto rc4 = TCipher_RC4::Class.Create();
  rc4->GenerateKey();
  EXPECT_EQ(rc4->KeyLength, 256);
}

}  // namespace
}  // namespace ostrix
