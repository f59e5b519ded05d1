/*
 * Checks the digest classes and byte helpers declared in CRHash.h with GoogleTest. Digests are
 * compared with a table of published vectors and, for lengths near block edges, with libcrypto's
 * output through OracleDigest. Objects are made through their class objects, so one loop can cover
 * several algorithms, and both the one-shot ComputeHash and the TransformBlock,
 * TransformFinalBlock, HashValue sequence are exercised. The remaining tests pin down the helpers'
 * argument units, sign conventions and handling of null input.
 */
#include "framework/CRHash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CryptoTestSupport.h"

namespace ostrix {
namespace {

using testing::Bytes;
using testing::ToHex;

// Creates through the class object, so the concrete algorithm is chosen at run time by a table
// entry rather than by a template argument.
TObjectPtr<THashAlgorithm> NewHash(const THashAlgorithmClass& cls) { return cls.Create(); }

// One row of the vector table. Digest is lowercase hex and must match the format ToHex produces.
struct KnownAnswer {
  const THashAlgorithmClass* Class;
  std::string Message;
  const char* Digest;
};

// These strings must stay above KnownAnswers: namespace-scope objects in one source file are
// initialised in order of definition, and the table copies them while it is being built.
const std::string Alphabet = "abcdefghijklmnopqrstuvwxyz";
const std::string AlphaNumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string Digits80 = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
// 56 bytes, which is 448 bits. With the 0x80 byte and the 8-byte length this needs 65 bytes, so
// padding spills into a second 64-byte block.
const std::string Message448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string Message896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// RFC 1320 and RFC 1321 appendix A.5, FIPS 180-4 examples.
const std::vector<KnownAnswer> KnownAnswers = {
    {&THash_MD4::Class, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {&THash_MD4::Class, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {&THash_MD4::Class, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {&THash_MD4::Class, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {&THash_MD4::Class, Alphabet, "d79e1c308aa5bbcdeea8ed63df412da9"},
    {&THash_MD4::Class, AlphaNumeric, "043f8582f241db351ce627e153e7f0e4"},
    {&THash_MD4::Class, Digits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    {&THash_MD5::Class, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {&THash_MD5::Class, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {&THash_MD5::Class, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {&THash_MD5::Class, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {&THash_MD5::Class, Alphabet, "c3fcd3d76192e4007dfb496cca67e13b"},
    {&THash_MD5::Class, AlphaNumeric, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {&THash_MD5::Class, Digits80, "57edf4a22be3c955ac49da2e2107b67a"},
    {&THash_SHA1::Class, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {&THash_SHA1::Class, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {&THash_SHA1::Class, Message448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {&THash_SHA1::Class, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {&THash_SHA2_256::Class, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {&THash_SHA2_256::Class, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {&THash_SHA2_256::Class, Message448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {&THash_SHA2_256::Class, std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {&THash_SHA2_512::Class, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {&THash_SHA2_512::Class, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {&THash_SHA2_512::Class, Message896,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {&THash_SHA2_512::Class, std::string(1000000, 'a'),
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

TEST(CRHash, KnownAnswersOfTheStandards) {
  for (const KnownAnswer& ka : KnownAnswers) {
    auto hash = NewHash(*ka.Class);
    const std::vector<uint8_t> digest = hash->ComputeHash(Bytes(ka.Message));
    EXPECT_EQ(ToHex(digest), ka.Digest) << ka.Class->ClassName() << " of " << ka.Message.size() << " bytes";
    // Must come before the second ComputeHash call, so that HashValue is compared with the digest
    // of the first run.
    EXPECT_EQ(hash->HashValue, digest);
    // ComputeHash leaves the object ready: the same input gives the same digest.
    EXPECT_EQ(ToHex(hash->ComputeHash(Bytes(ka.Message))), ka.Digest);
  }
}

// The order is part of the contract: the tests below pair entries by index with their own arrays
// of sizes and libcrypto names. Adding an algorithm means extending those arrays at the same
// position, or the loops read past their end.
const THashAlgorithmClass* const AllHashes[] = {&THash_MD4::Class, &THash_MD5::Class, &THash_SHA1::Class,
                                                &THash_SHA2_256::Class, &THash_SHA2_512::Class};

TEST(CRHash, DigestSizes) {
  const int32_t sizes[] = {16, 16, 20, 32, 64};
  for (size_t i = 0; i < std::size(AllHashes); ++i) {
    auto hash = NewHash(*AllHashes[i]);
    EXPECT_EQ(hash->HashSize(), sizes[i]) << AllHashes[i]->ClassName();
    // HashValue stays empty until a digest has been finished, even though HashSize is already
    // known.
    EXPECT_TRUE(hash->HashValue.empty());
  }
  // The shared SHA base cannot be instantiated, so it has no place in AllHashes, yet a SHA-1
  // object still answers to its name.
  EXPECT_TRUE(THash_SHA::Class.IsAbstract());
  EXPECT_TRUE(IsObjectOfClassName(NewHash(THash_SHA1::Class).get(), "THash_SHA"));
}

// Inputs around the padding boundaries, whole and in pieces of 1, 63 and the
// rest, against libcrypto's one-shot digest.
TEST(CRHash, PaddingBoundariesAndSplitInput) {
  const char* names[] = {"MD4", "MD5", "SHA1", "SHA256", "SHA512"};
  for (size_t i = 0; i < std::size(AllHashes); ++i) {
    // With 64-byte blocks, 55 + 1 + 8 = 64 just fits and 56 needs another block. SHA-512 has
    // 128-byte blocks and a 16-byte length, so its edge lies between 111 and 112.
    for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 111, 112, 113, 127, 128, 129, 1000}) {
      std::vector<uint8_t> input(length);
      for (size_t k = 0; k < length; ++k) input[k] = static_cast<uint8_t>(k * 7 + 3);
      const std::vector<uint8_t> expected = testing::OracleDigest(names[i], input);
      auto hash = NewHash(*AllHashes[i]);
      EXPECT_EQ(hash->ComputeHash(input), expected) << names[i] << " " << length;

      // The clamps keep short inputs in range. Length 56 splits into 1, 55 and 0 bytes, length
      // 1000 into 1, 63 and 936.
      const size_t first = std::min<size_t>(1, length);
      const size_t second = std::min<size_t>(63, length - first);
      // A null output means the data is only hashed, not copied. State becomes 1 even when length
      // is 0 and the piece is empty.
      hash->TransformBlock(input.data(), 0, first, nullptr, 0);
      EXPECT_EQ(hash->State, 1);
      hash->TransformBlock(input.data(), first, second, nullptr, 0);
      hash->TransformFinalBlock(input.data(), first + second, length - first - second);
      EXPECT_EQ(hash->State, 0);
      EXPECT_EQ(hash->HashValue, expected) << names[i] << " split " << length;
      hash->Initialize();
    }
  }
}

TEST(CRHash, TransformBlockCopiesToAnotherPlace) {
  auto hash = CreateObject<THash_MD5>();
  const std::vector<uint8_t> input = Bytes("abcdef");
  std::vector<uint8_t> output(10, 0);
  // Takes four bytes from input offset 1 and writes them at output offset 3. The return value is
  // the number of bytes handled.
  EXPECT_EQ(hash->TransformBlock(input.data(), 1, 4, output.data(), 3), 4u);
  EXPECT_EQ(std::string(output.begin() + 3, output.begin() + 7), "bcde");
  // An empty final block only finishes the digest, which therefore covers "bcde" and not the whole
  // input.
  hash->TransformFinalBlock(nullptr, 0, 0);
  EXPECT_EQ(hash->HashValue, testing::OracleDigest("MD5", Bytes("bcde")));
  // Absent data or a zero count is ignored.
  hash->Initialize();
  hash->HashCore(nullptr, 0, 5);
  hash->HashCore(input.data(), 0, 0);
  EXPECT_EQ(ToHex(hash->HashFinal()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(CRHash, ByteHelpers) {
  EXPECT_EQ(RotateLeft32(0x80000001u, 1), 0x00000003u);
  // The count is taken modulo 32, so 36 rotates by 4.
  EXPECT_EQ(RotateLeft32(0x12345678u, 36), 0x23456781u);
  EXPECT_EQ(RotateLeft32(0x12345678u, 0), 0x12345678u);
  const uint8_t reversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (uint8_t v = 0; v < 16; ++v) EXPECT_EQ(ReverseNibbleBits(v), reversed[v]);
  EXPECT_EQ(ByteSwap32(0x11223344u), 0x44332211u);
  EXPECT_EQ(ByteSwap64(0x1122334455667788ull), 0x8877665544332211ull);
  uint32_t words[2] = {0x01020304u, 0xAABBCCDDu};
  // Source and destination are the same array, so swapping in place has to work. The count is in
  // words, not bytes.
  ByteSwap32(words, words, 2);
  EXPECT_EQ(words[0], 0x04030201u);
  EXPECT_EQ(words[1], 0xDDCCBBAAu);
  uint64_t longs[1] = {0x0102030405060708ull};
  ByteSwap64(longs, longs, 1);
  EXPECT_EQ(longs[0], 0x0807060504030201ull);

  std::vector<uint8_t> buffer(16, 0xF0);
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // The offset counts 32-bit words while the length counts bytes: offset 1 starts at byte 4, so
  // bytes 4 to 14 change and byte 15 keeps 0xF0.
  XorBuffer(buffer.data(), 1, data.data(), data.size());
  EXPECT_EQ(ToHex(buffer), "f0f0f0f0f1f2f3f4f5f6f7f8f9fafbf0");
  XorBuffer(nullptr, 0, data.data(), data.size());  // nothing

  EXPECT_EQ(CompareBytes("abcd", "abcd", 4), 0);
  // The result is the second operand's byte minus the first's at the first difference, here 2.
  // That sign is the reverse of memcmp.
  EXPECT_EQ(CompareBytes("abcd", "abed", 4), 'e' - 'c');
  EXPECT_EQ(CompareBytes("abed", "abcd", 4), 'c' - 'e');

  uint8_t be[6] = {};
  // Unlike XorBuffer, the offset here is in bytes, so the value fills bytes 1 to 4 and both
  // neighbours stay zero.
  WriteUInt32BE(0xA1B2C3D4u, be, 1);
  EXPECT_EQ(ToHex(be, 6), "00a1b2c3d400");
}

// Over zeros, every byte is the top byte of the next generator value.
TEST(CRHash, LcgMixBytesOverZeros) {
  uint8_t buffer[5] = {};
  uint32_t seed = 12345;
  uint32_t expected = seed;
  const uint32_t result = LcgMixBytes(seed, buffer, sizeof buffer);
  for (uint8_t byte : buffer) {
    // Relies on unsigned 32-bit arithmetic wrapping around.
    expected = expected * 134775813u + 1u;
    EXPECT_EQ(byte, static_cast<uint8_t>(expected >> 24));
  }
  // The return value is the generator state after the last byte. With a null buffer no step is
  // taken and the seed comes back unchanged.
  EXPECT_EQ(result, expected);
  EXPECT_EQ(LcgMixBytes(77, nullptr, 4), 77u);
}

}  // namespace
}  // namespace ostrix
