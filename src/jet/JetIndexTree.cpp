// Reading a physical index: its key building, the places of entries in its
// B-tree and the walk over the leaf chain, and the null and uniqueness rules
// of a row about to be added.
//
// Index pages are outside input: a link of the leaf chain must lead to a
// leaf page whose entries continue the order of the page it came from, so
// that a damaged chain (a cycle, a link into another index) is refused
// instead of being walked.
#include <algorithm>
#include <set>

#include "jet/JetDataPage.h"
#include "jet/JetFormat.h"
#include "jet/JetIndex.h"
#include "jet/JetIndexPage.h"
#include "jet/JetIndexPageCache.h"
#include "jet/JetSortKeys.h"
#include "jet/JetTable.h"
#include "jet/JetUsageMap.h"
#include "platform/Exceptions.h"
#include "platform/Variant.h"

#define OSTRIX_UNIT "JetIndexTree"

namespace ostrix {

namespace {

// The key of one non-null value after its start flag.
void WriteValueKey(const TJetColumn& column, const TJetValue& value, bool ascending, TJetByteBuffer& key) {
  switch (column.TypeCode) {
    case jdtYesNo: WriteYesNoKey(column.ValueToBoolean(value), ascending, key); return;
    case jdtShortText:
    case jdtLongText:
      WriteTextSortKey(column.SortTable, TJetColumn::ValueToWideString(value), ascending, key);
      return;
    case jdtBinary: {
      const TVarArray* a = value.Value.Array();
      if (a == nullptr || a->ElementSize() != 1) throw EJetError("Invalid value type");
      WriteBinaryKey(static_cast<const uint8_t*>(a->Data()), static_cast<int32_t>(a->ElementCount()), ascending, key);
      return;
    }
    case jdtByte: WriteByteKey(value.AsByte(), ascending, key); return;
    case jdtComplex: {
      // A complex column holds the unsigned 32-bit id of its values; Access
      // keys its four bytes as a Long Integer.
      const uint32_t id = static_cast<uint32_t>(value.AsInt64());
      const uint8_t bytes[4] = {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                                static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
      WriteTypeKey(jdtLongInteger, bytes, 4, ascending, column.Format, key);
      return;
    }
    default: break;
  }
  CheckKeyValueType(column.TypeCode);
  TBytes bytes;
  column.WriteValue(bytes, value, 0, false);
  // A calculated column's key covers the calculated-value envelope.
  WriteTypeKey(column.TypeCode, bytes.data(), static_cast<int32_t>(bytes.size()), ascending, column.Format, key);
}

}  // namespace

int64_t TJetIndexData::CountEntries() {
  if (PageCache && PageCache->HoldsUnwrittenPages()) return -1;
  try {
    const TJetEntryPosition first = FindPosition(JetFirstEntry);
    if (!first.Page || !first.Page->IsLeaf() || first.Page->PrevPage != 0) return -1;
    TJetPageChannel& channel = Table->Channel();
    const int64_t most = OwnedPages ? OwnedPages->PageCount() : channel.FileSize() / Format.PageSize;
    std::unique_ptr<TJetByteBuffer> buffer = channel.CreatePageBuffer();
    int64_t entries = 0;
    int64_t pages = 0;
    const int64_t pageCount = channel.GetPageCount(channel.FileSize());
    for (int32_t page = first.Page->PageNumber, previous = 0; page != 0;) {
      if (++pages > most) return -1;
      // Each leaf's entries are counted from its entry map, checked as
      // every index page is (owner, the map and the lengths it implies,
      // links), without reading the entries or keeping the page.
      TJetDataPage leaf(page, nullptr);
      channel.ViewPage(*buffer, page, nullptr, false);
      const int32_t count = CountIndexPageEntries(leaf, *buffer, channel.Format(), pageCount, Table->DefinitionPage);
      if (!leaf.IsLeaf() || leaf.PrevPage != previous) return -1;
      entries += count;
      previous = page;
      page = leaf.NextPage;
    }
    return entries;
  } catch (const EJetError&) {
    return -1;  // what a scan then meets, it reports
  }
}

void TJetIndexData::EnsureRootLoaded() {
  if (RootLoaded) return;
  if (!PageCache) PageCache = std::make_unique<TJetIndexPageCache>(Table->Channel());
  PageCache->OwnedPages = OwnedPages.get();
  PageCache->TdefPage = Table->DefinitionPage;
  PageCache->MaxEntryData = MaxEntryData;
  PageCache->TableName = Table->Name;
  if (!Indexes.empty()) PageCache->IndexName = Indexes.front()->Name;
  PageCache->CheckLeaf = [this](const TJetDataPage& page, int32_t sought) { CheckLeafRows(page, sought); };
  PageCache->SetRoot(RootPage);
  RootLoaded = true;
}

// The owner and the place in the tree tell a page of another table or of
// another place of this index; a page of another index of the same table
// whose root or place it took tells itself only by its keys. Two entries
// read back against their rows keep the cost of a page read small. Text is
// compared up to the end of its inline part, which every writer of a key
// places alike. A row that cannot be read or keyed (a deleted row, a sort
// order the engine does not know) proves nothing either way.
void TJetIndexData::CheckLeafRows(const TJetDataPage& page, int32_t sought) {
  // An index whose keys are still to be read is not read from here (this
  // runs while a page is being read); it is checked when it is known.
  if (keyVerdict_ == TKeyVerdict::Unknown && SortOrderToCheck() == nullptr) keyVerdict_ = TKeyVerdict::Engine;
  if (page.Count() == 0 || keyVerdict_ != TKeyVerdict::Engine) return;
  // The entry the walk goes on from stands for the last one: any two entries
  // tell a page of another index, and the row of this one is the one a
  // lookup reads next, so that checking it costs no read of its own.
  const bool soughtLater = sought > 0 && sought < page.Count();
  for (int32_t position : {0, soughtLater ? sought : page.Count() - 1}) {
    const TJetEntryView entry = page.Entries[position];
    if (!EntryHoldsRowKey(entry, soughtLater && position == sought))
      RaiseIndexPageDamaged(PageCache.get(), page.PageNumber,
                            ostrix::Format("its entry for row {%d:%d} does not hold the row's key",
                                   {entry.RowId.Page, entry.RowId.Row}));
  }
}

bool TJetIndexData::EntryHoldsRowKey(const TJetEntryView& entry, bool keepPage) {
  if (!columnNames_) {
    columnNames_ = std::make_unique<TJetColumnSet>();
    for (const TJetColumnDescriptor& d : Columns) columnNames_->Add(d.Column->Name);
    checkRowState_ = Table->CreateRowState();
  }
  // The pages of other rows would push out the pages a writer uses; a
  // reader keeps the page of the row the walk goes on from, and the other's
  // where the reader of the leaf reads the rows of its entries next and the
  // cache has room for it without letting any page go.
  TJetPageChannel& channel = Table->Channel();
  const bool keep =
      channel.WriteDepth() == 0 && (keepPage || (rowsReadNext_ && channel.PageCache().HasRoomFor(2)));
  checkRowState_->HeaderPage.KeepInCache = keep;
  checkRowState_->OverflowPage.KeepInCache = keep;
  const auto holds = [&](const auto& values) {
    bool partial = false;
    const TBytes key = CreateInlineKeyPrefix(values, partial);
    return entry.KeyMatches(key, partial);
  };
  try {
    std::unique_ptr<TJetRow> row = Table->GetRowValues(*checkRowState_, entry.RowId, columnNames_.get());
    if (holds(static_cast<const TJetColumnSet*>(row.get()))) return true;
    return AnyEarlierYesNoKey(*row, holds);
  } catch (const EJetError&) {
    return true;
  }
}

void TJetIndexData::RaiseEntryWithoutRow(int32_t leafPage, const TJetRowId& rowId) const {
  RaiseIndexPageDamaged(PageCache.get(), leafPage,
                        ostrix::Format("its entry names row {%d:%d}, which the table does not hold",
                                       {rowId.Page, rowId.Row}));
}

bool TJetIndexData::AnyEarlierYesNoKey(const TJetColumnSet& values, const TEarlierKeyVisit& visit) const {
  if (std::none_of(Columns.begin(), Columns.end(),
                   [](const TJetColumnDescriptor& d) { return d.Column->IsBoolean(); }))
    return false;
  auto& source = const_cast<TJetColumnSet&>(values);
  std::vector<const TJetValue*> row;
  std::vector<size_t> noColumns;  // the places of the Yes/No columns holding No
  for (const TJetColumnDescriptor& d : Columns) {
    const TJetValue* value = source.FindValue(d.Column->Name);
    if (value == nullptr) return false;
    if (d.Column->IsBoolean() && !value->IsNull() && !d.Column->ValueToBoolean(*value))
      noColumns.push_back(row.size());
    row.push_back(value);
  }
  if (noColumns.empty()) return false;
  // An index has at most ten columns: at most 1023 mixes, each the set
  // bits of a counter.
  const TJetValue null;
  std::vector<const TJetValue*> earlier = row;
  for (uint32_t mix = 1; mix < (uint32_t{1} << noColumns.size()); ++mix) {
    for (size_t bit = 0; bit < noColumns.size(); ++bit)
      earlier[noColumns[bit]] = (mix >> bit & 1) != 0 ? &null : row[noColumns[bit]];
    if (visit(earlier)) return true;
  }
  return false;
}

namespace {

// The first text column of the index whose sort order fails the test.
template <typename Test>
const TJetColumn* FirstTextColumn(const std::vector<TJetColumnDescriptor>& columns, Test failsTest) {
  for (const TJetColumnDescriptor& d : columns) {
    const TJetColumn& column = *d.Column;
    if (column.TypeCode != jdtShortText && column.TypeCode != jdtLongText) continue;
    if (failsTest(column)) return &column;
  }
  return nullptr;
}

// Whether the column's texts are read in a code page other than
// Windows-1252 and keyed in the version 3 order, whose table weighs the
// letters of Windows-1252 alone (every other letter is passed over): the
// keys this engine builds for such texts are not known to be Access's.
bool KeysTextOfAnotherCodePage(const TJetColumn& column) {
  return column.SortTable == JetSortTable97 && column.Format.TextEncoding() != 1252;
}

}  // namespace

const TJetColumn* TJetIndexData::SortOrderToCheck() const {
  return FirstTextColumn(Columns, [](const TJetColumn& column) {
    const TJetSortOrder& order = column.SortOrder;
    return (order != JetSortOrderGeneral && order != JetSortOrderGeneralLegacy && order != JetSortOrder97) ||
           KeysTextOfAnotherCodePage(column);
  });
}

const TJetColumn* TJetIndexData::SortOrderNotBuilt() const {
  return FirstTextColumn(Columns, [](const TJetColumn& column) {
    return !JetSortOrderKeysBuilt(column.SortOrder) || KeysTextOfAnotherCodePage(column);
  });
}

// One walk over the leaf entries, each against its row; the first entry
// that is not its row's key decides. A page that fails to read ends the walk
// without a verdict against the index: the damage is reported where the
// index is used, as for any other index.
bool TJetIndexData::HoldsEngineKeys() {
  if (keyVerdict_ == TKeyVerdict::Unknown) {
    if (SortOrderToCheck() == nullptr) {
      keyVerdict_ = TKeyVerdict::Engine;
    } else {
      keyVerdict_ = TKeyVerdict::Reading;
      bool holds = true;
      try {
        TJetEntryPosition place = FindPosition(JetFirstEntry), next;
        while (holds && NextPosition(place, next)) {
          holds = EntryHoldsRowKey(next.Entry.View());
          place = std::move(next);
        }
      } catch (const EJetError&) {
      } catch (...) {
        keyVerdict_ = TKeyVerdict::Unknown;
        throw;
      }
      keyVerdict_ = holds ? TKeyVerdict::Engine : TKeyVerdict::Other;
    }
  }
  return keyVerdict_ == TKeyVerdict::Engine;
}

void TJetIndexData::CheckKeysBuilt() {
  if (HoldsEngineKeys()) return;
  const TJetColumn* column = SortOrderToCheck();
  throw EJetError(
      "Index \"%s\" of table \"%s\" holds keys of the sort order %s, which this engine does not build: rows of the "
      "table cannot be added or deleted, nor the values of the index's columns changed",
      {Indexes.empty() ? std::string() : Indexes.front()->Name, Table->Name,
       JetSortOrderText(column != nullptr ? column->SortOrder.Value : 0)});
}

void TJetIndexData::CheckKeysWritable() {
  const TJetColumn* column = SortOrderNotBuilt();
  if (column == nullptr) {
    CheckKeysBuilt();
    return;
  }
  const std::string index = Indexes.empty() ? std::string() : Indexes.front()->Name;
  const std::string order = JetSortOrderText(column->SortOrder.Value);
  if (JetSortOrderKeysBuilt(column->SortOrder))
    throw EJetError(
        "Index \"%s\" of table \"%s\" is over text of the sort order %s read in code page %d, whose keys this "
        "engine builds only for text read in code page 1252: rows of the table cannot be added or deleted, nor the "
        "values of the index's columns changed",
        {index, Table->Name, order, static_cast<int32_t>(column->Format.TextEncoding())});
  throw EJetError(
      "Index \"%s\" of table \"%s\" is over text of the sort order %s, whose keys this engine does not build: rows "
      "of the table cannot be added or deleted, nor the values of the index's columns changed",
      {index, Table->Name, order});
}

TBytes TJetIndexData::CreateEntryKey(const TJetColumnSet* values) {
  bool partial = false;
  return BuildKey(values, false, partial);
}

bool TJetIndexData::KeepsKey(const TJetColumnSet& oldValues, const TJetColumnSet& newValues) const {
  auto& a = const_cast<TJetColumnSet&>(oldValues);
  auto& b = const_cast<TJetColumnSet&>(newValues);
  for (const TJetColumnDescriptor& d : Columns) {
    const TJetValue* x = a.FindValue(d.Column->Name);
    const TJetValue* y = b.FindValue(d.Column->Name);
    if (x == nullptr || y == nullptr || !x->Identical(*y)) return false;
  }
  return true;
}

TBytes TJetIndexData::CreateLeadingKey(const TJetColumnSet* values, size_t count) {
  bool partial = false;
  return BuildKey(values, false, partial, count);
}

TBytes TJetIndexData::CreateInlineKeyPrefix(const TJetColumnSet* values, bool& partial) {
  return BuildKey(values, true, partial);
}

TBytes TJetIndexData::CreateEntryKey(std::span<const TJetValue* const> values) {
  bool partial = false;
  return BuildKey(values, false, partial, SIZE_MAX);
}

TBytes TJetIndexData::CreateLeadingKey(std::span<const TJetValue* const> values, size_t count) {
  bool partial = false;
  return BuildKey(values, false, partial, count);
}

TBytes TJetIndexData::CreateInlineKeyPrefix(std::span<const TJetValue* const> values, bool& partial) {
  return BuildKey(values, true, partial, SIZE_MAX);
}

template <typename ValueAt>
TBytes TJetIndexData::WriteKey(ValueAt valueAt, bool inlinePrefix, bool& partial, size_t count) {
  partial = false;
  if (!KeyBuffer) KeyBuffer = std::make_unique<TJetByteBuffer>(0, false);
  TJetByteBuffer& key = *KeyBuffer;
  key.Clear();
  key.SetSize(0);
  for (size_t i = 0; i < Columns.size() && i < count; ++i) {
    const TJetColumnDescriptor& d = Columns[i];
    const TJetColumn& column = *d.Column;
    const bool ascending = d.IsAscending();
    const TJetValue* value = valueAt(i);
    if (value->DataType == jvtMinValue || value->DataType == jvtMaxValue) {
      WriteKeyBound(value->DataType == jvtMaxValue, key);
    } else if (value->IsNull()) {
      WriteKeyNull(ascending, key);
    } else {
      WriteKeyStartFlag(ascending, key);
      if (inlinePrefix && (column.TypeCode == jdtShortText || column.TypeCode == jdtLongText)) {
        const std::u16string text = TJetColumn::ValueToWideString(*value);
        // A writer may store U+FFFD in place of a surrogate that is no half
        // of a pair and key the entry by that unit's code: a text holding
        // U+FFFD is looked for by the inline codes before it.
        const size_t replaced = text.find(u'\uFFFD');
        if (replaced != std::u16string::npos &&
            WriteTextSortKeyInline(column.SortTable, std::u16string_view(text).substr(0, replaced), ascending, key)) {
          key.SetPosition(key.Position() - 1);  // the end-of-text byte
          partial = true;
          break;
        }
        // The inline writer writes the whole key of a text whose sort order
        // has no inline part of its own.
        if (WriteTextSortKeyInline(column.SortTable, text, ascending, key)) {
          partial = true;
          break;
        }
        continue;
      }
      WriteValueKey(column, *value, ascending, key);
    }
  }
  return TBytes(key.Data(), key.Data() + key.Position());
}

TBytes TJetIndexData::BuildKey(const TJetColumnSet* values, bool inlinePrefix, bool& partial, size_t count) {
  partial = false;
  if (values == nullptr || values->GetCount() == 0) return {};
  auto& set = const_cast<TJetColumnSet&>(*values);
  return WriteKey(
      [&](size_t i) -> const TJetValue* {
        const std::string& name = Columns[i].Column->Name;
        const TJetValue* value = set.FindValue(name);
        if (value == nullptr)
          throw EJetError("Column with name \"%s\" does not exist in the values of the index key", {name});
        return value;
      },
      inlinePrefix, partial, count);
}

TBytes TJetIndexData::BuildKey(std::span<const TJetValue* const> values, bool inlinePrefix, bool& partial,
                               size_t count) {
  partial = false;
  if (values.empty()) return {};
  if (values.size() < std::min(Columns.size(), count)) throw EJetError("Too few values for the index key");
  return WriteKey([&](size_t i) { return values[i]; }, inlinePrefix, partial, count);
}

TJetEntryPosition TJetIndexData::PositionAt(std::shared_ptr<TJetDataPage> page, int32_t index) {
  if (index < 0 || index >= page->Count()) throw EJetError("Index position %d out of bounds", {index});
  TJetEntryPosition p;
  p.Entry = page->Entries[index].ToEntry();
  p.Page = std::move(page);
  p.Position = index;
  return p;
}

TJetEntryPosition TJetIndexData::FindPosition(const TJetEntry& entry, bool readsRows) {
  const TReadingRows reading(*this, readsRows);
  EnsureRootLoaded();
  TJetEntryPosition p;
  p.Page = PageCache->FindLeafPage(entry);
  int32_t found = p.Page->FindEntry(entry);
  p.Between = found < 0;
  p.Position = found < 0 ? ~found : found;
  p.Entry = p.Position < p.Page->Count() ? p.Page->Entries[p.Position].ToEntry() : entry;
  return p;
}

// Page is held by the caller; the pages passed on the way are held here.
std::shared_ptr<TJetDataPage> TJetIndexData::NextLeafWithEntries(TJetDataPage& page, bool readsRows) {
  const TReadingRows reading(*this, readsRows);
  std::shared_ptr<TJetDataPage> held;
  TJetDataPage* current = &page;
  std::set<int32_t> passed;
  TJetEntryView last;
  const bool hasLast = page.LastEntry(last);
  while (current->NextPage != 0) {
    int32_t next = current->NextPage;
    if (!passed.insert(next).second || next == page.PageNumber) RaiseIndexPageDamaged(PageCache.get(), current->PageNumber, "cycle in the leaf chain");
    std::shared_ptr<TJetDataPage> candidate = PageCache->GetPage(next);
    if (candidate == nullptr || !candidate->IsLeaf()) RaiseIndexPageDamaged(PageCache.get(), current->PageNumber, "next page is not a leaf page");
    if (candidate->PrevPage != current->PageNumber) RaiseIndexPageDamaged(PageCache.get(), next, "leaf chain links disagree");
    if (candidate->Count() > 0) {
      if (hasLast && last.Compare(candidate->Entries.Front()) >= 0)
        RaiseIndexPageDamaged(PageCache.get(), next, "entries out of order across leaf pages");
      return candidate;
    }
    held = std::move(candidate);
    current = held.get();
  }
  return nullptr;
}

std::shared_ptr<TJetDataPage> TJetIndexData::PrevLeafWithEntries(TJetDataPage& page, bool readsRows) {
  const TReadingRows reading(*this, readsRows);
  std::shared_ptr<TJetDataPage> held;
  TJetDataPage* current = &page;
  std::set<int32_t> passed;
  const bool hasFirst = !page.Entries.Empty();
  const TJetEntryView first = hasFirst ? page.Entries.Front() : TJetEntryView{};
  while (current->PrevPage != 0) {
    int32_t prev = current->PrevPage;
    if (!passed.insert(prev).second || prev == page.PageNumber) RaiseIndexPageDamaged(PageCache.get(), current->PageNumber, "cycle in the leaf chain");
    std::shared_ptr<TJetDataPage> candidate = PageCache->GetPage(prev);
    if (candidate == nullptr || !candidate->IsLeaf()) RaiseIndexPageDamaged(PageCache.get(), current->PageNumber, "previous page is not a leaf page");
    if (candidate->NextPage != current->PageNumber) RaiseIndexPageDamaged(PageCache.get(), prev, "leaf chain links disagree");
    if (candidate->Count() > 0) {
      if (hasFirst && candidate->Entries.Back().Compare(first) >= 0)
        RaiseIndexPageDamaged(PageCache.get(), prev, "entries out of order across leaf pages");
      return candidate;
    }
    held = std::move(candidate);
    current = held.get();
  }
  return nullptr;
}

bool TJetIndexData::NextPosition(const TJetEntryPosition& from, TJetEntryPosition& result) {
  int32_t index = from.Between ? from.Position : from.Position + 1;
  if (index < from.Page->Count()) {
    result = PositionAt(from.Page, index);
    return true;
  }
  std::shared_ptr<TJetDataPage> next = NextLeafWithEntries(*from.Page);
  if (next == nullptr) return false;
  result = PositionAt(std::move(next), 0);
  return true;
}

bool TJetIndexData::PrevPosition(const TJetEntryPosition& from, TJetEntryPosition& result) {
  int32_t index = from.Position - 1;
  if (index >= 0 && index < from.Page->Count()) {
    result = PositionAt(from.Page, index);
    return true;
  }
  std::shared_ptr<TJetDataPage> prev = PrevLeafWithEntries(*from.Page);
  if (prev == nullptr) return false;
  const int32_t last = prev->Count() - 1;
  result = PositionAt(std::move(prev), last);
  return true;
}

int TJetIndexData::ComparePositions(const TJetEntryPosition& a, const TJetEntryPosition& b) {
  if (a.Page == b.Page) {
    if (a.Position != b.Position) return a.Position < b.Position ? -1 : 1;
    if (a.Between == b.Between) return 0;
    return a.Between ? -1 : 1;
  }
  int c = a.Entry.Compare(b.Entry);
  if (c != 0) return c;
  if (a.Between == b.Between) return 0;
  return a.Between ? -1 : 1;
}

// ---- pending changes ----

namespace {

// Whether an entry beside a place on the leaf Page has Key: the entry at
// After (the first of the next leaf with entries past the page's end) or
// the one at Before (the last of the previous one before its start).
bool KeyBeside(TJetIndexData& index, TJetDataPage& page, int32_t before, int32_t after, const TJetEntryView& key) {
  bool equal = false;
  if (after < page.Count())
    equal = page.Entries[after].KeysEqual(key);
  else if (std::shared_ptr<TJetDataPage> next = index.NextLeafWithEntries(page))
    equal = next->Entries.Front().KeysEqual(key);
  if (equal) return true;
  if (before >= 0) return page.Entries[before].KeysEqual(key);
  const std::shared_ptr<TJetDataPage> prev = index.PrevLeafWithEntries(page);
  return prev != nullptr && prev->Entries.Back().KeysEqual(key);
}

// A refusal by an index's rules: Words, then the index (the first logical
// index on it that is no foreign key's, else the first), its table and the
// key's values.
EJetConstraintError IndexRefusal(std::string_view words, const TJetIndexData& data, TJetColumnSet& key) {
  const TJetIndex* named = data.Indexes.empty() ? nullptr : data.Indexes.front();
  for (const TJetIndex* index : data.Indexes) {
    if (!index->IsForeignKey) {
      named = index;
      break;
    }
  }
  return EJetConstraintError("%s \"%s\" of table \"%s\" (%s)",
                             {words, named ? named->Name : std::to_string(data.Number),
                              data.Table ? data.Table->Name : std::string(), ColumnValuesText(key)});
}

}  // namespace

TJetPendingChange::TJetPendingChange(TJetIndexData* indexData, std::unique_ptr<TJetPendingChange> previous)
    : IndexData(indexData), Previous(std::move(previous)) {}

TJetPendingChange::~TJetPendingChange() {
  // Free a long chain without deep recursion.
  std::unique_ptr<TJetPendingChange> p = std::move(Previous);
  while (p) p = std::move(p->Previous);
}

void TJetPendingChange::PrepareAddRow(const TJetColumnSet& values, TJetRowId rowId, std::optional<TBytes> key) {
  auto& source = const_cast<TJetColumnSet&>(values);
  TJetColumnSet keyValues;
  int32_t nulls = 0;
  for (const TJetColumnDescriptor& d : IndexData->Columns) {
    TJetValue* value = source.FindValue(d.Column->Name);
    if (value == nullptr)
      throw EJetError("Column with name \"%s\" does not exist in the values of the index key", {d.Column->Name});
    if (value->IsNull()) ++nulls;
    keyValues.AddShared(d.Column->Name, value);
  }
  const int32_t count = static_cast<int32_t>(IndexData->Columns.size());
  if (nulls == count && IndexData->IgnoresNulls()) {
    NoEntry = true;
    return;
  }
  if (nulls > 0 && (IndexData->IsPrimaryKey || IndexData->IsRequired()))
    throw IndexRefusal("Null value found in row for primary key or required index", *IndexData, keyValues);
  IndexData->EnsureRootLoaded();
  // The pages passed on the way stay until the change is flushed.
  IndexData->PageCache->HoldPages(true);
  auto entry = std::make_unique<TJetEntry>(key ? std::move(*key) : IndexData->CreateEntryKey(&keyValues), rowId);
  std::shared_ptr<TJetDataPage> page = IndexData->PageCache->FindLeafPage(*entry);
  int32_t found = page->FindEntry(*entry);
  if (found >= 0) {
    OldEntry = std::move(entry);
    return;
  }
  int32_t position = ~found;
  // The entries that would follow and precede the new one, on this page or
  // on the neighbouring ones that have entries.
  const bool duplicate = KeyBeside(*IndexData, *page, position - 1, position, entry->View());
  if (IndexData->IsUnique() && nulls < count &&
      (duplicate || IndexData->AnyEarlierYesNoKey(keyValues, [&](std::span<const TJetValue* const> earlier) {
        // An entry keyed the earlier way stands for a row that holds No
        // where its key is null: a row of the new row's values, even under
        // a key whose every column is null. A row being updated had its
        // own entry removed; one left under this row's id is passed over.
        const TJetEntry earlierEntry(IndexData->CreateEntryKey(earlier), rowId);
        std::shared_ptr<TJetDataPage> earlierPage = IndexData->PageCache->FindLeafPage(earlierEntry);
        const int32_t at = earlierPage->FindEntry(earlierEntry);
        const int32_t before = at >= 0 ? at - 1 : ~at - 1;
        const int32_t after = at >= 0 ? at + 1 : ~at;
        return KeyBeside(*IndexData, *earlierPage, before, after, earlierEntry.View());
      })))
    throw IndexRefusal("New row violates uniqueness constraint for index", *IndexData, keyValues);
  NewEntry = std::move(entry);
  Page = page;
  Position = position;
  IsDuplicate = duplicate;
}

void TJetPendingChange::Rollback() {
  Page = nullptr;
  OldEntry.reset();
  NewEntry.reset();
}

void TJetPendingChange::RollbackAll(std::unique_ptr<TJetPendingChange> last) {
  for (TJetPendingChange* c = last.get(); c != nullptr; c = c->Previous.get()) c->Rollback();
}

}  // namespace ostrix
