// The constants of one file format generation, detected from the header of an
// open database file, with the database's code page and text encoding.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jet/JetConsts.h"
#include "platform/FormatSettings.h"

namespace ostrix {

class TFile;

class TJetFormat {
public:
  explicit TJetFormat(TJetEngineType engineType);

  // Reads the start of the open file and returns a new format object of its
  // generation. Raises EJetError "Empty database file" / "Unsupported database verson".
  static std::unique_ptr<TJetFormat> Detect(TFile& file);

  // Sets CodePage and Encoding (0 means the generation's text code page).
  void SetCodePage(int32_t codePage);

  // The code page that the 8-bit text of a file of this generation is read
  // in by default when its header names HeaderCodePage: that code page for
  // a version 3 file when it is a Windows ANSI code page that this platform
  // converts, else 0 (the generation's text code page; Windows-1252 for a
  // version 3 file). Later generations store text as UTF-16.
  int32_t OwnTextCodePage(int32_t headerCodePage) const;

  // The code page that stored text is decoded with: EncodingCodePage, else
  // the generation's text code page, else Windows-1252.
  uint32_t TextEncoding() const {
    return static_cast<uint32_t>(EncodingCodePage != 0 ? EncodingCodePage : TextCodePage != 0 ? TextCodePage : 1252);
  }

  // Removes or applies the header mask over a page-0 image of `size` bytes.
  void ApplyHeaderMask(uint8_t* page, int32_t size) const;

  std::string Name;
  TJetEngineType EngineType;
  int32_t CodePage = 0;
  // Code page of the encoding of this database's text (1200 = UTF-16LE);
  // 0 until SetCodePage runs.
  int32_t EncodingCodePage = 0;
  uint8_t CodecType = 1;
  std::vector<uint8_t> HeaderMask;
  int32_t TextCodePage = 0;
  int32_t TextCharSize = 1;
  TJetSortOrder DefaultSortOrder = JetSortOrder97;
  bool LegacyNumericIndexes = true;
  TFormatSettings FormatSettings;

  int32_t PageSize = 2048;
  int64_t MaxDatabaseSize = 1073741824;
  int32_t MaxRowSize = 2012;
  int32_t DataPageInitialFreeSpace = 2034;
  int32_t TextUnitSize = 2;
  int32_t MaxTextLength = 510;
  int32_t HeaderMaskOffset = 24;
  int32_t SortOrderOffset = 58;
  int32_t SortOrderSize = 2;
  int32_t CodePageOffset = 60;
  int32_t EncodingKeyOffset = 62;
  int32_t TdefNextPageOffset = 4;
  int32_t TdefRowCountOffset = 12;
  int32_t TdefAutoNumberOffset = 16;
  int32_t TdefComplexAutoNumberOffset = -1;
  int32_t TdefTableTypeOffset = 20;
  int32_t TdefMaxColumnsOffset = 21;
  int32_t TdefVarColumnCountOffset = 23;
  int32_t TdefColumnCountOffset = 25;
  int32_t TdefIndexSlotCountOffset = 27;
  int32_t TdefIndexCountOffset = 31;
  int32_t TdefOwnedPagesOffset = 35;
  int32_t TdefFreeSpacePagesOffset = 39;
  int32_t TdefIndexDefBlockOffset = 43;
  int32_t TdefTrailerSize = 2;
  int32_t PhysicalIndexBlockSize = 39;
  int32_t LogicalIndexBlockSize = 20;
  int32_t IndexDefinitionSize = 8;
  int32_t IndexFlagsSkipBefore = 0;
  int32_t IndexFlagsSkipAfter = 0;
  int32_t IndexSlotSkipBefore = 0;
  int32_t IndexSlotSkipAfter = 0;
  int32_t IndexSkipBefore = 0;
  int32_t ColumnHeaderSize = 18;
  int32_t ColumnTypeOffset = 0;
  int32_t ColumnNumberOffset = 1;
  int32_t ColumnVarIndexOffset = 3;
  int32_t ColumnSortOrderOffset = 9;
  int32_t ColumnCodePageOffset = 11;
  int32_t ColumnComplexIdOffset = -1;
  int32_t ColumnPrecisionOffset = 11;
  int32_t ColumnScaleOffset = 12;
  int32_t ColumnFlagsOffset = 13;
  int32_t ColumnExtFlagsOffset = -1;
  int32_t ColumnFixedOffsetOffset = 14;
  int32_t ColumnLengthOffset = 16;
  int32_t NameLengthSize = 1;
  int32_t DataPageTdefOffset = 4;
  int32_t DataPageFreeSpaceOffset = 2;
  int32_t DataPageRowCountOffset = 8;
  int32_t DataPageRowStartOffset = 10;
  int32_t RowLocationSize = 2;
  int32_t MaxRowsPerPage = 255;
  int32_t RowFixedDataOffset = 1;
  int32_t RowColumnCountSize = 1;
  int32_t RowVarOffsetSize = 1;
  int32_t LongValueDefSize = 12;
  int32_t MaxInlineLongValueSize = 64;
  int32_t MaxLongValueRowSize = 2032;
  int32_t MaxCompressedTextSize = 1024;
  int32_t UsageMapStartOffset = 5;
  int32_t ReferenceMapPageNumbersOffset = 1;
  int32_t UsageMapPageDataOffset = 4;
  int32_t IndexPrevPageOffset = 8;
  int32_t IndexNextPageOffset = 12;
  int32_t IndexChildTailPageOffset = 16;
  int32_t IndexCompressedByteCountOffset = 20;
  int32_t IndexEntryMaskOffset = 22;
  int32_t IndexEntryMaskSize = 226;
};

}  // namespace ostrix
