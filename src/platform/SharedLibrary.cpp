/*
 * Loads a library and looks up its functions; a failed lookup is only recorded, so call Check
 * before using the entries.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#include <string>

#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace ostrix {

void* OpenSharedLibrary(const char* name, std::string_view kind) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Reading dlerror clears it, so the one result is kept.
    const char* reason = dlerror();
    throw Exception(Format("The %s library %s could not be loaded: %s",
                           {kind, std::string(name), std::string(reason ? reason : "unknown reason")}));
  }
  return handle;
}

void* TSharedLibraryEntries::Find(const char* symbol) {
  void* address = dlsym(handle_, symbol);
  // Keeps the pointer, not a copy: symbol must stay valid until Check.
  if (!address && !missing_) missing_ = symbol;
  return address;
}

void TSharedLibraryEntries::Check() const {
  if (missing_)
    throw Exception(Format("The %s library %s has no function %s", {kind_, std::string(name_), std::string(missing_)}));
}

}  // namespace ostrix
