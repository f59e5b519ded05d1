/*
 * Keeps a procedure pointer that throws until it is bound, with the lock and library handle that
 * belong to it.
 */
#include "framework/CRLibraryStub.h"

#include <dlfcn.h>

#include "platform/Exceptions.h"

namespace ostrix {

void NotLinkedProc() { throw Exception("Function is not linked"); }

TLateBoundProc LateBoundProc = NotLinkedProc;
bool LateBoundLibraryLoaded = false;
TCriticalSection* LateBoundLibraryLock = nullptr;
void* LateBoundLibraryHandle = nullptr;

void CRLibraryStubInitialize() {
  LateBoundProc = NotLinkedProc;
  LateBoundLibraryLoaded = false;
  LateBoundLibraryHandle = nullptr;
  // An existing lock is kept, so a repeated start-up does not allocate a second one.
  if (!LateBoundLibraryLock) LateBoundLibraryLock = new TCriticalSection();
}

void CRLibraryStubFinalize() {
  delete LateBoundLibraryLock;
  LateBoundLibraryLock = nullptr;
  if (LateBoundLibraryLoaded) {
    if (LateBoundLibraryHandle) dlclose(LateBoundLibraryHandle);
    LateBoundLibraryHandle = nullptr;
    LateBoundLibraryLoaded = false;
  }
}

}  // namespace ostrix
