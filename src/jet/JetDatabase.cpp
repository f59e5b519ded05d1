// The database object: opening a file, the system catalog, the table cache,
// the saved queries and the transaction bracket.
#include "jet/JetDatabase.h"

#include <optional>
#include <string>
#include <vector>

#include "jet/JetCursor.h"
#include "jet/JetDataPage.h"
#include "jet/JetIndex.h"
#include "jet/JetIndexEntry.h"
#include "jet/JetIndexPageCache.h"
#include "jet/JetProperties.h"
#include "jet/JetQuery.h"
#include "jet/JetTable.h"
#include "jet/JetUsageMap.h"

namespace ostrix {

namespace {

std::string CatalogName(TJetCatalogName name) { return JetCatalogNames[static_cast<size_t>(name)]; }

std::unique_ptr<TJetColumnSet> NameSet(std::initializer_list<TJetCatalogName> names) {
  auto set = std::make_unique<TJetColumnSet>();
  for (TJetCatalogName n : names) set->Add(CatalogName(n));
  return set;
}

// Name, Type, Id, Flags, ParentId, Database, ForeignName, Connect.
std::unique_ptr<TJetColumnSet> CatalogObjectColumns() {
  return NameSet({jcnName, jcnType, jcnId, jcnFlags, jcnParentId, jcnDatabase, jcnForeignName, jcnConnect});
}

TJetCatalogObject ToCatalogObject(TJetColumnSet& row) {
  TJetCatalogObject o;
  o.Name = row.GetAsString(CatalogName(jcnName));
  o.Type = row.GetAsInteger(CatalogName(jcnType));
  o.Id = row.GetAsInteger(CatalogName(jcnId));
  o.Flags = row.GetAsInteger(CatalogName(jcnFlags));
  o.Database = row.GetAsString(CatalogName(jcnDatabase));
  o.ForeignName = row.GetAsString(CatalogName(jcnForeignName));
  o.Connect = row.GetAsString(CatalogName(jcnConnect));
  return o;
}

// The catalog objects under ParentId (of that type only, when given), by a
// scan in catalog order.
std::vector<TJetCatalogObject> ScanCatalog(TJetTable* catalog, int32_t parentId, std::optional<int16_t> type) {
  std::unique_ptr<TJetCursor> cursor = TJetCursor::CreateScan(catalog);
  cursor->MatchMode = jmmIgnoreCase;
  TJetColumnSet pattern;
  pattern.AddValue(CatalogName(jcnParentId), TJetValue(jdtLongInteger, Variant(parentId), jsoEqual));
  if (type) pattern.AddValue(CatalogName(jcnType), TJetValue(jdtInteger, Variant(*type), jsoEqual));
  auto columns = CatalogObjectColumns();
  std::vector<TJetCatalogObject> found;
  for (bool ok = cursor->FindFirstRowByPattern(&pattern); ok; ok = cursor->FindNextRow(&pattern))
    found.push_back(ToCatalogObject(*cursor->GetCurrentRowValues(columns.get())));
  return found;
}

// Notes a table as being read while it lives.
class TReadingTable {
public:
  TReadingTable(std::map<int32_t, std::string>& tables, int32_t page, const std::string& name)
      : tables_(tables), page_(page) {
    tables_.emplace(page, name);
  }
  ~TReadingTable() { tables_.erase(page_); }
  TReadingTable(const TReadingTable&) = delete;
  TReadingTable& operator=(const TReadingTable&) = delete;

private:
  std::map<int32_t, std::string>& tables_;
  int32_t page_;
};

// The catalog row of an id, found by comparing the Id column of every row.
bool FindCatalogIdByScan(TJetCursor& cursor, int32_t id) {
  TJetColumn* column = cursor.Table->GetColumnByName(CatalogName(jcnId));
  return cursor.FindFirstRowByValue(column, TJetValue(jdtLongInteger, Variant(id), jsoEqual));
}

}  // namespace

// ---- table finder ----

TJetTableFinder::TJetTableFinder(TJetDatabase* database, std::unique_ptr<TJetCursor> cursor)
    : Database(database), Cursor(std::move(cursor)) {}

TJetTableFinder::~TJetTableFinder() = default;

TJetCursor* TJetTableFinder::FindObject(int32_t parentId, std::string_view name) {
  PrepareNameSearch();
  TJetColumnSet pattern;
  pattern.AddValue(CatalogName(jcnParentId), TJetValue(jdtLongInteger, Variant(parentId), jsoEqual));
  pattern.AddValue(CatalogName(jcnName), TJetValue(jdtShortText, Variant(std::string(name)), jsoEqual));
  return Cursor->FindFirstRowByPattern(&pattern) ? Cursor.get() : nullptr;
}

int32_t TJetTableFinder::FindObjectId(int32_t parentId, std::string_view name) {
  int32_t id = 0;
  if (TJetCursor* cursor = FindObject(parentId, name)) {
    auto columns = NameSet({jcnId});
    id = cursor->GetCurrentRowValues(columns.get())->GetAsInteger(CatalogName(jcnId));
  }
  Cursor->BeforeFirst();
  return id;
}

std::unique_ptr<TJetRow> TJetTableFinder::GetObjectRowById(int32_t id, const TJetColumnSet* columns) {
  if (!FindObjectById(id)) return nullptr;
  return Cursor->GetCurrentRowValues(columns);
}

bool TJetFallbackTableFinder::FindObjectById(int32_t id) { return FindCatalogIdByScan(*Cursor, id); }

TJetDefaultTableFinder::TJetDefaultTableFinder(TJetDatabase* database, TJetIndex* nameIndex, TJetIndex* idIndex)
    : TJetTableFinder(database, nullptr), NameIndex(nameIndex), IdIndex(idIndex) {
  UseCursorOver(NameIndex);
}

void TJetDefaultTableFinder::UseCursorOver(TJetIndex* index) {
  auto* current = dynamic_cast<TJetIndexCursor*>(Cursor.get());
  if (index == nullptr) {
    if (current == nullptr && Cursor) return;
    Cursor = TJetCursor::CreateScan(Database->Catalog);
  } else {
    if (current != nullptr && current->Index == index) return;
    Cursor = std::make_unique<TJetIndexCursor>(Database->Catalog, index);
  }
  Cursor->MatchMode = jmmIgnoreCase;
}

void TJetDefaultTableFinder::PrepareNameSearch() { UseCursorOver(NameIndex); }

bool TJetDefaultTableFinder::FindObjectById(int32_t id) {
  UseCursorOver(IdIndex);
  if (IdIndex == nullptr) return FindCatalogIdByScan(*Cursor, id);
  TJetColumnSet pattern;
  pattern.AddValue(CatalogName(jcnId), TJetValue(jdtLongInteger, Variant(id), jsoEqual));
  return Cursor->FindFirstRowByPattern(&pattern);
}

// ---- table cache ----

TJetTableCache::TJetTableCache() = default;
TJetTableCache::~TJetTableCache() = default;

TJetTable* TJetTableCache::GetTable(int32_t i) const {
  if (i < 0 || i >= Count()) throw EJetError("Table cache index %d out of bounds", {i});
  return tables_[static_cast<size_t>(i)].get();
}

std::vector<std::unique_ptr<TJetTable>>::const_iterator TJetTableCache::At(int32_t page) const {
  return std::lower_bound(tables_.begin(), tables_.end(), page,
                          [](const std::unique_ptr<TJetTable>& table, int32_t p) { return table->DefinitionPage < p; });
}

TJetTable* TJetTableCache::FindByPage(int32_t page) const {
  auto it = At(page);
  return it == tables_.end() || (*it)->DefinitionPage != page ? nullptr : it->get();
}

TJetTable* TJetTableCache::Add(std::unique_ptr<TJetTable> table) {
  auto it = At(table->DefinitionPage);
  if (it != tables_.end() && (*it)->DefinitionPage == table->DefinitionPage) return it->get();
  return tables_.insert(it, std::move(table))->get();
}

// ---- database ----

TJetDatabase::TJetDatabase() : UsageMap(std::make_unique<TJetUsageMap>(true)) {}

TJetDatabase::~TJetDatabase() {
  try {
    Close();
  } catch (...) {
  }
}

TJetPageChannel& TJetDatabase::GetPageChannel() const {
  if (!PageChannel) throw EJetError("Database is not open");
  return *PageChannel;
}

const TJetFormat& TJetDatabase::GetFormat() const {
  if (!Format) throw EJetError("Database is not open");
  return *Format;
}

void TJetDatabase::Close() {
  TableFinder.reset();
  Catalog = nullptr;
  QueriesTable = nullptr;
  TableCache.reset();
  Queries.clear();
  PageChannel.reset();
  Format.reset();
  FileChannel.reset();
  SparePageBuffer.reset();
  OwnCodePage = 0;
  InTransaction = ExplicitTransaction = false;
}

void TJetDatabase::SetCharsetCodePage(int32_t codePage) {
  CharsetCodePage = codePage;
  if (Format) Format->SetCodePage(CharsetCodePage != 0 ? CharsetCodePage : OwnCodePage);
}

void TJetDatabase::SetPageCacheBudget(int64_t bytes) {
  if (bytes < 0) throw EJetError("Invalid page cache budget %d", {bytes});
  PageCacheBudget = bytes;
  if (PageChannel) PageChannel->PageCache().SetBudget(bytes);
}

void TJetKeptMemory::SetBudget(int64_t bytes) {
  if (bytes < 0) throw EJetError("Invalid kept memory budget %d", {bytes});
  budget_.store(bytes, std::memory_order_relaxed);
}

void TJetDatabase::Open(const std::string& fileName, bool readOnly, bool exclusiveLock) {
  if (FolderExists(fileName)) throw EJetError("Database file is a folder: " + fileName);
  if (!FileExists(fileName)) throw EJetError("Database file does not exist: " + fileName);
  Close();
  FileName = fileName;
  ReadOnly = readOnly;
  FileChannel = TJetFileChannel::Open(fileName, readOnly, exclusiveLock);
  // A commit that did not finish is undone before anything reads the file.
  TJetRollbackFile(FileChannel->File(), &OnCommitIo).Recover(readOnly);
  // So is the name of a journal's scratch file whose process was killed
  // while it made the file.
  if (!readOnly) RemoveScratchLeftovers(ExtractFileDir(fileName));
  Format = TJetFormat::Detect(FileChannel->File());
  UseCatalogScan = Format->EngineType == jtJet3;
  PageChannel = std::make_unique<TJetPageChannel>(*FileChannel, *Format, &OnCommitIo);
  PageChannel->PageCache().SetBudget(PageCacheBudget);
  TableCache = std::make_unique<TJetTableCache>();
  Queries.clear();
  CheckCodec();

  TJetByteBuffer header(Format->PageSize);
  PageChannel->ReadHeaderPage(header);
  DefaultSortOrder = TJetColumn::ReadSortOrder(header, Format->SortOrderOffset, *Format);
  const int32_t headerCodePage = header.GetWordAt(Format->CodePageOffset);
  Format->SetCodePage(headerCodePage);
  OwnCodePage = Format->OwnTextCodePage(headerCodePage);

  OpenCatalog();
  try {
    UsageMap->Load(*PageChannel, 1, 0);
  } catch (EJetDamage& damage) {
    damage.Place("The usage map of the file's free pages");
    throw;
  }
  ReadQueries();
  SetCharsetCodePage(CharsetCodePage);
}

void TJetDatabase::CheckCodec() {
  if (Format->CodecType != 1 && Format->CodecType != 3) throw EJetError("Unknown codec type");
  TJetByteBuffer header(Format->PageSize);
  PageChannel->ReadHeaderPage(header);
  if (header.GetIntAt(Format->EncodingKeyOffset) != 0) throw EJetError("Encrypted databases are not supported yet");
}

namespace {

// Whether the finder's indexes serve the catalog: each holds one entry per
// catalog row, and finds every row by its parent and name, and by its id.
// A damaged index page (refused as damaged, or leading a search astray)
// answers false; a catalog row that cannot be read raises.
bool CatalogIndexesServe(TJetTable* catalog, TJetDefaultTableFinder& finder) {
  struct Row {
    int32_t ParentId;
    std::string Name;
    int32_t Id;
  };
  std::vector<Row> rows;
  {
    std::unique_ptr<TJetCursor> scan = TJetCursor::CreateScan(catalog);
    auto columns = NameSet({jcnParentId, jcnName, jcnId});
    while (scan->MoveToNextRow()) {
      std::unique_ptr<TJetRow> row = scan->GetCurrentRowValues(columns.get());
      rows.push_back({row->GetAsInteger(CatalogName(jcnParentId)), row->GetAsString(CatalogName(jcnName)),
                      row->GetAsInteger(CatalogName(jcnId))});
    }
  }
  try {
    for (TJetIndex* index : {finder.NameIndex, finder.IdIndex}) {
      if (index == nullptr) continue;
      TJetIndexData& data = *index->IndexData;
      size_t entries = 0;
      TJetEntryPosition at = data.FindPosition(JetFirstEntry);
      for (TJetEntryPosition next; data.NextPosition(at, next); at = next)
        if (++entries > rows.size()) return false;
      if (entries != rows.size()) return false;
    }
    auto ids = NameSet({jcnId});
    for (const Row& row : rows) {
      if (finder.FindObjectId(row.ParentId, row.Name) != row.Id) return false;
      std::unique_ptr<TJetRow> found = finder.GetObjectRowById(row.Id, ids.get());
      if (!found || found->GetAsInteger(CatalogName(jcnId)) != row.Id) return false;
    }
  } catch (const EJetError&) {
    return false;
  }
  finder.Cursor->BeforeFirst();
  return true;
}

// The catalog's definition gives every column the engine and the module
// read of its rows, with the type they read it as: one whose name or type
// byte was overwritten is damage of the catalog, not a column a statement
// then misses.
void CheckCatalogColumns(const TJetTable& catalog) {
  static constexpr std::pair<TJetCatalogName, uint8_t> kColumns[] = {
      {jcnId, jdtLongInteger}, {jcnParentId, jdtLongInteger}, {jcnName, jdtShortText},
      {jcnType, jdtInteger},   {jcnFlags, jdtLongInteger},    {jcnLvProp, jdtOLEObject},
      {jcnDatabase, jdtLongText}, {jcnForeignName, jdtShortText}, {jcnConnect, jdtLongText}};
  for (const auto& [name, type] : kColumns) {
    const TJetColumn* column = catalog.Columns->FindByName(CatalogName(name));
    if (column == nullptr)
      RaiseDamage(TableDamageSubject(catalog.Name), "its definition has no column \"%s\"", {CatalogName(name)});
    if (column->StoredTypeCode != type)
      RaiseDamage(TableDamageSubject(catalog.Name), "column \"%s\" has the type %d, not %d",
                  {column->Name, column->StoredTypeCode, type});
    if (column->IsCalculated)
      RaiseDamage(TableDamageSubject(catalog.Name), "column \"%s\" is marked as calculated", {column->Name});
  }
}

}  // namespace

void TJetDatabase::OpenCatalog() {
  Catalog = FindTable("MSysObjects", JetCatalogTablePage, JetSystemObjectFlags, JetObjectTable);
  CheckCatalogColumns(*Catalog);
  // Version 3 catalogs are scanned; the later ones are searched through
  // their index on (ParentId, Name), and on Id for ids, while those find
  // every catalog row: a catalog whose index is damaged is scanned too.
  TJetIndex* nameIndex = nullptr;
  if (!UseCatalogScan)
    nameIndex = Catalog->FindIndexByColumns({CatalogName(jcnParentId), CatalogName(jcnName)}, 2);
  if (nameIndex != nullptr) {
    std::unique_ptr<TJetDefaultTableFinder> finder;
    try {
      finder = std::make_unique<TJetDefaultTableFinder>(this, nameIndex,
                                                        Catalog->FindIndexByColumns({CatalogName(jcnId)}, 2));
    } catch (const EJetError&) {
    }
    if (finder && CatalogIndexesServe(Catalog, *finder))
      TableFinder = std::move(finder);
    else
      UseCatalogScan = true;
  }
  if (TableFinder == nullptr) {
    TableFinder = std::make_unique<TJetFallbackTableFinder>(this, TJetCursor::CreateScan(Catalog));
    TableFinder->Cursor->MatchMode = jmmIgnoreCase;
  }
  TablesParentId = TableFinder->FindObjectId(JetTablesParentId, CatalogName(jcnTables));
  if (TablesParentId == 0) RaiseDamage(TableDamageSubject(Catalog->Name), "Did not find required parent table id", {});
}

void TJetDatabase::ReadQueries() {
  // Every file lists MSysQueries: a catalog that does not is damaged.
  if (!FindCatalogObject(CatalogName(jcnMSysQueries)))
    RaiseDamage(TableDamageSubject(Catalog->Name), "it lists no table \"%s\"", {CatalogName(jcnMSysQueries)});
  QueriesTable = GetTable(CatalogName(jcnMSysQueries));
  // A damaged catalog row can name another table.
  bool holdsQueries = dynamic_cast<TJetTableDefinition*>(QueriesTable) == nullptr;
  for (TJetCatalogName n : {jcnObjectId, jcnAttribute, jcnFlag, jcnExpression, jcnName1, jcnName2})
    holdsQueries = holdsQueries && QueriesTable->Columns->FindByName(CatalogName(n)) != nullptr;
  if (!holdsQueries)
    RaiseDamage(TableDamageSubject(Catalog->Name), "table \"%s\" at page %d does not hold saved queries",
                {CatalogName(jcnMSysQueries), QueriesTable->DefinitionPage});
  std::vector<TJetQuery*> read;
  for (const TJetCatalogObject& o : ScanCatalog(Catalog, TablesParentId, static_cast<int16_t>(JetObjectQuery))) {
    Queries.push_back(std::make_unique<TJetQuery>(o.Name, o.Id, o.Flags));
    read.push_back(Queries.back().get());
  }
  // One pass over MSysQueries for all of them, not one per query.
  TJetQuery::ReadRows(QueriesTable, read);
}

std::vector<TJetCatalogObject> TJetDatabase::GetCatalogObjects() {
  if (!TableFinder) throw EJetError("Database is not open");
  return ScanCatalog(Catalog, TablesParentId, std::nullopt);
}

std::optional<TJetCatalogObject> TJetDatabase::FindCatalogObject(std::string_view name) {
  if (!TableFinder) throw EJetError("Database is not open");
  TJetCursor* cursor = TableFinder->FindObject(TablesParentId, name);
  if (!cursor) return std::nullopt;
  auto columns = CatalogObjectColumns();
  return ToCatalogObject(*cursor->GetCurrentRowValues(columns.get()));
}

TJetTable* TJetDatabase::GetTable(std::string_view name) {
  std::optional<TJetCatalogObject> found = FindCatalogObject(name);
  if (!found) throw EJetError("Table \"%s\" is not found in the system catalog", {std::string(name)});
  TJetCatalogObject& o = *found;
  // A table linked from another database has no definition in this file:
  // its Id is no page of it.
  if (o.Type == JetObjectLinkedTable)
    throw EJetError("Table \"%s\" is linked from another database and has no local data", {o.Name});
  // Only a row without a name (a damaged catalog) can lead nowhere.
  TJetTable* table = FindTable(o.Name, o.Id, o.Flags, o.Type);
  if (table == nullptr) throw EJetError("Table \"%s\" is not found in the system catalog", {std::string(name)});
  return table;
}

TJetTable* TJetDatabase::FindTable(std::string name, int32_t id, int32_t flags, int32_t type) {
  // A definition that needs itself (through a damaged catalog or complex
  // column row) would be read again and again.
  if (auto reading = tablesBeingRead_.find(id); reading != tablesBeingRead_.end()) {
    std::string what = name.empty() ? ostrix::Format("Catalog object %d", {id}) : "Table \"" + name + "\"";
    throw EJetDamage("%s leads back to table \"%s\" at page %d, whose definition is being read",
                     {what, reading->second, id});
  }
  if (TJetTable* cached = TableCache->FindByPage(id)) return cached;
  if (name.empty()) {
    auto columns = CatalogObjectColumns();
    std::unique_ptr<TJetRow> row = TableFinder->GetObjectRowById(id, columns.get());
    TableFinder->Cursor->BeforeFirst();
    if (!row) return nullptr;
    TJetCatalogObject o = ToCatalogObject(*row);
    name = o.Name;
    flags = o.Flags;
    type = o.Type;
    if (type == JetObjectLinkedTable)
      throw EJetError("Table \"%s\" is linked from another database and has no local data", {name});
  }
  return TableCache->Add(ReadTableDefinition(name, id, flags, type));
}

// Damage met on the way is the table's, unless a reader of another table
// (the catalog, a complex column's table) named that one.
std::unique_ptr<TJetTable> TJetDatabase::ReadTableDefinition(const std::string& name, int32_t page, int32_t flags,
                                                             int32_t type) try {
  TReadingTable reading(tablesBeingRead_, page, name);
  auto buffer = PageChannel->CreatePageBuffer();
  PageChannel->ReadPage(*buffer, page);
  uint8_t pageType = buffer->GetByteAt(0);
  if (pageType != JetTdefPageType)
    throw EJetDamage("Looking for \"%s\" at page %d, but page type is %d", {name, page, pageType});
  if (type == JetObjectLinkedTableDefinition)
    return std::make_unique<TJetTableDefinition>(this, std::move(buffer), page, name, flags);
  return std::make_unique<TJetTable>(this, std::move(buffer), page, name, flags);
} catch (EJetDamage& damage) {
  PlaceTableDamage(damage, name);
  throw;
}

void TJetDatabase::ReadProperties(TJetPropertyMaps& properties, int32_t id) {
  auto columns = NameSet({jcnId, jcnLvProp});
  std::unique_ptr<TJetRow> row = TableFinder ? TableFinder->GetObjectRowById(id, columns.get()) : nullptr;
  if (TableFinder) TableFinder->Cursor->BeforeFirst();
  if (!row) RaiseDamage(TableDamageSubject("MSysObjects"), "Error reading table properties", {});
  properties.Parse(row->GetAsBytes(CatalogName(jcnLvProp)), id, row->RowId);
}

std::unique_ptr<TJetByteBuffer> TJetDatabase::GetPageBuffer() {
  if (SparePageBuffer) return std::move(SparePageBuffer);
  return GetPageChannel().CreatePageBuffer();
}

void TJetDatabase::ReturnPageBuffer(std::unique_ptr<TJetByteBuffer> buffer) {
  if (!SparePageBuffer) SparePageBuffer = std::move(buffer);
}

void TJetDatabase::StartTransaction(bool explicitTransaction) {
  InTransaction = true;
  ExplicitTransaction = explicitTransaction;
  GetPageChannel().StartWrite();
}

void TJetDatabase::Commit() {
  InTransaction = false;
  TJetPageChannel& channel = GetPageChannel();
  try {
    for (int32_t i = 0; i < TableCache->Count(); ++i) TableCache->GetTable(i)->WriteChanges();
    channel.FlushJournal();
  } catch (...) {
    // The file is as it was before the commit, or holds the whole commit
    // (made, its durability unconfirmed), or, damaged, refuses every read:
    // the transaction ends, the cached state is read again from the file,
    // and the error goes on.
    channel.EndWrite();
    if (!channel.Damaged()) {
      try {
        RefreshCachedTables();
      } catch (...) {
      }
    }
    throw;
  }
  channel.EndWrite();
}

void TJetDatabase::Rollback() {
  InTransaction = false;
  TJetPageChannel& channel = GetPageChannel();
  channel.EndWrite();
  // A process made by fork() drops its copy of the transaction and reads
  // nothing: the file is its parent's.
  if (!channel.OpenedHere()) return;
  // The tables keep their objects (cursors hold them) and read their state
  // again.
  RefreshCachedTables();
}

uint64_t TJetDatabase::BeginSavepoint() { return GetPageChannel().BeginSavepoint(); }

void TJetDatabase::ReleaseSavepoint(uint64_t id) {
  TJetPageChannel& channel = GetPageChannel();
  const int32_t depth = channel.Journal().SavepointAt(id);
  if (depth == 0) return;
  while (channel.SavepointCount() >= depth) channel.ReleaseSavepoint();
  const uint64_t enclosing = channel.Journal().InnermostSavepointId();
  for (int32_t i = 0; i < TableCache->Count(); ++i) TableCache->GetTable(i)->ReleaseSavepoint(id, enclosing);
  // Every index holds its pages' states for the enclosing savepoint now.
  TJetIndexPageCache::WriteOldPages(channel);
}

// What a table holds beyond the journal (counters, changed index pages) it
// brings back itself; its page maps it reads again from the restored journal.
void TJetDatabase::RestoreSavepoint(uint64_t id) {
  TJetPageChannel& channel = GetPageChannel();
  const int32_t depth = channel.Journal().SavepointAt(id);
  if (depth == 0) return;
  while (channel.SavepointCount() >= depth) channel.RestoreSavepoint();
  UsageMap->Load(channel, 1, 0);
  for (int32_t i = 0; i < TableCache->Count(); ++i) {
    TJetTable* table = TableCache->GetTable(i);
    if (table != Catalog) table->RestoreSavepoint(id);
  }
}

void TJetDatabase::RefreshCachedTables() {
  UsageMap->Load(GetPageChannel(), 1, 0);
  for (int32_t i = 0; i < TableCache->Count(); ++i) {
    TJetTable* table = TableCache->GetTable(i);
    if (table == Catalog) continue;
    table->RefreshState();
  }
}

void TJetDatabase::ReloadCachedTables() {
  for (int32_t i = 0; i < TableCache->Count(); ++i) {
    TJetTable* table = TableCache->GetTable(i);
    if (table == Catalog) continue;
    TReadingTable reading(tablesBeingRead_, table->DefinitionPage, table->Name);
    auto buffer = PageChannel->CreatePageBuffer();
    PageChannel->ReadPage(*buffer, table->DefinitionPage);
    table->Reload(std::move(buffer));
  }
}

}  // namespace ostrix
