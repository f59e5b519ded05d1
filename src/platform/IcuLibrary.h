// ICU (the Unicode library) is opened at run time when a text first needs it:
// a case mapping beyond ASCII, a code page without a table of its own, a
// normalisation, a comparison in the locale's collation. Most runs of a
// program need none of these, and loading and relocating ICU's two libraries
// was a large part of starting one. Each library is opened once for the
// process, under a lock (dlopen by the run-time name of the major version
// the build's headers give), and its entry points resolved by their
// versioned names, as the headers rename them.
#pragma once

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/utypes.h>

namespace ostrix {

// Entry points of libicuuc (case mapping, converters, sets, normalisation).
#define OSTRIX_ICU_COMMON_FUNCTIONS(X)                                                                  \
  X(u_errorName) X(u_toupper) X(u_tolower) X(u_foldCase) X(ucnv_open) X(ucnv_close) X(ucnv_getMaxCharSize) \
  X(ucnv_getType) X(ucnv_toUChars) X(ucnv_setSubstChars) X(ucnv_fromUChars) X(ucnv_getUnicodeSet)      \
  X(uset_openEmpty) X(uset_close) X(uset_contains) X(uset_add) X(uset_closeOver) X(uset_getItemCount)        \
  X(uset_getItem) X(unorm2_getNFCInstance) X(unorm2_normalize)

// Entry points of libicui18n (collation).
#define OSTRIX_ICU_COLLATION_FUNCTIONS(X)                                                      \
  X(ucol_open) X(ucol_close) X(ucol_setStrength) X(ucol_setAttribute) X(ucol_strcoll) X(ucol_strcollUTF8)

#define OSTRIX_ICU_MEMBER(name) decltype(&::name) name = nullptr;
struct TIcuCommonApi {
  OSTRIX_ICU_COMMON_FUNCTIONS(OSTRIX_ICU_MEMBER)
};
struct TIcuCollationApi {
  OSTRIX_ICU_COLLATION_FUNCTIONS(OSTRIX_ICU_MEMBER)
};
#undef OSTRIX_ICU_MEMBER

// The entry points, opening the library on first use. Raises an Exception
// naming the library and the loader's reason when it cannot be opened; the
// next call tries again.
const TIcuCommonApi& IcuCommon();
const TIcuCollationApi& IcuCollation();
// Whether a library has been opened (the tests watch that a plain run does
// not).
bool IcuLoaded();

}  // namespace ostrix
