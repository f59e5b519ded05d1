// Reading a table definition: the definition pages, the header, the column
// descriptors and names, the index blocks and the long-value usage maps of
// the columns; and the column object built from one descriptor.
#include <algorithm>

#include "jet/JetCalculator.h"
#include "jet/JetDataPage.h"
#include "jet/JetForeignKeys.h"
#include "jet/JetIndex.h"
#include "jet/JetLongValue.h"
#include "jet/JetProperties.h"
#include "jet/JetTable.h"
#include "jet/JetUsageMap.h"
#include "platform/CodePages.h"

namespace ostrix {

namespace {

// Property map type of a column's properties.
constexpr int32_t JetColumnPropertyMapType = 1;

// A name in the definition: a length (1 or 2 bytes) and that many bytes of
// text in the database's encoding.
std::string ReadName(TJetByteBuffer& buffer, const TJetFormat& format) {
  int32_t length = format.NameLengthSize == 1 ? buffer.GetByte() : buffer.GetWord();
  TBytes raw = buffer.GetBytes(length);
  if (buffer.Position() > buffer.Limit) throw EJetDamage("Name of %d bytes runs past the end of the table definition", {length});
  return Utf16ToUtf8(BytesToUtf16(format.TextEncoding(), std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())));
}

Variant ColumnProperty(TJetTable* table, const std::string& column, const char* name, const Variant& defaultValue) {
  if (!table || !table->Properties) return defaultValue;
  return table->Properties->GetMap(column, JetColumnPropertyMapType).GetValue(name, defaultValue);
}

}  // namespace

// ---- the column of one descriptor ----

std::unique_ptr<TJetColumn> TJetColumn::Create(TJetTable* table, TJetByteBuffer& definition, int32_t offset,
                                               std::string name, int32_t index, const TJetFormat& format) {
  uint8_t typeCode = definition.GetByteAt(offset + format.ColumnTypeOffset);
  uint8_t flags = definition.GetByteAt(offset + format.ColumnFlagsOffset);
  uint8_t extFlags = format.ColumnExtFlagsOffset >= 0 ? definition.GetByteAt(offset + format.ColumnExtFlagsOffset) : 0;
  bool calculated = extFlags > 63;
  Variant expression = Variant::Null();
  if (calculated) {
    Variant resultType = ColumnProperty(table, name, "ResultType", Variant::Null());
    if (!resultType.IsNull()) typeCode = static_cast<uint8_t>(resultType.AsInteger());
    expression = ColumnProperty(table, name, "Expression", Variant::Null());
  }
  // A type code this engine does not know (0, a code of no type, has no
  // values either) makes a column of the unsupported fixed or variable type:
  // the table stays readable, SQL reads the column's stored bytes, and a
  // value given to it is refused as damage naming the code
  // (TJetColumn::RaiseNoCodec).
  if (TJetDataType::FindTypeDesc(typeCode) == nullptr || typeCode == jdtNull)
    typeCode = (flags & 0x01) != 0 ? jdtUnsupportedFixed : jdtUnsupported;
  auto column = std::make_unique<TJetColumn>(table, format, typeCode);
  column->StoredTypeCode = definition.GetByteAt(offset + format.ColumnTypeOffset);
  column->Name = std::move(name);
  column->Index = index;
  column->Flags = flags;
  column->ExtFlags = extFlags;
  column->IsCalculated = calculated;
  column->Expression = expression;
  column->IsVariable = (flags & 0x01) == 0;
  // Only a column of a type that can be numbered is an auto-number column:
  // files of Access 97 carry the flag on columns of every type, and there it
  // means nothing (Flags keeps it as read).
  switch (typeCode) {
    case jdtLongInteger: column->IsAutoNumber = (flags & 0x04) != 0; break;
    case jdtReplicationID: column->IsAutoNumber = (flags & 0x40) != 0; break;
    case jdtComplex: column->IsAutoNumber = (flags & 0x44) != 0; break;
    default: break;
  }
  if (typeCode == jdtShortText || typeCode == jdtLongText) {
    column->SortOrder = ReadSortOrder(definition, offset + format.ColumnSortOrderOffset, format);
    // A sort order no Access version writes is a descriptor's bytes
    // overwritten.
    try {
      column->SortTable = SortTableOf(column->SortOrder, format);
    } catch (const EJetError&) {
      throw EJetDamage("Column \"%s\" has the unsupported sort order %d (version %d)",
                       {column->Name, static_cast<int32_t>(column->SortOrder.Value),
                        static_cast<int32_t>(column->SortOrder.Version)});
    }
    column->CompressedUnicode = (extFlags & 0x01) != 0;
  }
  if (typeCode == jdtComplex && format.ColumnComplexIdOffset >= 0) column->ReadComplexInfo(definition, offset);
  if (column->DataType->Desc.HasScalePrecision) {
    column->Precision = definition.GetByteAt(offset + format.ColumnPrecisionOffset);
    column->Scale = definition.GetByteAt(offset + format.ColumnScaleOffset);
  }
  column->ColumnNumber = definition.GetWordAt(offset + format.ColumnNumberOffset);
  column->Length = definition.GetWordAt(offset + format.ColumnLengthOffset);
  if (column->IsVariable)
    column->VarIndex = definition.GetWordAt(offset + format.ColumnVarIndexOffset);
  else
    column->FixedOffset = definition.GetWordAt(offset + format.ColumnFixedOffsetOffset);
  const std::string& n = column->Name;
  column->Required = ColumnProperty(table, n, "Required", Variant(false)).AsBoolean();
  column->AllowZeroLength = ColumnProperty(table, n, "AllowZeroLength", Variant(true)).AsBoolean();
  column->DefaultValue = ColumnProperty(table, n, "DefaultValue", Variant::Null());
  return column;
}

// ---- the table's definition ----

// Damage found on the way is this table's, unless a part read through
// another table (the catalog, a complex column's table) named that one
// (also after a rollback, which reads the definition again).
void TJetTable::ReadDefinition(std::unique_ptr<TJetByteBuffer> definition) try {
  const TJetFormat& format = Format();
  TJetPageChannel& channel = Channel();
  TJetByteBuffer& buffer = *definition;
  int32_t pageSize = format.PageSize;
  if (buffer.Size() < pageSize) buffer.SetSize(pageSize);

  // 1. Continuation pages, each from offset 8. A chain that comes back to a
  // page it has passed, or leaves the file, is damage.
  std::vector<int32_t> chain{DefinitionPage};
  int32_t next = buffer.GetIntAt(format.TdefNextPageOffset);
  TJetByteBuffer page(pageSize);
  while (next != 0) {
    if (std::find(chain.begin(), chain.end(), next) != chain.end())
      throw EJetDamage("Its definition repeats page %d", {next});
    channel.ReadPage(page, next);
    if (page.GetByteAt(0) != JetTdefPageType)
      throw EJetDamage("Looking for \"%s\" at page %d, but page type is %d", {Name, next, page.GetByteAt(0)});
    chain.push_back(next);
    int32_t end = buffer.Size();
    buffer.SetSize(end + pageSize - 8);
    std::copy(page.ReadData() + 8, page.ReadData() + pageSize, buffer.Data() + end);
    next = page.GetIntAt(format.TdefNextPageOffset);
  }
  buffer.Limit = buffer.Size();

  // 2. Header.
  RowCount = buffer.GetIntAt(format.TdefRowCountOffset);
  AutoNumber = buffer.GetIntAt(format.TdefAutoNumberOffset);
  ComplexAutoNumber = format.TdefComplexAutoNumberOffset >= 0 ? buffer.GetIntAt(format.TdefComplexAutoNumberOffset) : 0;
  TableType = buffer.GetByteAt(format.TdefTableTypeOffset);
  MaxColumns = buffer.GetWordAt(format.TdefMaxColumnsOffset);
  VarColumnCount = buffer.GetWordAt(format.TdefVarColumnCountOffset);
  int32_t columnCount = buffer.GetWordAt(format.TdefColumnCountOffset);
  LogicalIndexCount = buffer.GetIntAt(format.TdefIndexSlotCountOffset);
  PhysicalIndexCount = buffer.GetIntAt(format.TdefIndexCountOffset);
  // Counts that cannot fit into the definition are damage, not allocations.
  int32_t room = buffer.Size();
  if (columnCount < 0 || PhysicalIndexCount < 0 || LogicalIndexCount < 0 ||
      static_cast<int64_t>(columnCount) * format.ColumnHeaderSize > room ||
      static_cast<int64_t>(PhysicalIndexCount) * format.PhysicalIndexBlockSize > room ||
      static_cast<int64_t>(LogicalIndexCount) * format.LogicalIndexBlockSize > room)
    throw EJetDamage("Its definition has invalid counts (%d columns, %d indexes, %d index slots)",
                     {columnCount, PhysicalIndexCount, LogicalIndexCount});

  // 3. Usage maps of the table's pages.
  buffer.SetPosition(format.TdefOwnedPagesOffset);
  OwnedPages->LoadFromPointer(channel, buffer);
  buffer.SetPosition(format.TdefFreeSpacePagesOffset);
  FreeSpacePages->LoadFromPointer(channel, buffer);

  // 4. Physical indexes with their distinct-key counts.
  for (int32_t n = 0; n < PhysicalIndexCount; ++n)
    IndexDatas.push_back(std::make_unique<TJetIndexData>(this, buffer, n, format));

  // 5. Properties (the catalog has none).
  if (Name != "MSysObjects") Database->ReadProperties(*Properties, DefinitionPage);

  // 6. Columns.
  int32_t descriptors = format.TdefIndexDefBlockOffset + PhysicalIndexCount * format.IndexDefinitionSize;
  buffer.SetPosition(descriptors + columnCount * format.ColumnHeaderSize);
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(columnCount));
  for (int32_t i = 0; i < columnCount; ++i) names.push_back(ReadName(buffer, format));
  int32_t indexStart = buffer.Position();
  for (int32_t i = 0; i < columnCount; ++i) {
    TJetColumn* c = ColumnStore
                        .emplace_back(TJetColumn::Create(this, buffer, descriptors + i * format.ColumnHeaderSize,
                                                         names[static_cast<size_t>(i)], i, format))
                        .get();
    Columns->Add(c);
    DefinitionColumns->Add(c);
    if (c->IsVariable) VarColumns->Add(c);
  }
  Columns->Sort(0);
  VarColumns->Sort(1);
  DefinitionColumns->Sort(2);
  for (int32_t i = 0; i < Columns->GetCount(); ++i) {
    TJetColumn* c = Columns->GetItem(i);
    c->ValueIndex = i;
    if (c->IsAutoNumber) AutoNumberColumns->Add(c);
    if (c->IsCalculated) CalculatedColumns->Add(c);
    if (c->DataType->Desc.IsLongValue) LongValues.emplace(c->ColumnNumber, std::make_unique<TJetLongValues>(channel, &Name));
  }

  // 7. Indexes.
  buffer.SetPosition(indexStart);
  for (auto& data : IndexDatas) data->ReadDefinition(buffer, *Columns, channel);
  std::vector<std::unique_ptr<TJetIndex>> logical;
  for (int32_t i = 0; i < LogicalIndexCount; ++i)
    logical.push_back(std::make_unique<TJetIndex>(buffer, IndexDatas, format));
  for (auto& index : logical) index->Name = ReadName(buffer, format);
  std::stable_sort(logical.begin(), logical.end(),
                   [](const auto& a, const auto& b) { return a->IndexNumber < b->IndexNumber; });
  Indexes = std::move(logical);

  // 8. Long-value usage maps of the columns.
  while (buffer.Limit - buffer.Position() >= 2) {
    int32_t number = buffer.GetWord();
    if (number == JetNoColumnNumber) break;
    TJetColumn* column = Columns->FindByNumber(number);
    if (!column) throw EJetDamage("Invalid column number for the column usage map: %d", {number});
    auto owned = std::make_unique<TJetUsageMap>();
    auto free = std::make_unique<TJetUsageMap>();
    // A reference to page 0 means the column has no such map.
    for (TJetUsageMap* map : {owned.get(), free.get()}) {
      int32_t at = buffer.Position();
      if (at + 4 > buffer.Size())
        throw EJetDamage("Usage map of column %d runs past the end of the table definition", {number});
      if ((buffer.Data()[at + 1] | buffer.Data()[at + 2] | buffer.Data()[at + 3]) == 0)
        buffer.SetPosition(at + 4);
      else
        map->LoadFromPointer(channel, buffer);
    }
    auto it = LongValues.find(number);
    if (it != LongValues.end()) {
      it->second->LongValueOwnedPages = std::move(owned);
      it->second->LongValueFreePages = std::move(free);
    }
  }
  DefinitionPageHolder->Invalidate();
} catch (EJetDamage& damage) {
  PlaceTableDamage(damage, Name);
  throw;
}

}  // namespace ostrix
