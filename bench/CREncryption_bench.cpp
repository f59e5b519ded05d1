// Decryption of encrypted text values as a record set meets them after a
// fetch: 100-byte dtString values, stored as the hexadecimal text of their
// envelope, decrypted in place with the encryptor's defaults (Blowfish,
// SHA-1 digest, tag and hash). The text is restored before every value.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "base/MemData.h"
#include "framework/CREncryption.h"

namespace {

using namespace ostrix;

// Encrypts all texts up front with the caller's encryptor, which must already have its algorithm
// and password, so the timed loop pays only for restoring and decrypting.
struct EncryptedTexts {
  explicit EncryptedTexts(TCREncryptor& encryptor, size_t count, size_t length) {
    for (size_t i = 0; i < count; ++i) {
      std::string plain(length, '\0');
      // The letters rotate with the index: text 25 starts "ZAB", and text 26 starts "ABC" again
      // like text 0.
      for (size_t k = 0; k < length; ++k) plain[k] = static_cast<char>('A' + (i + k) % 26);
      Variant value;
      uint32_t size = static_cast<uint32_t>(plain.size());
      encryptor.EncryptValue(value, plain.data(), dtString, size);
      Stored.push_back(value.StringValue());
    }
  }
  std::vector<std::string> Stored;
};

void DecryptStrings(benchmark::State& state, TCREncryptionAlgorithm algorithm) {
  auto encryptor = CreateObject<TCREncryptor>();
  encryptor->SetEncryptionAlgorithm(algorithm);
  encryptor->SetPassword("benchmark password");
  const EncryptedTexts texts(*encryptor, 256, static_cast<size_t>(state.range(0)));
  // Sized by the first stored text plus its terminating null; a longer one among the others would
  // overrun the buffer in the copy below.
  std::vector<char> buffer(texts.Stored[0].size() + 1);
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index only because the count above is 256, a power of two: i = 256 reads
    // text 0 again. Change both together.
    const std::string& stored = texts.Stored[i++ & 255];
    std::memcpy(buffer.data(), stored.c_str(), stored.size() + 1);
    uint32_t size = 0;
    uint8_t status = 0;
    encryptor->DecryptValue(buffer.data(), dtString, size, status);
    benchmark::DoNotOptimize(size);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DecryptString_Defaults(benchmark::State& state) { DecryptStrings(state, eaBlowfish); }
void BM_DecryptString_AES256(benchmark::State& state) { DecryptStrings(state, eaAES256); }

// Sets no algorithm, so it measures whatever the encryptor defaults to, while the decryption
// counterpart names Blowfish explicitly.
void BM_EncryptString_Defaults(benchmark::State& state) {
  auto encryptor = CreateObject<TCREncryptor>();
  encryptor->SetPassword("benchmark password");
  const std::string plain(static_cast<size_t>(state.range(0)), 'x');
  Variant value;
  for (auto _ : state) {
    // Set again on each pass, so a size altered by the call cannot carry into the next.
    uint32_t size = static_cast<uint32_t>(plain.size());
    encryptor->EncryptValue(value, plain.data(), dtString, size);
    benchmark::DoNotOptimize(size);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_DecryptString_Defaults)->Arg(100);
BENCHMARK(BM_DecryptString_AES256)->Arg(100);
BENCHMARK(BM_EncryptString_Defaults)->Arg(100);

int main(int argc, char** argv) { return ostrix::bench::RunBenchmarks(argc, argv); }
