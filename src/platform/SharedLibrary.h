// Opening a system library at run time, for the libraries the system loads
// only when first needed (see IcuLibrary.h, framework/CryptoLibrary.h).
#pragma once

#include <string_view>
#include <type_traits>

namespace ostrix {

// Opens the library by its run-time name (dlopen, symbols bound at once and
// kept local). Raises an Exception "The <kind> library <name> could not be
// loaded: <reason>". The handle is never closed: the libraries keep data of
// their own for the process.
void* OpenSharedLibrary(const char* name, std::string_view kind);

// Resolves entry points of an opened library into an API table; the first
// name it cannot find is raised by Check.
class TSharedLibraryEntries {
public:
  TSharedLibraryEntries(void* handle, const char* name, std::string_view kind)
      : handle_(handle), name_(name), kind_(kind) {}
  template <class Function>
  void operator()(Function*& entry, const char* symbol) {
    static_assert(std::is_function_v<Function>);
    entry = reinterpret_cast<Function*>(Find(symbol));
  }
  // Raises "The <kind> library <name> has no function <symbol>" for the
  // first symbol not found.
  void Check() const;

private:
  void* Find(const char* symbol);

  void* handle_;
  const char* name_;
  std::string_view kind_;
  const char* missing_ = nullptr;
};

}  // namespace ostrix
