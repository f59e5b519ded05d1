// Routines the converter families of this unit share among themselves.
#pragma once

#include <cstring>

#include "base/MemUtils.h"
#include "convert/CRDataTypeMap.h"

namespace ostrix {

constexpr std::string_view kZeroGuidText = "{00000000-0000-0000-0000-000000000000}";

// Writes sourceLen characters of text (after sourceOffset; -1 up to the
// terminating zero) into a text destination: the inline characters of a
// dtString / dtWideString, or the heap buffer held by the pointer variable of
// a dtExtString / dtExtWideString (heap). The rules of WriteAnsiString.
TConvertStatus WriteTextDest(const char* text, int32_t sourceOffset, int32_t& sourceLen, TConvertInfo& ci, bool heap);
TConvertStatus WriteTextDest(const char16_t* text, int32_t sourceOffset, int32_t& sourceLen, TConvertInfo& ci,
                             bool heap);

// Room test of the byte writers: sourceLen becomes the bytes after
// sourceOffset and count what fits after destOffset (not below 0). A cut gives
// csBinaryTruncated; without ignoreConvertErrors destLen then becomes the room
// and nothing is to be written.
TConvertStatus ByteCount(int32_t sourceOffset, int32_t& sourceLen, int32_t destOffset, int32_t& destLen,
                         bool ignoreConvertErrors, int32_t& count);

// Stores SourceLen bytes (after SourceOffset) into a dtBytes, dtVarBytes,
// dtBytesByRef or dtExtVarBytes destination (csBinaryTruncated when cut).
TConvertStatus StoreBytes(const uint8_t* bytes, TConvertInfo& ci, uint16_t dataType);

// Stores a double into a dtSingle destination. Every value that rounds to a
// finite single is accepted (so the text 3.4028235e38 of the single maximum
// is); beyond that (infinities included) csValueOutOfRange, and with
// IgnoreConvertErrors the single maximum of the value's sign. A NaN is stored
// as NaN.
TConvertStatus StoreSingle(double value, TConvertInfo& ci);

enum class BlobText { Ansi, Wide, Raw };

// Writes SourceLen units of unitSize bytes (after SourceOffset) into the blob
// of the destination variable; a cut gives the status truncated.
TConvertStatus WriteTextToBlob(const void* text, int unitSize, TConvertInfo& ci, BlobText kind,
                               TConvertStatus truncated);

}  // namespace ostrix
