#include "framework/CryptoLibrary.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace ostrix {

namespace {

struct TAlgorithmName {
  const char* Name;      // OpenSSL's fetch name
  const char* Provider;  // the provider that supplies it
};

constexpr std::array<TAlgorithmName, static_cast<size_t>(TCryptoCipherKind::Count)> CipherNames{{
    {"BF-ECB", "legacy"},
    {"AES-128-ECB", "default"},
    {"AES-192-ECB", "default"},
    {"AES-256-ECB", "default"},
    {"DES-ECB", "legacy"},
    {"DES-EDE-ECB", "default"},
    {"DES-EDE3-ECB", "default"},
    {"CAST5-ECB", "legacy"},
    {"RC4", "legacy"},
}};

constexpr std::array<TAlgorithmName, static_cast<size_t>(TCryptoDigestKind::Count)> DigestNames{{
    {"MD4", "legacy"},
    {"MD5", "default"},
    {"SHA1", "default"},
    {"SHA256", "default"},
    {"SHA512", "default"},
}};

// Written only by initialisation and finalisation (the start-up sequence,
// which runs before and after every user); read freely in between.
struct TCryptoLibrary {
  OSSL_LIB_CTX* Context = nullptr;
  OSSL_PROVIDER* DefaultProvider = nullptr;
  OSSL_PROVIDER* LegacyProvider = nullptr;
  std::array<EVP_CIPHER*, CipherNames.size()> Ciphers{};
  std::array<EVP_MD*, DigestNames.size()> Digests{};
};

TCryptoLibrary g_library;

[[noreturn]] void RaiseMissing(std::string_view user, const TAlgorithmName& algorithm) {
  if (!g_library.Context)
    throw Exception(Format("%s is not available: the cryptographic library is not initialised", {user}));
  throw Exception(Format("%s is not available: OpenSSL's %s provider, which supplies %s, could not be loaded",
                         {user, algorithm.Provider, algorithm.Name}));
}

}  // namespace

void CryptoLibraryInitialize(bool loadLegacyProvider) {
  if (g_library.Context) return;
  g_library.Context = OSSL_LIB_CTX_new();
  if (!g_library.Context) RaiseCryptoLibraryError("Creating the cryptographic library context");
  g_library.DefaultProvider = OSSL_PROVIDER_load(g_library.Context, "default");
  if (loadLegacyProvider) g_library.LegacyProvider = OSSL_PROVIDER_load(g_library.Context, "legacy");
  // A missing algorithm is reported when it is used, with its class's name.
  for (size_t i = 0; i < CipherNames.size(); ++i)
    g_library.Ciphers[i] = EVP_CIPHER_fetch(g_library.Context, CipherNames[i].Name, nullptr);
  for (size_t i = 0; i < DigestNames.size(); ++i)
    g_library.Digests[i] = EVP_MD_fetch(g_library.Context, DigestNames[i].Name, nullptr);
  ERR_clear_error();
}

void CryptoLibraryFinalize() {
  for (EVP_CIPHER*& cipher : g_library.Ciphers) {
    EVP_CIPHER_free(cipher);
    cipher = nullptr;
  }
  for (EVP_MD*& digest : g_library.Digests) {
    EVP_MD_free(digest);
    digest = nullptr;
  }
  if (g_library.LegacyProvider) OSSL_PROVIDER_unload(g_library.LegacyProvider);
  if (g_library.DefaultProvider) OSSL_PROVIDER_unload(g_library.DefaultProvider);
  g_library.LegacyProvider = nullptr;
  g_library.DefaultProvider = nullptr;
  OSSL_LIB_CTX_free(g_library.Context);
  g_library.Context = nullptr;
}

const EVP_CIPHER* CryptoCipher(TCryptoCipherKind kind, std::string_view user) {
  const auto i = static_cast<size_t>(kind);
  if (!g_library.Ciphers[i]) RaiseMissing(user, CipherNames[i]);
  return g_library.Ciphers[i];
}

const EVP_MD* CryptoDigest(TCryptoDigestKind kind, std::string_view user) {
  const auto i = static_cast<size_t>(kind);
  if (!g_library.Digests[i]) RaiseMissing(user, DigestNames[i]);
  return g_library.Digests[i];
}

OSSL_LIB_CTX* CryptoLibraryContext() { return g_library.Context; }

void EvpCipherCtxDeleter::operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }

TEvpCipherCtx NewEvpCipherCtx() {
  TEvpCipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) RaiseCryptoLibraryError("Creating a cipher context");
  return ctx;
}

void EvpMdCtxDeleter::operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }

TEvpMdCtx NewEvpMdCtx() {
  TEvpMdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) RaiseCryptoLibraryError("Creating a digest context");
  return ctx;
}

void RaiseCryptoLibraryError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text(what);
  text += " failed";
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  throw Exception(std::move(text));
}

void WipeBytes(void* data, size_t count) noexcept {
  if (data && count) OPENSSL_cleanse(data, count);
}

}  // namespace ostrix
