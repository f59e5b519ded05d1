// Routines the converter families of this unit share among themselves.
#pragma once

#include <cstring>

#include "convert/CRDataTypeMap.h"

namespace ostrix {

template <class T>
inline T LoadValue(const void* source) {
  T value;
  std::memcpy(&value, source, sizeof value);
  return value;
}

template <class T>
inline void StoreValue(void* dest, T value) {
  std::memcpy(dest, &value, sizeof value);
}

// Stores SourceLen bytes (after SourceOffset) into a dtBytes, dtVarBytes,
// dtBytesByRef or dtExtVarBytes destination (csBinaryTruncated when cut).
TConvertStatus StoreBytes(const uint8_t* bytes, TConvertInfo& ci, uint16_t dataType);

enum class BlobText { Ansi, Wide, Raw };

// Writes SourceLen units of unitSize bytes (after SourceOffset) into the blob
// of the destination variable; a cut gives the status truncated.
TConvertStatus WriteTextToBlob(const void* text, int unitSize, TConvertInfo& ci, BlobText kind,
                               TConvertStatus truncated);

}  // namespace ostrix
