// Test-side readers for the row and usage-map tests: a small table-definition
// reader (just what places columns in a row) and a page scan of a whole file.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jet/JetDataPage.h"
#include "jet/JetDataType.h"
#include "jet/JetDatabase.h"
#include "jet/JetUsageMap.h"
#include "JetTestTools.h"
#include "tools/Fixtures.h"

namespace ostrix::jettest {

// Turns raw page bytes into column layouts, row values and a map of table names, so tests can
// check files with a second reader. ReadTestTable joins a definition's pages and fills the
// layouts, which RowInteger and RowText pass to LocateColumnData to find a value within a row.
// ScanPages groups data pages by owner, and CatalogTables combines both, reading the definition at
// page 2 and then the rows of the pages that page 2 owns. A row's values are addressed from its
// buffer's MarkPosition, so the row has to come from GetRowData on the same state first.
struct TestColumn {
  std::string Name;
  uint8_t Type = 0;
  int32_t Length = 0;
  TJetColumnLayout Layout;
  // Both stay empty for a column that has no entry in the list at the definition's end.
  std::optional<std::pair<int32_t, int32_t>> LvOwned, LvFree;  // (page, row) of the column's long-value maps
};

struct TestTable {
  int32_t DefinitionPage = 0;
  int32_t MaxColumns = 0;
  int32_t VarColumnCount = 0;
  std::pair<int32_t, int32_t> Owned, FreeSpace;  // (page, row)
  std::vector<TestColumn> Columns;
  // The match is exact and the first one wins. The pointer leads into Columns, so it dies with the
  // table or when the vector grows.
  const TestColumn* Find(const std::string& name) const {
    for (const auto& c : Columns)
      if (c.Name == name) return &c;
    return nullptr;
  }
};

// Types with a size of their own ignore the stored length; the rest return it, so a stored 50
// stays 50.
inline int32_t FixedSizeOf(uint8_t type, int32_t length) {
  switch (type) {
    case jdtYesNo: return 0;
    case jdtByte: return 1;
    case jdtInteger: return 2;
    case jdtLongInteger: case jdtSingle: case jdtComplex: return 4;
    case jdtCurrency: case jdtDouble: case jdtDateTime: case jdtLargeNumber: return 8;
    case jdtReplicationID: return 16;
    case jdtDecimal: return 17;
    case jdtDateTimeExtended: return 42;
    default: return length;
  }
}

// Names in the definition: 8-bit text (version 3) or UTF-16LE; the tests use
// ASCII names only, so each code unit is taken as one character.
inline std::string NameText(const uint8_t* p, int32_t n, bool wide) {
  // A wide name keeps the low byte of each pair and drops an odd last byte: 5 bytes give 2
  // characters.
  std::string s;
  if (wide)
    for (int32_t i = 0; i + 1 < n; i += 2) s += static_cast<char>(p[i]);
  else
    s.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  return s;
}

// Reads the column placement of a table definition (and its usage-map pointers).
inline TestTable ReadTestTable(OpenFile& db, int32_t firstPage) {
  const TJetFormat& f = *db.format;
  TestTable t;
  t.DefinitionPage = firstPage;
  std::vector<uint8_t> def;
  auto page = db.channel->CreatePageBuffer();
  std::set<int32_t> seen;
  for (int32_t p = firstPage; p != 0;) {
    // A page met twice would keep this loop running forever, so it ends with an error instead.
    if (!seen.insert(p).second) throw EJetError("definition loop");
    db.channel->ReadPage(*page, p);
    const uint8_t* d = page->Data();
    // The first page is kept whole, so the format's offsets apply to the joined bytes directly.
    // Later pages lose their 8-byte header, which lets a field cut at a page end continue without
    // a gap.
    if (def.empty())
      def.assign(d, d + f.PageSize);
    else
      def.insert(def.end(), d + 8, d + f.PageSize);
    p = page->GetIntAt(f.TdefNextPageOffset, true);
  }
  TJetByteBuffer b(static_cast<int32_t>(def.size()));
  b.PutBytes(def);
  t.MaxColumns = static_cast<uint16_t>(b.GetShortAt(f.TdefMaxColumnsOffset, true));
  t.VarColumnCount = static_cast<uint16_t>(b.GetShortAt(f.TdefVarColumnCountOffset, true));
  int32_t columnCount = static_cast<uint16_t>(b.GetShortAt(f.TdefColumnCountOffset, true));
  int32_t logical = b.GetIntAt(f.TdefIndexSlotCountOffset, true);
  int32_t physical = b.GetIntAt(f.TdefIndexCountOffset, true);
  // Both counts are multiplied by block sizes below, so absurd values are refused before they can
  // produce wild offsets.
  if (logical < 0 || logical > 1000 || physical < 0 || physical > 1000) throw EJetError("bad index counts");
  // A usage-map pointer is one byte of row number followed by three bytes of page number.
  t.Owned = {b.GetInt3At(f.TdefOwnedPagesOffset + 1, true), b.GetByteAt(f.TdefOwnedPagesOffset)};
  t.FreeSpace = {b.GetInt3At(f.TdefFreeSpacePagesOffset + 1, true), b.GetByteAt(f.TdefFreeSpacePagesOffset)};
  int32_t descriptors = f.TdefIndexDefBlockOffset + physical * f.IndexDefinitionSize;
  // The names follow the last column descriptor in the same order, so pos moves one name ahead per
  // column while d steps through the descriptors.
  int32_t pos = descriptors + columnCount * f.ColumnHeaderSize;
  bool wide = f.TextCharSize == 2;
  for (int32_t i = 0; i < columnCount; ++i) {
    int32_t d = descriptors + i * f.ColumnHeaderSize;
    TestColumn c;
    c.Type = b.GetByteAt(d + f.ColumnTypeOffset);
    c.Length = static_cast<uint16_t>(b.GetShortAt(d + f.ColumnLengthOffset, true));
    uint8_t flags = b.GetByteAt(d + f.ColumnFlagsOffset);
    // A negative offset means the format has no such byte; 0 then leaves the Boolean test below to
    // the type alone.
    uint8_t ext = f.ColumnExtFlagsOffset >= 0 ? b.GetByteAt(d + f.ColumnExtFlagsOffset) : 0;
    c.Layout.ColumnNumber = static_cast<uint16_t>(b.GetShortAt(d + f.ColumnNumberOffset, true));
    c.Layout.IsVariable = (flags & 1) == 0;
    c.Layout.VarIndex = static_cast<uint16_t>(b.GetShortAt(d + f.ColumnVarIndexOffset, true));
    c.Layout.FixedOffset = static_cast<uint16_t>(b.GetShortAt(d + f.ColumnFixedOffsetOffset, true));
    c.Layout.FixedLength = FixedSizeOf(c.Type, c.Length);
    c.Layout.IsBoolean = c.Type == jdtYesNo && (ext & 0xC0) == 0;
    c.Layout.IsLongValue = c.Type == jdtOLEObject || c.Type == jdtLongText;
    int32_t n = f.NameLengthSize == 1 ? b.GetByteAt(pos) : static_cast<uint16_t>(b.GetShortAt(pos, true));
    pos += f.NameLengthSize;
    if (pos + n > b.Size()) throw EJetError("name outside the definition");
    c.Name = NameText(b.Data() + pos, n, wide);
    pos += n;
    t.Columns.push_back(c);
  }
  // Index blocks and index names are only stepped over, because the long-value map list starts
  // right after them.
  pos += physical * f.PhysicalIndexBlockSize + logical * f.LogicalIndexBlockSize;
  for (int32_t i = 0; i < logical; ++i) {
    int32_t n = f.NameLengthSize == 1 ? b.GetByteAt(pos) : static_cast<uint16_t>(b.GetShortAt(pos, true));
    pos += f.NameLengthSize + n;
  }
  while (pos + 2 <= b.Size()) {
    // Read as signed, so the end mark FF FF compares equal to -1.
    int32_t number = b.GetShortAt(pos, true);
    if (number == -1) break;
    if (pos + 10 > b.Size()) break;
    for (auto& c : t.Columns)
      if (c.Layout.ColumnNumber == number) {
        // An entry takes 10 bytes: column number (2), then row (1) and page (3) of the owned map,
        // and the same again for the free map.
        c.LvOwned = std::make_pair(b.GetInt3At(pos + 3, true), static_cast<int32_t>(b.GetByteAt(pos + 2)));
        c.LvFree = std::make_pair(b.GetInt3At(pos + 7, true), static_cast<int32_t>(b.GetByteAt(pos + 6)));
      }
    pos += 10;
  }
  return t;
}

// Every page of a file by type; data pages grouped by their owner.
struct PageScan {
  std::map<int32_t, std::set<int32_t>> DataPagesByOwner;  // LVAL pages left out
  std::set<int32_t> LongValuePages;
  std::set<int32_t> DefinitionPages;  // first pages only (not named as "next" by another)
};

inline PageScan ScanPages(OpenFile& db) {
  PageScan scan;
  auto page = db.channel->CreatePageBuffer();
  std::set<int32_t> all, nexts;
  // Page 0 is the file header and has no page type to sort by.
  for (int32_t p = 1; p < db.PageCount(); ++p) {
    db.channel->ReadPage(*page, p);
    uint8_t type = page->GetByteAt(0);
    if (type == JetDataPageType) {
      if (std::memcmp(page->Data() + 4, "LVAL", 4) == 0)
        scan.LongValuePages.insert(p);
      else
        scan.DataPagesByOwner[page->GetIntAt(db.format->DataPageTdefOffset, true)].insert(p);
    } else if (type == JetTdefPageType) {
      all.insert(p);
      int32_t next = page->GetIntAt(db.format->TdefNextPageOffset, true);
      if (next != 0) nexts.insert(next);
    }
  }
  // This waits for the full scan, since a continuation page can lie before the page that names it.
  for (int32_t p : all)
    if (!nexts.count(p)) scan.DefinitionPages.insert(p);
  return scan;
}

// A stored text value: 8-bit (version 3), UTF-16LE, or the compressed form
// (FF FE, then runs of 8-bit characters and 16-bit ones switched by 00). Only
// characters below 256 are produced (the tests check ASCII values).
inline std::string StoredText(const uint8_t* p, int32_t n, bool wide) {
  std::string s;
  if (!wide) return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    // Text starts in 8-bit mode after the mark. FF FE 41 00 42 00 00 43 gives A, switches to
    // 16-bit for B (42 00), switches back, and gives C.
    bool compressed = true;
    for (int32_t i = 2; i < n;) {
      if (p[i] == 0) {
        compressed = !compressed;
        ++i;
      } else if (compressed) {
        s += static_cast<char>(p[i++]);
      } else {
        // Half a 16-bit character at the end is dropped rather than read past the value.
        if (i + 1 >= n) break;
        s += static_cast<char>(p[i]);
        i += 2;
      }
    }
    return s;
  }
  for (int32_t i = 0; i + 1 < n; i += 2) s += static_cast<char>(p[i]);
  return s;
}

}  // namespace ostrix::jettest

namespace ostrix::jettest {

// Reads fixed-size integer columns of a row (little-endian), -1 for Null.
inline int64_t RowInteger(TJetRowState& state, TJetByteBuffer& row, const TestColumn& c) {
  TJetColumnData d = LocateColumnData(state, row, c.Layout);
  if (d.Kind == TJetColumnData::cdBoolean) return d.Boolean ? 1 : 0;
  if (d.Kind == TJetColumnData::cdNull) return -1;
  int64_t v = 0;
  // Going from the last byte down puts the first one lowest: 2C 01 becomes 0x012C, 300.
  for (int32_t i = d.Length - 1; i >= 0; --i) v = (v << 8) | row.GetByteAt(row.MarkPosition + d.Start + i);
  // Restores the sign, so FE FF gives -2 and not 65534. A single byte stays unsigned.
  if (d.Length == 2) v = static_cast<int16_t>(v);
  if (d.Length == 4) v = static_cast<int32_t>(v);
  return v;
}

inline std::optional<std::string> RowText(TJetRowState& state, TJetByteBuffer& row, const TestColumn& c, bool wide) {
  TJetColumnData d = LocateColumnData(state, row, c.Layout);
  // Null gives nullopt, as does any other kind than plain bytes, which keeps an empty text
  // distinct from Null.
  if (d.Kind != TJetColumnData::cdBytes) return std::nullopt;
  return StoredText(row.Data() + row.MarkPosition + d.Start, d.Length, wide);
}

// The tables of the catalog: name -> definition page.
inline std::map<std::string, int32_t> CatalogTables(OpenFile& db, const PageScan& scan) {
  std::map<std::string, int32_t> tables;
  TestTable catalog = ReadTestTable(db, 2);
  const TestColumn* id = catalog.Find("Id");
  const TestColumn* type = catalog.Find("Type");
  const TestColumn* name = catalog.Find("Name");
  EXPECT_TRUE(id && type && name);
  // EXPECT_TRUE records the failure but lets the function go on, so this return keeps the null
  // pointers from being used below.
  if (!id || !type || !name) return tables;
  TJetRowState state(*db.channel, nullptr, nullptr);
  auto it = scan.DataPagesByOwner.find(2);
  if (it == scan.DataPagesByOwner.end()) return tables;
  for (int32_t p : it->second) {
    auto& page = state.HeaderPage.SetPage(*db.channel, p);
    int32_t rows = GetPageRowCount(*db.format, &page);
    for (int32_t r = 0; r < rows; ++r) {
      TJetByteBuffer* row = GetRowData(state, TJetRowId::Make(p, r));
      if (!row) continue;
      // A Null type reads as -1 and is passed over here too.
      if (RowInteger(state, *row, *type) != 1) continue;
      auto n = RowText(state, *row, *name, db.format->TextCharSize == 2);
      // The page is the low 24 bits of Id: 0x80000005 arrives negative and becomes 5. A repeated
      // name keeps the last row's page.
      tables[n.value_or("")] = static_cast<int32_t>(RowInteger(state, *row, *id) & 0xFFFFFF);
    }
  }
  return tables;
}

}  // namespace ostrix::jettest
