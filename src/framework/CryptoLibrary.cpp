#include "framework/CryptoLibrary.h"

#include <openssl/opensslv.h>
#include <string.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/SharedLibrary.h"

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

// The library by its run-time name: the major version of the headers built
// against (OpenSSL keeps its ABI within one).
#define OSTRIX_CRYPTO_STR2(x) #x
#define OSTRIX_CRYPTO_STR(x) OSTRIX_CRYPTO_STR2(x)
constexpr const char* kCryptoLibraryName = "libcrypto.so." OSTRIX_CRYPTO_STR(OPENSSL_SHLIB_VERSION);

// Filled by Load under Lock; Loaded is set last (release), so a reader that
// sees it set sees everything else. Cleared by CryptoLibraryFinalize, which
// runs when no user is left (the shut-down sequence, or a test).
struct TCryptoLibrary {
  std::mutex Lock;
  std::atomic<bool> Loaded{false};
  bool LoadLegacyProvider = true;
  void* Handle = nullptr;  // dlopen's; never closed
  TCryptoApi Api;
  OSSL_LIB_CTX* Context = nullptr;
  OSSL_PROVIDER* DefaultProvider = nullptr;
  OSSL_PROVIDER* LegacyProvider = nullptr;
  std::array<EVP_CIPHER*, CipherNames.size()> Ciphers{};
  std::array<EVP_MD*, DigestNames.size()> Digests{};
};

TCryptoLibrary g_library;

// Opens libcrypto and resolves every entry point; raises with the loader's
// reason or the first missing name.
void ResolveApi() {
  if (g_library.Handle) return;
  void* handle = OpenSharedLibrary(kCryptoLibraryName, "cryptographic");
  TSharedLibraryEntries resolve(handle, kCryptoLibraryName, "cryptographic");
  TCryptoApi api;
#define OSTRIX_CRYPTO_RESOLVE(name) resolve(api.name, #name);
  OSTRIX_CRYPTO_FUNCTIONS(OSTRIX_CRYPTO_RESOLVE)
#undef OSTRIX_CRYPTO_RESOLVE
  resolve.Check();
  g_library.Api = api;
  g_library.Handle = handle;
}

// The library, the private context, the two providers and every algorithm,
// once. A provider that cannot be loaded leaves its algorithms missing; they
// fail when used (RaiseMissing).
void Load() {
  std::lock_guard<std::mutex> guard(g_library.Lock);
  if (g_library.Loaded.load(std::memory_order_relaxed)) return;
  ResolveApi();
  const TCryptoApi& api = g_library.Api;
  OSSL_LIB_CTX* context = api.OSSL_LIB_CTX_new();
  if (!context) RaiseCryptoLibraryError("Creating the cryptographic library context");
  g_library.Context = context;
  g_library.DefaultProvider = api.OSSL_PROVIDER_load(context, "default");
  if (g_library.LoadLegacyProvider) g_library.LegacyProvider = api.OSSL_PROVIDER_load(context, "legacy");
  for (size_t i = 0; i < CipherNames.size(); ++i)
    g_library.Ciphers[i] = api.EVP_CIPHER_fetch(context, CipherNames[i].Name, nullptr);
  for (size_t i = 0; i < DigestNames.size(); ++i)
    g_library.Digests[i] = api.EVP_MD_fetch(context, DigestNames[i].Name, nullptr);
  api.ERR_clear_error();
  g_library.Loaded.store(true, std::memory_order_release);
}

inline void EnsureLoaded() {
  if (!g_library.Loaded.load(std::memory_order_acquire)) Load();
}

[[noreturn]] void RaiseMissing(std::string_view user, const TAlgorithmName& algorithm) {
  throw Exception(Format("%s is not available: OpenSSL's %s provider, which supplies %s, could not be loaded",
                         {user, algorithm.Provider, algorithm.Name}));
}

// Loads the library for a user of one of its algorithms; a failure to load
// it names that user.
void EnsureLoadedFor(std::string_view user) {
  try {
    EnsureLoaded();
  } catch (const Exception& e) {
    throw Exception(Format("%s is not available: %s", {user, e.Message}));
  }
}

}  // namespace

void CryptoLibraryInitialize(bool loadLegacyProvider) {
  std::lock_guard<std::mutex> guard(g_library.Lock);
  if (!g_library.Loaded.load(std::memory_order_relaxed)) g_library.LoadLegacyProvider = loadLegacyProvider;
}

void CryptoLibraryFinalize() {
  std::lock_guard<std::mutex> guard(g_library.Lock);
  if (!g_library.Handle) return;
  const TCryptoApi& api = g_library.Api;
  g_library.Loaded.store(false, std::memory_order_release);
  for (EVP_CIPHER*& cipher : g_library.Ciphers) {
    api.EVP_CIPHER_free(cipher);
    cipher = nullptr;
  }
  for (EVP_MD*& digest : g_library.Digests) {
    api.EVP_MD_free(digest);
    digest = nullptr;
  }
  if (g_library.LegacyProvider) api.OSSL_PROVIDER_unload(g_library.LegacyProvider);
  if (g_library.DefaultProvider) api.OSSL_PROVIDER_unload(g_library.DefaultProvider);
  g_library.LegacyProvider = nullptr;
  g_library.DefaultProvider = nullptr;
  api.OSSL_LIB_CTX_free(g_library.Context);
  g_library.Context = nullptr;
  g_library.LoadLegacyProvider = true;
}

bool CryptoLibraryLoaded() { return g_library.Loaded.load(std::memory_order_acquire); }

const TCryptoApi& CryptoApi() {
  EnsureLoaded();
  return g_library.Api;
}

const EVP_CIPHER* CryptoCipher(TCryptoCipherKind kind, std::string_view user) {
  EnsureLoadedFor(user);
  const auto i = static_cast<size_t>(kind);
  if (!g_library.Ciphers[i]) RaiseMissing(user, CipherNames[i]);
  return g_library.Ciphers[i];
}

const EVP_MD* CryptoDigest(TCryptoDigestKind kind, std::string_view user) {
  EnsureLoadedFor(user);
  const auto i = static_cast<size_t>(kind);
  if (!g_library.Digests[i]) RaiseMissing(user, DigestNames[i]);
  return g_library.Digests[i];
}

OSSL_LIB_CTX* CryptoLibraryContext() {
  EnsureLoaded();
  return g_library.Context;
}

// A context exists only once the library is loaded: its deleter runs only then.
void EvpCipherCtxDeleter::operator()(EVP_CIPHER_CTX* ctx) const noexcept { g_library.Api.EVP_CIPHER_CTX_free(ctx); }

TEvpCipherCtx NewEvpCipherCtx() {
  TEvpCipherCtx ctx(CryptoApi().EVP_CIPHER_CTX_new());
  if (!ctx) RaiseCryptoLibraryError("Creating a cipher context");
  return ctx;
}

void EvpMdCtxDeleter::operator()(EVP_MD_CTX* ctx) const noexcept { g_library.Api.EVP_MD_CTX_free(ctx); }

TEvpMdCtx NewEvpMdCtx() {
  TEvpMdCtx ctx(CryptoApi().EVP_MD_CTX_new());
  if (!ctx) RaiseCryptoLibraryError("Creating a digest context");
  return ctx;
}

void RaiseCryptoLibraryError(std::string_view what) {
  // Only reached through a call into the library, which resolved it.
  const TCryptoApi& api = g_library.Api;
  const unsigned long code = api.ERR_get_error();
  api.ERR_clear_error();
  std::string text(what);
  text += " failed";
  if (code != 0) {
    char reason[256];
    api.ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  throw Exception(std::move(text));
}

void WipeBytes(void* data, size_t count) noexcept {
  if (data && count) explicit_bzero(data, count);
}

int CryptoMemCompare(const void* a, const void* b, size_t count) { return CryptoApi().CRYPTO_memcmp(a, b, count); }

}  // namespace ostrix
