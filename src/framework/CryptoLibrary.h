// The block functions, key streams and digests behind the framework's ciphers
// and hashes come from OpenSSL's libcrypto. They are fetched once, at start-up,
// from a private library context that has the default and the legacy provider
// loaded (Blowfish, single DES, CAST-128, RC4 and MD4 live in the legacy one).
// The process-wide default context, which Python's ssl and hashlib share, is
// never touched.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace ostrix {

// The unpadded ECB block functions (RC4: its key stream) the ciphers use.
enum class TCryptoCipherKind : uint8_t {
  BlowfishEcb,
  Aes128Ecb,
  Aes192Ecb,
  Aes256Ecb,
  DesEcb,
  DesEde2Ecb,  // triple DES with K3 = K1 (16-byte key)
  DesEde3Ecb,  // triple DES with three keys (24-byte key)
  Cast5Ecb,
  Rc4,
  Count
};

enum class TCryptoDigestKind : uint8_t { Md4, Md5, Sha1, Sha256, Sha512, Count };

// Creates the private context, loads the two providers and fetches every
// algorithm. A provider that cannot be loaded leaves its algorithms missing;
// they fail when used (see CryptoCipher). loadLegacyProvider false leaves the
// legacy provider out on purpose (the tests of that failure use it).
void CryptoLibraryInitialize(bool loadLegacyProvider = true);
// Frees the fetched algorithms, the providers and the context.
void CryptoLibraryFinalize();

// The fetched algorithm. When it is missing, raises an Exception that names
// the requesting class (user) and the provider that supplies the algorithm.
const EVP_CIPHER* CryptoCipher(TCryptoCipherKind kind, std::string_view user);
const EVP_MD* CryptoDigest(TCryptoDigestKind kind, std::string_view user);
// The private context (nullptr before start-up and after shut-down).
OSSL_LIB_CTX* CryptoLibraryContext();

struct EvpCipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept;
};
using TEvpCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxDeleter>;
// A new cipher context; raises when OpenSSL cannot allocate one.
TEvpCipherCtx NewEvpCipherCtx();

struct EvpMdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const noexcept;
};
using TEvpMdCtx = std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter>;
TEvpMdCtx NewEvpMdCtx();

// Raises an Exception "<what> failed" with OpenSSL's first queued error text,
// and clears OpenSSL's error queue of this thread.
[[noreturn]] void RaiseCryptoLibraryError(std::string_view what);

// Overwrites count bytes with zeros in a way the compiler does not drop.
void WipeBytes(void* data, size_t count) noexcept;

}  // namespace ostrix
