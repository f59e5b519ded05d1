// The block functions, key streams and digests behind the framework's ciphers
// and hashes come from OpenSSL's libcrypto. Nothing of it is loaded before a
// cipher, a digest or a cipher context is first asked for: then, once for the
// process and under a lock, the library itself is opened (dlopen: a program
// that never encrypts or hashes does not pay for loading and relocating it),
// a private library context is created with the default and the legacy
// provider loaded (Blowfish, single DES, CAST-128, RC4 and MD4 live in the
// legacy one), and every algorithm is fetched. The process-wide default
// context, which Python's ssl and hashlib share, is never touched.
#pragma once

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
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

// The libcrypto entry points the framework calls, resolved when the library
// is loaded.
#define OSTRIX_CRYPTO_FUNCTIONS(X)                                                                     \
  X(OSSL_LIB_CTX_new) X(OSSL_LIB_CTX_free) X(OSSL_PROVIDER_load) X(OSSL_PROVIDER_unload)              \
  X(EVP_CIPHER_fetch) X(EVP_CIPHER_free) X(EVP_MD_fetch) X(EVP_MD_free) X(ERR_get_error)               \
  X(ERR_clear_error) X(ERR_error_string_n) X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free)               \
  X(EVP_CIPHER_CTX_reset) X(EVP_CIPHER_CTX_get_key_length) X(EVP_CIPHER_CTX_set_key_length)           \
  X(EVP_CIPHER_CTX_set_padding) X(EVP_CIPHER_get_block_size) X(EVP_CipherInit_ex2) X(EVP_CipherUpdate) \
  X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex2) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex) \
  X(CRYPTO_memcmp)

struct TCryptoApi {
#define OSTRIX_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  OSTRIX_CRYPTO_FUNCTIONS(OSTRIX_CRYPTO_MEMBER)
#undef OSTRIX_CRYPTO_MEMBER
};

// Part of the start-up sequence: loads nothing, only states whether the
// legacy provider is to be loaded with the library (false leaves it out on
// purpose: the tests of that failure use it). Called again after
// CryptoLibraryFinalize, the next use loads everything afresh.
void CryptoLibraryInitialize(bool loadLegacyProvider = true);
// Frees the fetched algorithms, the providers and the context, if they were
// loaded (the library itself stays mapped: libcrypto pins itself anyway).
void CryptoLibraryFinalize();
// Whether the context and its algorithms are loaded (the tests watch that
// nothing loads them before a cipher or digest is used).
bool CryptoLibraryLoaded();

// The entry points of libcrypto, loading the library, its context and its
// algorithms on first use. Raises an Exception when the library cannot be
// loaded or its context not created; the next call tries again.
const TCryptoApi& CryptoApi();

// The fetched algorithm (loading the library first). When it is missing,
// raises an Exception that names the requesting class (user) and the
// provider that supplies the algorithm; when the library cannot be loaded,
// one that names the class and the library.
const EVP_CIPHER* CryptoCipher(TCryptoCipherKind kind, std::string_view user);
const EVP_MD* CryptoDigest(TCryptoDigestKind kind, std::string_view user);
// The private context, loading it first (raises as CryptoApi).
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

// Overwrites count bytes with zeros in a way the compiler does not drop
// (needs no libcrypto).
void WipeBytes(void* data, size_t count) noexcept;
// Compares count bytes in time independent of where they differ (0: equal).
// Only called after a cipher or digest ran, so the library is loaded.
int CryptoMemCompare(const void* a, const void* b, size_t count);

}  // namespace ostrix
