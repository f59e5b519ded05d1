// Reading the physical and logical index blocks of a table definition.
#include "jet/JetIndex.h"

#include "jet/JetDataPage.h"
#include "jet/JetDatabase.h"
#include "jet/JetFormat.h"
#include "jet/JetIndexPageCache.h"
#include "jet/JetTable.h"
#include "jet/JetUsageMap.h"
#include "platform/Unicode.h"

namespace ostrix {

// ---- TJetIndexData ----

TJetIndexData::TJetIndexData(TJetTable* table, TJetByteBuffer& definition, int32_t number, const TJetFormat& format)
    : Table(table),
      Format(format),
      Number(number),
      CountOffset(format.TdefIndexDefBlockOffset + number * format.IndexDefinitionSize + 4),
      MaxEntryData(format.PageSize <= 2048 ? 1800 : 3616) {
  // CountOffset points 4 bytes into this index's own slot: Number 2 gives the block offset + 2 *
  // IndexDefinitionSize + 4.
  DistinctKeyCount = definition.GetIntAt(CountOffset);
}

// Defined here because the header only forward-declares classes its unique_ptr members delete.
TJetIndexData::~TJetIndexData() = default;

// Reads strictly in stored order, since the position after one field is where the next begins.
void TJetIndexData::ReadDefinition(TJetByteBuffer& buffer, const TJetColumns& columns, TJetPageChannel& channel) {
  buffer.SetPosition(buffer.Position() + Format.IndexSkipBefore);
  Columns.clear();
  // All ten slots are read even when few are used; stopping early would leave the position short
  // of the usage map pointer.
  for (int slot = 0; slot < 10; ++slot) {
    int32_t columnNumber = buffer.GetWord();
    uint8_t flags = buffer.GetByte();
    // Tested only after the flag byte is read, so an unused slot still consumes its full width.
    // Columns is therefore packed: used, unused, used gives two entries, at 0 and 1.
    if (columnNumber == JetNoColumnNumber) continue;
    TJetColumn* column = columns.FindByNumber(columnNumber);
    if (!column) throw EJetDamage("Could not find column with number %d for index", {columnNumber});
    Columns.push_back(TJetColumnDescriptor{column, flags});
  }
  OwnedPages = std::make_unique<TJetUsageMap>();
  OwnedPages->LoadFromPointer(channel, buffer);
  RootPage = buffer.GetInt();
  buffer.SetPosition(buffer.Position() + Format.IndexFlagsSkipBefore);
  Flags = buffer.GetByte();
  // Formats other than Jet 3 have one more byte to pass here.
  int32_t after = Format.IndexFlagsSkipAfter + (Format.EngineType == jtJet3 ? 0 : 1);
  buffer.SetPosition(buffer.Position() + after);
}

void TJetIndexData::AddLogicalIndex(TJetIndex* index) {
  Indexes.push_back(index);
  // Only ever set, not cleared: one primary key among the logical indexes makes IsUnique true even
  // without the unique flag.
  if (index->IsPrimaryKey()) IsPrimaryKey = true;
}

// ---- TJetIndex ----

TJetIndex::TJetIndex(TJetByteBuffer& buffer, const std::vector<std::unique_ptr<TJetIndexData>>& indexDatas,
                     const TJetFormat& format) {
  buffer.SetPosition(buffer.Position() + format.IndexSlotSkipBefore);
  IndexNumber = buffer.GetInt();
  int32_t physical = buffer.GetInt();
  RelatedTableType = buffer.GetByte();
  RelatedIndexNumber = buffer.GetInt();
  RelatedTablePage = buffer.GetInt();
  CascadeUpdates = (buffer.GetByte() & 1) != 0;
  // One byte holds two switches: 2 sets only CascadeNull, 3 sets both.
  uint8_t cascade = buffer.GetByte();
  CascadeDeletes = (cascade & 1) != 0;
  CascadeNull = (cascade & 2) != 0;
  IndexType = buffer.GetByte();
  buffer.SetPosition(buffer.Position() + format.IndexSlotSkipAfter);
  // The type alone is not enough: a related index number of -1 means no relationship.
  IsForeignKey = IndexType == JetForeignKeyIndexType && RelatedIndexNumber != -1;
  // Checked before the cast below, which would turn a negative number into a huge subscript, and
  // before this object is registered anywhere.
  if (physical < 0 || physical >= static_cast<int32_t>(indexDatas.size()))
    throw EJetDamage("Index %d names the physical index %d, which does not exist", {IndexNumber, physical});
  IndexData = indexDatas[static_cast<size_t>(physical)].get();
  // Must follow the reading of IndexType, which AddLogicalIndex queries through IsPrimaryKey. The
  // physical index keeps this raw pointer, so the object must stay at its address.
  IndexData->AddLogicalIndex(this);
}

TJetColumn* TJetIndex::GetColumn(int32_t index) const {
  if (index < 0 || index >= GetColumnCount()) throw EJetError("Index column %d out of bounds", {index});
  return IndexData->Columns[static_cast<size_t>(index)].Column;
}

// Returns the first match in index order, which is a position in Columns, not a column number of
// the table.
int32_t TJetIndex::IndexOfColumn(std::string_view name) const {
  for (int32_t i = 0; i < GetColumnCount(); ++i)
    if (SameTextAscii(IndexData->Columns[static_cast<size_t>(i)].Column->Name, name)) return i;
  return -1;
}

// Tests for -1 first because GetColumn raises an error for it; an unknown name thus gives null.
TJetColumn* TJetIndex::FindColumn(std::string_view name) const {
  int32_t i = IndexOfColumn(name);
  return i < 0 ? nullptr : GetColumn(i);
}

bool TJetIndex::IsColumnAscending(int32_t index) const {
  if (index < 0 || index >= GetColumnCount()) throw EJetError("Index column %d out of bounds", {index});
  return IndexData->Columns[static_cast<size_t>(index)].IsAscending();
}

}  // namespace ostrix
