// A late-bound library function that fails until it is bound: the procedure
// variable starts at a routine raising "Function is not linked". Nothing in
// the system binds it or loads a library through this unit; it exists for a
// library function that must fail with that message until it is linked.
#pragma once

#include "platform/Threads.h"

namespace ostrix {

using TLateBoundProc = void (*)();

// Raises Exception "Function is not linked".
[[noreturn]] void NotLinkedProc();

// The late-bound routine; NotLinkedProc until something binds it.
extern TLateBoundProc LateBoundProc;
// Whether a library was loaded for it, the lock around loading and the
// library's handle (from dlopen; null when none).
extern bool LateBoundLibraryLoaded;
extern TCriticalSection* LateBoundLibraryLock;
extern void* LateBoundLibraryHandle;

// Start-up: the routine is NotLinkedProc, no library, the lock created.
void CRLibraryStubInitialize();
// Shut-down: frees the lock and, when a library was loaded, closes it.
void CRLibraryStubFinalize();

}  // namespace ostrix
