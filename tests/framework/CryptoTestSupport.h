// Helpers of the cipher, digest and encryption tests: hexadecimal text, a
// deterministic random source, and libcrypto used directly as an oracle.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/CRRNG.h"
#include "framework/CRSymmetricAlgorithm.h"
#include "framework/CryptoLibrary.h"
#include "platform/Exceptions.h"

namespace ostrix::testing {

inline std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int high = -1;
  for (char c : hex) {
    const int d = digit(c);
    if (d < 0) continue;  // blanks between groups
    if (high < 0) {
      high = d;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  return bytes;
}

inline std::string ToHex(const void* data, size_t count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < count; ++i) {
    text += digits[p[i] >> 4];
    text += digits[p[i] & 15];
  }
  return text;
}
inline std::string ToHex(const std::vector<uint8_t>& bytes) { return ToHex(bytes.data(), bytes.size()); }

// The message of the Exception the action raises ("no exception" when none);
// className receives its class name.
inline std::string MessageOf(const std::function<void()>& action, std::string* className = nullptr) {
  try {
    action();
  } catch (const Exception& e) {
    if (className) *className = e.ClassName();
    return e.Message;
  }
  return "no exception";
}

// A cipher of the class in that mode with that key.
inline TObjectPtr<TSymmetricAlgorithm> Keyed(const TSymmetricAlgorithmClass& cls, const std::vector<uint8_t>& key,
                                             TCipherMode mode) {
  auto cipher = cls.Create();
  cipher->SetMode(mode);
  cipher->SetKey(key);
  return cipher;
}

inline std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Counts up from a start byte: every draw is predictable.
class TCountingRandom : public TScRandomLFSR {
public:
  OSTRIX_CLASS(TCountingRandom, TScRandomLFSR, TClassImpl<TCountingRandom, TScRandomLFSRClass>)
  using TScRandom::Random;
  void Random(void* data, int32_t count) override {
    auto* p = static_cast<uint8_t*>(data);
    for (int32_t i = 0; i < count; ++i) p[i] = Next++;
  }
  uint8_t Next = 0;
};

// libcrypto's own unpadded mode over the test's key and IV, from the
// framework's private library context (the legacy ciphers live there).
inline std::vector<uint8_t> OracleCipher(const char* name, const std::vector<uint8_t>& key,
                                         const std::vector<uint8_t>& iv, const std::vector<uint8_t>& input,
                                         bool encrypt) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(CryptoLibraryContext(), name, nullptr);
  if (!cipher) return {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(input.size() + 64);
  int n1 = 0, n2 = 0;
  EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt, nullptr);
  EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt, nullptr);
  EVP_CipherUpdate(ctx, out.data(), &n1, input.data(), static_cast<int>(input.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n1, &n2);
  out.resize(static_cast<size_t>(n1 + n2));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return out;
}

inline std::vector<uint8_t> OracleDigest(const char* name, const std::vector<uint8_t>& input) {
  EVP_MD* md = EVP_MD_fetch(CryptoLibraryContext(), name, nullptr);
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_Digest(input.data(), input.size(), out.data(), &n, md, nullptr);
  out.resize(n);
  EVP_MD_free(md);
  return out;
}

}  // namespace ostrix::testing
