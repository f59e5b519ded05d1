/*
 * Describes how each database engine lays out its file, as a set of sizes, offsets and flags.
 * Detect reads the engine's version from the start of a file and builds the object, whose
 * constructor sets what differs from the members' initial values. SetCodePage then settles the
 * encoding of text, which for jtJet3 the engine type alone does not decide. ApplyHeaderMask uses
 * the mask the constructor chose.
 */
#include "jet/JetFormat.h"

#include <algorithm>
#include <cstring>

#include "jet/JetErrors.h"
#include "platform/CodePages.h"
#include "platform/FileIO.h"

namespace ostrix {

TJetFormat::TJetFormat(TJetEngineType engineType)
    : Name(JetEngineTypeNames[engineType]), EngineType(engineType), FormatSettings(DefaultFormatSettings()) {
  FormatSettings.DateSeparator = '-';
  FormatSettings.TimeSeparator = ':';
  FormatSettings.ShortDateFormat = "yyyy-mm-dd";
  FormatSettings.LongDateFormat = "yyyy-mm-dd hh:nn:ss";
  FormatSettings.ShortTimeFormat = "hh:nn:ss.zzzzzzz";

  // jtJet3 skips this block and keeps the members' initial values.
  if (engineType != jtJet3) {
    PageSize = 4096;
    MaxDatabaseSize = 2147483648LL;
    MaxRowSize = 4060;
    // The page size less the 14 bytes before DataPageRowStartOffset.
    DataPageInitialFreeSpace = 4082;
    SortOrderOffset = 110;
    SortOrderSize = 4;
    TdefRowCountOffset = 16;
    TdefAutoNumberOffset = 20;
    TdefTableTypeOffset = 40;
    TdefMaxColumnsOffset = 41;
    TdefVarColumnCountOffset = 43;
    TdefColumnCountOffset = 45;
    TdefIndexSlotCountOffset = 47;
    TdefIndexCountOffset = 51;
    TdefOwnedPagesOffset = 55;
    TdefFreeSpacePagesOffset = 59;
    TdefIndexDefBlockOffset = 63;
    PhysicalIndexBlockSize = 52;
    LogicalIndexBlockSize = 28;
    IndexDefinitionSize = 12;
    IndexFlagsSkipBefore = IndexFlagsSkipAfter = IndexSlotSkipBefore = IndexSlotSkipAfter = IndexSkipBefore = 4;
    ColumnHeaderSize = 25;
    ColumnNumberOffset = 5;
    ColumnVarIndexOffset = 7;
    ColumnSortOrderOffset = 11;
    ColumnCodePageOffset = -1;
    ColumnFlagsOffset = 15;
    ColumnExtFlagsOffset = 16;
    ColumnFixedOffsetOffset = 21;
    ColumnLengthOffset = 23;
    NameLengthSize = 2;
    DataPageRowCountOffset = 12;
    DataPageRowStartOffset = 14;
    RowFixedDataOffset = 2;
    RowColumnCountSize = 2;
    RowVarOffsetSize = 2;
    MaxLongValueRowSize = 4076;
    IndexPrevPageOffset = 12;
    IndexNextPageOffset = 16;
    IndexChildTailPageOffset = 20;
    IndexCompressedByteCountOffset = 24;
    IndexEntryMaskOffset = 27;
    IndexEntryMaskSize = 453;
    TextCodePage = 1200;
    TextCharSize = 2;
  }
  switch (engineType) {
    case jtJet3: DefaultSortOrder = JetSortOrder97; break;
    case jtJet4:
    case jtJetMSISAM:
    case jtJet12: DefaultSortOrder = JetSortOrderGeneralLegacy; break;
    default: DefaultSortOrder = JetSortOrderGeneral; break;
  }
  // Relies on the order of the enumerators: jtJet12 and those after it come here.
  // ColumnComplexIdOffset equals ColumnSortOrderOffset, so both name the same place in a column
  // header.
  if (engineType >= jtJet12) {
    CodecType = 3;
    LegacyNumericIndexes = false;
    TdefComplexAutoNumberOffset = 28;
    ColumnComplexIdOffset = 11;
  } else if (engineType == jtJetMSISAM) {
    CodecType = 2;
  }
  size_t maskLength = engineType == jtJet3 ? 126 : 128;
  HeaderMask.assign(JetHeaderMask.begin(), JetHeaderMask.begin() + static_cast<ptrdiff_t>(maskLength));
}

std::unique_ptr<TJetFormat> TJetFormat::Detect(TFile& file) {
  // The version is the byte at offset 20, so 21 bytes are the least that can be judged.
  if (file.Size() < 21) throw EJetError("Empty database file");
  uint8_t head[21];
  if (file.ReadAt(0, head, sizeof head) < sizeof head) throw EJetError("Empty database file");
  TJetEngineType type;
  switch (head[20]) {
    case 0: type = jtJet3; break;
    // Two engines share version 1; the name in bytes 4 to 18 tells them apart.
    case 1: type = std::memcmp(head + 4, "MSISAM Database", 15) == 0 ? jtJetMSISAM : jtJet4; break;
    case 2: type = jtJet12; break;
    case 3: type = jtJet14; break;
    case 5: type = jtJet16; break;
    case 6: type = jtJet17; break;
    default: throw EJetError("Unsupported database verson");
  }
  return std::make_unique<TJetFormat>(type);
}

void TJetFormat::SetCodePage(int32_t codePage) {
  // EncodingCodePage 0 means none is chosen yet, so the first call does the work even when the
  // code page already matches.
  if (codePage == CodePage && EncodingCodePage != 0) return;
  CodePage = codePage != 0 ? codePage : TextCodePage;
  // Only jtJet3 text follows the given code page: 1252 is used as such there, while other engines
  // record it in CodePage and encode with 1200.
  int32_t cp = EngineType == jtJet3 ? CodePage : TextCodePage;
  if (cp == 0) cp = static_cast<int32_t>(GetACP());
  // A code page this platform cannot convert (a damaged header) falls back
  // to UTF-16LE, as when no encoding results.
  if (cp < 0 || !IsValidCodePage(static_cast<uint32_t>(cp))) cp = CP_UTF16LE;
  EncodingCodePage = cp;
}

// Returns 0 when the header's code page is not to be used: 1252 is returned if the platform can
// convert it, 437 gives 0.
int32_t TJetFormat::OwnTextCodePage(int32_t headerCodePage) const {
  if (EngineType != jtJet3) return 0;
  // The code pages Windows runs Access under: Thai, Japanese, Chinese
  // (simplified and traditional), Korean (and Johab), and 1250 to 1258.
  switch (headerCodePage) {
    case 874: case 932: case 936: case 949: case 950: case 1361: break;
    default:
      if (headerCodePage < 1250 || headerCodePage > 1258) return 0;
      break;
  }
  return IsValidCodePage(static_cast<uint32_t>(headerCodePage)) ? headerCodePage : 0;
}

// XOR undoes itself, so the same call masks and unmasks. A page no longer than HeaderMaskOffset is
// left unchanged.
void TJetFormat::ApplyHeaderMask(uint8_t* page, int32_t size) const {
  int64_t end = std::min<int64_t>(size, HeaderMaskOffset + static_cast<int64_t>(HeaderMask.size()));
  for (int64_t i = HeaderMaskOffset; i < end; ++i) page[i] ^= HeaderMask[static_cast<size_t>(i - HeaderMaskOffset)];
}

}  // namespace ostrix
