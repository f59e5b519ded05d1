#include "platform/IcuLibrary.h"

#include <unicode/uvernum.h>

#include <atomic>
#include <mutex>

#include "platform/SharedLibrary.h"

namespace ostrix {

namespace {

#define OSTRIX_ICU_STR2(x) #x
#define OSTRIX_ICU_STR(x) OSTRIX_ICU_STR2(x)

// One library: its entry points, filled under Lock; Loaded is set last
// (release), so a reader that sees it sees them. Never closed: ICU keeps
// data of its own for the process.
template <class Api>
struct TIcuLibrary {
  explicit TIcuLibrary(const char* name) : Name(name) {}
  const char* Name;
  std::mutex Lock;
  std::atomic<bool> Loaded{false};
  Api Entries;
};

TIcuLibrary<TIcuCommonApi> g_common{"libicuuc.so." OSTRIX_ICU_STR(U_ICU_VERSION_MAJOR_NUM)};
TIcuLibrary<TIcuCollationApi> g_collation{"libicui18n.so." OSTRIX_ICU_STR(U_ICU_VERSION_MAJOR_NUM)};

template <class Api, class Fill>
const Api& Open(TIcuLibrary<Api>& library, Fill fill) {
  if (library.Loaded.load(std::memory_order_acquire)) return library.Entries;
  std::lock_guard<std::mutex> guard(library.Lock);
  if (library.Loaded.load(std::memory_order_relaxed)) return library.Entries;
  TSharedLibraryEntries resolve(OpenSharedLibrary(library.Name, "Unicode"), library.Name, "Unicode");
  Api api;
  fill(api, resolve);
  resolve.Check();
  library.Entries = api;
  library.Loaded.store(true, std::memory_order_release);
  return library.Entries;
}

}  // namespace

#define OSTRIX_ICU_RESOLVE(name) resolve(api.name, OSTRIX_ICU_STR(name));

const TIcuCommonApi& IcuCommon() {
  return Open(g_common, [](TIcuCommonApi& api, auto& resolve) { OSTRIX_ICU_COMMON_FUNCTIONS(OSTRIX_ICU_RESOLVE) });
}

const TIcuCollationApi& IcuCollation() {
  return Open(g_collation,
              [](TIcuCollationApi& api, auto& resolve) { OSTRIX_ICU_COLLATION_FUNCTIONS(OSTRIX_ICU_RESOLVE) });
}

bool IcuLoaded() {
  return g_common.Loaded.load(std::memory_order_acquire) || g_collation.Loaded.load(std::memory_order_acquire);
}

}  // namespace ostrix
