// Routines the converter families of this unit share among themselves.
#pragma once

#include <cstring>

#include "base/MemUtils.h"
#include "convert/CRDataTypeMap.h"

namespace ostrix {

// Stores SourceLen bytes (after SourceOffset) into a dtBytes, dtVarBytes,
// dtBytesByRef or dtExtVarBytes destination (csBinaryTruncated when cut).
TConvertStatus StoreBytes(const uint8_t* bytes, TConvertInfo& ci, uint16_t dataType);

enum class BlobText { Ansi, Wide, Raw };

// Writes SourceLen units of unitSize bytes (after SourceOffset) into the blob
// of the destination variable; a cut gives the status truncated.
TConvertStatus WriteTextToBlob(const void* text, int unitSize, TConvertInfo& ci, BlobText kind,
                               TConvertStatus truncated);

}  // namespace ostrix
