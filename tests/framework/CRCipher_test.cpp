/*
 * Checks the symmetric ciphers against published vectors and pins what surrounds them: sizes,
 * accepted key lengths, error messages and the behaviour without the legacy provider. A cipher is
 * created from its class object, keyed with SetKey and then run over a buffer with Encrypt or
 * Decrypt; Keyed returns one that is ready to run. The provider test reloads the crypto library
 * for the whole process and has to put it back, because the other tests depend on it.
 */
#include "framework/CRCipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "framework/CRHash.h"
#include "platform/Exceptions.h"

namespace ostrix {
namespace {

using testing::FromHex;
using testing::ToHex;

// Block functions are checked in ECB mode.
TObjectPtr<TSymmetricAlgorithm> Keyed(const TSymmetricAlgorithmClass& cls, const std::vector<uint8_t>& key) {
  // A fresh cipher is in cmCBC, where a block's result also depends on chaining. In ECB it depends
  // on the key and the block alone, which is what the published answers state.
  return testing::Keyed(cls, key, cmECB);
}

// Key, Plain and Cipher are hex, in either case and possibly with spaces. The data of a row is a
// whole number of blocks, 24 bytes or three blocks for triple DES, so padding plays no part.
struct BlockAnswer {
  const TSymmetricAlgorithmClass* Class;
  const char* Key;
  const char* Plain;
  const char* Cipher;
};

// FIPS 197 appendix C; the DES examples of FIPS 81 and the classic worked
// example; SP 800-67's triple-DES example; Blowfish's published test set
// (fixed keys and the variable-length keys over FEDCBA9876543210); RFC 2144
// appendix B.1.
const BlockAnswer BlockAnswers[] = {
    {&TCipher_Rijndael::Class, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {&TCipher_Rijndael::Class, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {&TCipher_Rijndael::Class, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {&TCipher_1DES::Class, "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {&TCipher_1DES::Class, "0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {&TCipher_1DES::Class, "0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {&TCipher_3DES::Class, "0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123",
     "54686520717566636b2062726f776e20666f78206a756d70" /* "The qufck brown fox jump" */,
     "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900"},
    {&TCipher_Blowfish::Class, "0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {&TCipher_Blowfish::Class, "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {&TCipher_Blowfish::Class, "3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {&TCipher_Blowfish::Class, "1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {&TCipher_Blowfish::Class, "0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {&TCipher_Blowfish::Class, "1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {&TCipher_Blowfish::Class, "FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {&TCipher_Blowfish::Class, "7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {&TCipher_Blowfish::Class, "0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {&TCipher_Cast128::Class, "0123456712345678234567893456789A", "0123456789ABCDEF", "238B4FE5847E44B2"},
    {&TCipher_Cast128::Class, "01234567123456782345", "0123456789ABCDEF", "EB6A711A2C02271B"},
    {&TCipher_Cast128::Class, "0123456712", "0123456789ABCDEF", "7AC816D16E9B302E"},
};

// Each vector runs both ways on one keyed object. ECB carries nothing over from the encryption, so
// decrypting the result has to give the plain text back.
TEST(CRCipher, KnownAnswersOfTheStandards) {
  for (const BlockAnswer& ka : BlockAnswers) {
    std::vector<uint8_t> data = FromHex(ka.Plain);
    // Encrypt writes over data, so the original has to be copied first.
    const std::vector<uint8_t> plain = data;
    auto cipher = Keyed(*ka.Class, FromHex(ka.Key));
    cipher->Encrypt(data.data(), data.data(), data.size());
    // ToHex writes lower case while much of the table is upper case; sending the expected text
    // through FromHex and ToHex brings both to one form.
    EXPECT_EQ(ToHex(data), ToHex(FromHex(ka.Cipher))) << ka.Class->ClassName() << " key " << ka.Key;
    cipher->Decrypt(data.data(), data.data(), data.size());
    EXPECT_EQ(data, plain);
  }
}

// Blowfish's variable-key-length set: the first k bytes of one key.
TEST(CRCipher, BlowfishVariableKeyLengths) {
  const std::vector<uint8_t> key = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const char* expected[] = {"BE1E639408640F05", "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D",
                            "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6",
                            "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
                            "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8",
                            "10851C0E3858DA9F", "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD",
                            "05044B62FA52D080"};
  // Four bytes, or 32 bits, is the shortest key the class takes. So expected[0] belongs to length
  // 4 and expected[20] to the full 24 bytes.
  for (size_t length = 4; length <= 24; ++length) {
    auto cipher = Keyed(TCipher_Blowfish::Class, std::vector<uint8_t>(key.begin(), key.begin() + length));
    std::vector<uint8_t> block = FromHex("FEDCBA9876543210");
    cipher->Encrypt(block.data(), block.data(), block.size());
    EXPECT_EQ(ToHex(block), ToHex(FromHex(expected[length - 4]))) << length;
  }
}

// RFC 6229: the key stream of RC4 for a 40-bit and a 128-bit key.
TEST(CRCipher, Rc4KeyStream) {
  struct {
    const char* Key;
    const char* Stream;  // offsets 0 to 31
  } cases[] = {
      {"0102030405", "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
      {"0102030405060708090a0b0c0d0e0f10", "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
  };
  for (const auto& c : cases) {
    auto cipher = Keyed(TCipher_RC4::Class, FromHex(c.Key));
    std::vector<uint8_t> zeros(32, 0);
    // RC4 combines its key stream with the data by XOR, so encrypting zeros yields the key stream
    // itself.
    cipher->Encrypt(zeros.data(), zeros.data(), zeros.size());
    EXPECT_EQ(ToHex(zeros), c.Stream);
  }
}

// Two-key triple DES is E(K1) D(K2) E(K1) of single DES.
TEST(CRCipher, TripleDesWithTwoKeys) {
  const std::vector<uint8_t> k1 = FromHex("0123456789ABCDEF"), k2 = FromHex("23456789ABCDEF01");
  std::vector<uint8_t> key = k1;
  // A 16-byte key selects the two-key form, in which K1 serves again as the third key.
  key.insert(key.end(), k2.begin(), k2.end());
  auto triple = Keyed(TCipher_3DES::Class, key);
  auto des1 = Keyed(TCipher_1DES::Class, k1);
  auto des2 = Keyed(TCipher_1DES::Class, k2);
  std::vector<uint8_t> a = FromHex("5468652071756663"), b = a;
  triple->Encrypt(a.data(), a.data(), 8);
  // The same block goes through the three single-DES steps by hand, and the middle one decrypts.
  des1->Encrypt(b.data(), b.data(), 8);
  des2->Decrypt(b.data(), b.data(), 8);
  des1->Encrypt(b.data(), b.data(), 8);
  EXPECT_EQ(ToHex(a), ToHex(b));
  // The fixed answer is needed as well, since an error shared by both classes would still leave a
  // and b equal.
  EXPECT_EQ(ToHex(a), "c44862f70cf2fbdc");
}

TEST(CRCipher, SizesOfTheClasses) {
  struct {
    const TSymmetricAlgorithmClass* Class;
    // Block is in bytes, but Min, Max and Skip are in bits: Blowfish takes 32 to 448 bits in steps
    // of 8, and single DES has Skip 0 because 64 is its one size. BlockSizeAnswer differs from
    // Block for RC4 alone, where GetBlockSize gives 1 although the field holds 32.
    int32_t Block, State, Min, Max, Skip, BlockSizeAnswer;
  } rows[] = {
      {&TCipher_Blowfish::Class, 8, 4168, 32, 448, 8, 8},  {&TCipher_Rijndael::Class, 16, 480, 128, 256, 64, 16},
      {&TCipher_1DES::Class, 8, 256, 64, 64, 0, 8},        {&TCipher_3DES::Class, 8, 768, 128, 192, 64, 8},
      {&TCipher_Cast128::Class, 8, 128, 40, 128, 8, 8},    {&TCipher_RC4::Class, 32, 512, 40, 2048, 8, 1},
  };
  for (const auto& r : rows) {
    int32_t block = 0, state = 0;
    TKeySizes sizes;
    r.Class->GetSizes(block, state, sizes);
    EXPECT_EQ(block, r.Block);
    EXPECT_EQ(state, r.State);
    EXPECT_EQ(sizes.MinSize, r.Min);
    EXPECT_EQ(sizes.MaxSize, r.Max);
    EXPECT_EQ(sizes.SkipSize, r.Skip);
    auto cipher = r.Class->Create();
    EXPECT_EQ(cipher->BlockSize, r.Block);
    // Counts 32-bit words, so a 16-byte block makes 4 and RC4's 32 bytes make 8.
    EXPECT_EQ(cipher->BlockWords, r.Block / 4);
    EXPECT_EQ(cipher->KeyLength, r.Max / 8) << "a fresh cipher reports its largest key";
    EXPECT_EQ(cipher->GetBlockSize(), r.BlockSizeAnswer);
    EXPECT_EQ(cipher->Mode, cmCBC);
    EXPECT_FALSE(cipher->Initialized);
  }
  // A 3DES object also answers to the name TCipher_1DES, so a test by that name does not tell the
  // two apart.
  EXPECT_TRUE(IsObjectOfClassName(TCipher_3DES::Class.Create().get(), "TCipher_1DES"));
}

// One object per row takes the good keys first and the bad ones after, so the first refusal meets
// a cipher that already holds a key. That key must not stay usable, which is why Initialized has
// to turn false.
TEST(CRCipher, KeyLengthsAreCheckedFirst) {
  struct {
    const TSymmetricAlgorithmClass* Class;
    std::vector<size_t> Good, Bad;
    // Smallest and largest key in bytes. The message leaves out the steps in between: a 20-byte
    // Rijndael key is refused with "must be 16-32 bytes", because only 16, 24 and 32 fit.
    const char* Bounds;
  } rows[] = {
      {&TCipher_Blowfish::Class, {4, 5, 32, 56}, {3, 57, 64}, "4-56"},
      {&TCipher_Rijndael::Class, {16, 24, 32}, {8, 15, 20, 33}, "16-32"},
      {&TCipher_1DES::Class, {8}, {7, 9, 16}, "8-8"},
      {&TCipher_3DES::Class, {16, 24}, {8, 20, 32}, "16-24"},
      {&TCipher_Cast128::Class, {5, 10, 11, 16}, {4, 17}, "5-16"},
      {&TCipher_RC4::Class, {5, 32, 256}, {4, 257}, "5-256"},
  };
  for (const auto& r : rows) {
    auto cipher = r.Class->Create();
    for (size_t n : r.Good) {
      EXPECT_NO_THROW(cipher->SetKey(std::vector<uint8_t>(n, 0x5A))) << r.Class->ClassName() << " " << n;
      EXPECT_TRUE(cipher->Initialized);
      EXPECT_EQ(cipher->KeyLength, static_cast<int32_t>(n));
    }
    for (size_t n : r.Bad) {
      try {
        cipher->SetKey(std::vector<uint8_t>(n, 0x5A));
        ADD_FAILURE() << r.Class->ClassName() << " took a key of " << n << " bytes";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message, std::string("Length from Encryption key is invalid.\r\nKeysize for ") +
                                 std::string(r.Class->ClassName()) + " must be " + r.Bounds + " bytes");
      }
      EXPECT_FALSE(cipher->Initialized) << "a refused key leaves the cipher without key";
    }
  }
  // CAST-128 runs 12 rounds for keys of up to 80 bits and 16 for longer ones. Rounds has to be
  // worked out anew by each SetKey, as one object goes from 10 bytes to 11 here.
  auto cast = TCipher_Cast128::Class.Create();
  cast->SetKey(std::vector<uint8_t>(10, 1));
  EXPECT_EQ(static_cast<TCipher_Cast128*>(cast.get())->Rounds, 12);
  cast->SetKey(std::vector<uint8_t>(11, 1));
  EXPECT_EQ(static_cast<TCipher_Cast128*>(cast.get())->Rounds, 16);
}

// Without the legacy provider the ciphers it supplies fail when keyed, with
// a message that says why; the others still work.
TEST(CRCipher, MissingProviderFailsClearlyWhenKeyed) {
  CryptoLibraryFinalize();
  // Passing false leaves out the legacy provider for the whole process, until the library is
  // initialised again at the end of the test.
  CryptoLibraryInitialize(false);
  const TSymmetricAlgorithmClass* legacy[] = {&TCipher_Blowfish::Class, &TCipher_1DES::Class, &TCipher_Cast128::Class,
                                              &TCipher_RC4::Class};
  for (const TSymmetricAlgorithmClass* cls : legacy) {
    auto cipher = cls->Create();
    try {
      // Eight bytes is a valid key for all four classes, so the error cannot come from the length
      // check.
      cipher->SetKey(std::vector<uint8_t>(8, 1));
      ADD_FAILURE() << cls->ClassName();
    } catch (const Exception& e) {
      EXPECT_NE(e.Message.find(std::string(cls->ClassName()) + " is not available"), std::string::npos) << e.Message;
      EXPECT_NE(e.Message.find("legacy provider"), std::string::npos) << e.Message;
    }
    EXPECT_FALSE(cipher->Initialized);
  }
  // A hash has no key to wait for, so THash_MD4 raises on creation, whereas Create of the ciphers
  // above succeeds and only SetKey raises.
  EXPECT_THROW(CreateObject<THash_MD4>(), Exception);
  EXPECT_NO_THROW(Keyed(TCipher_Rijndael::Class, std::vector<uint8_t>(16, 1)));
  EXPECT_NO_THROW(Keyed(TCipher_3DES::Class, std::vector<uint8_t>(24, 1)));
  // Brings the legacy provider back; otherwise later tests in the same process would find its
  // ciphers unavailable. Keying Blowfish confirms that it is there again.
  CryptoLibraryFinalize();
  CryptoLibraryInitialize();
  EXPECT_NO_THROW(Keyed(TCipher_Blowfish::Class, std::vector<uint8_t>(8, 1)));
}

}  // namespace
}  // namespace ostrix
