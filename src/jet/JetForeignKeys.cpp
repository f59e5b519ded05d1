// Relationships and their enforcement.
#include "jet/JetForeignKeys.h"

#include "jet/JetCursor.h"
#include "jet/JetDataPage.h"
#include "jet/JetIndex.h"
#include "jet/JetTable.h"

namespace ostrix {

TJetIndex* GetReferencedIndex(TJetTable& table, TJetIndex& index) {
  if (!index.IsForeignKey) return nullptr;
  TJetTable* other = table.Database->FindTable(std::string(), index.RelatedTablePage, 0, 0);
  if (other == nullptr) throw EJetError("Reference to missing table from index \"%s\"", {index.Name});
  TJetIndex* found = nullptr;
  // The scan runs on past a match, so the last index with the number wins.
  for (const auto& candidate : other->Indexes)
    if (candidate->IndexNumber == index.RelatedIndexNumber) found = candidate.get();
  if (found == nullptr)
    throw EJetError("Reference to missing index %d on table \"%s\"", {index.RelatedIndexNumber, other->Name});
  // The link must lead back: if index 3 here names index 5 there, index 5 must be a foreign key
  // that holds this table's DefinitionPage and the number 3.
  if (!found->IsForeignKey || found->RelatedTablePage != table.DefinitionPage ||
      found->RelatedIndexNumber != index.IndexNumber)
    throw EJetError("Found unexpected reference index \"%s\" on table \"%s\"", {found->Name, other->Name});
  return found;
}

// ---- joiner ----

TJetJoiner::TJetJoiner(TJetTable* table, TJetIndex* fromIndex) : Table(table), FromIndex(fromIndex) {
  // FromIndex must be a foreign-key index: for others the result is null, and the next line
  // dereferences it.
  ToIndex = GetReferencedIndex(*table, *fromIndex);
  OtherTable = ToIndex->IndexData->Table;
  // Equal counts are what lets the methods below pair the columns by position.
  if (ToIndex->GetColumnCount() != FromIndex->GetColumnCount())
    throw EJetError("Found unexpected reference index \"%s\" on table \"%s\"", {ToIndex->Name, OtherTable->Name});
}

int32_t TJetJoiner::GetColumnCount() const { return FromIndex->GetColumnCount(); }
TJetColumn* TJetJoiner::GetColumn(int32_t index) const { return FromIndex->GetColumn(index); }
TJetColumn* TJetJoiner::GetOtherColumn(int32_t index) const { return ToIndex->GetColumn(index); }

// A column missing from either set counts as changed, so callers check too much rather than too
// little.
bool TJetJoiner::ColumnsChanged(TJetColumnSet& oldValues, TJetColumnSet& newValues) const {
  for (int32_t i = 0; i < GetColumnCount(); ++i) {
    const TJetColumn* column = GetColumn(i);
    TJetValue* a = oldValues.FindValue(column->Name);
    TJetValue* b = newValues.FindValue(column->Name);
    if (a == nullptr || b == nullptr) return true;
    // Nulls are settled here and never reach Compare: two nulls are equal, a null against a value
    // is a change.
    if (a->IsNull() || b->IsNull()) {
      if (a->IsNull() != b->IsNull()) return true;
      continue;
    }
    // This match is exact while FindAllRowIds ignores case, so a key going from "abc" to "ABC" is
    // a change although both spellings find the same rows.
    if (a->Compare(*b, *column->DataType, jmmExact) != 0) return true;
  }
  return false;
}

bool TJetJoiner::AllNull(TJetColumnSet& values) const {
  for (int32_t i = 0; i < GetColumnCount(); ++i) {
    TJetValue* v = values.FindValue(GetColumn(i)->Name);
    if (v != nullptr && !v->IsNull()) return false;
  }
  return true;
}

// Puts the row's values into a pattern under the other table's column names and walks ToIndex with
// it. The rows come back as a finished list, so callers can update or delete them with no cursor
// still walking the index.
std::vector<TJetRowId> TJetJoiner::FindAllRowIds(TJetColumnSet& values, bool firstOnly) {
  TJetColumnSet pattern;
  pattern.Reserve(GetColumnCount());
  for (int32_t i = 0; i < GetColumnCount(); ++i) {
    TJetValue* v = values.FindValue(GetColumn(i)->Name);
    // A copy, because the search operator set on it must not end up in the caller's row. A missing
    // column gives a default value, which keeps one pattern entry for each column pair.
    TJetValue value = v != nullptr ? *v : TJetValue();
    value.SearchOperator = jsoEqual;
    pattern.AddValue(GetOtherColumn(i)->Name, std::move(value));
  }
  std::vector<TJetRowId> rows;
  TJetIndexCursor cursor(OtherTable, ToIndex);
  cursor.MatchMode = jmmIgnoreCase;
  for (bool found = cursor.FindFirstRowByPattern(&pattern); found; found = cursor.FindNextRow(&pattern)) {
    if (rows.size() == rows.capacity()) rows.reserve(rows.size() + 1024);
    rows.push_back(cursor.CurrentRowId());
    if (firstOnly) break;
  }
  return rows;
}

// ---- enforcer ----

TJetForeignKeyEnforcer::TJetForeignKeyEnforcer(TJetTable* table) : Table(table) {}
TJetForeignKeyEnforcer::~TJetForeignKeyEnforcer() = default;

// Looks only at this table's own indexes, which spares tables without relationships the lookup of
// other tables in LoadRelationships.
bool TJetForeignKeyEnforcer::HasForeignKeys() const {
  for (const auto& index : Table->Indexes)
    if (index->IsForeignKey) return true;
  return false;
}

// Sorts the joiners by what a change to a row calls for. RelatedTableType 1 marks this table as
// the referenced side: such a joiner goes into one update list and one delete list. The others go
// into referencing_ alone.
void TJetForeignKeyEnforcer::LoadRelationships() {
  if (loaded_) return;
  // Built in a local first: if a joiner's constructor throws, the lists are untouched and loaded_
  // stays false, so the next call starts afresh.
  std::vector<std::unique_ptr<TJetJoiner>> joiners;
  for (const auto& index : Table->Indexes) {
    if (!index->IsForeignKey) continue;
    joiners.push_back(std::make_unique<TJetJoiner>(Table, index.get()));
  }
  joiners_ = std::move(joiners);
  for (const auto& joiner : joiners_) {
    TJetIndex& index = *joiner->FromIndex;
    if (index.RelatedTableType == 1) {
      (index.CascadeUpdates ? cascadeUpdate_ : restrictUpdate_).push_back(joiner.get());
      // CascadeDeletes outranks CascadeNull when both are set; with neither, the delete is
      // restricted.
      if (index.CascadeDeletes)
        cascadeDelete_.push_back(joiner.get());
      else if (index.CascadeNull)
        setNull_.push_back(joiner.get());
      else
        restrictDelete_.push_back(joiner.get());
    } else {
      referencing_.push_back(joiner.get());
    }
  }
  loaded_ = true;
}

int32_t TJetForeignKeyEnforcer::GetRelationshipCount() {
  LoadRelationships();
  return static_cast<int32_t>(referencing_.size());
}

TJetJoiner* TJetForeignKeyEnforcer::GetRelationship(int32_t index) {
  LoadRelationships();
  if (index < 0 || index >= static_cast<int32_t>(referencing_.size()))
    throw EJetError("Relationship index %d out of bounds", {index});
  return referencing_[static_cast<size_t>(index)];
}

int32_t TJetTable::GetRelationshipCount() { return ForeignKeys->GetRelationshipCount(); }
TJetJoiner* TJetTable::GetRelationship(int32_t index) { return ForeignKeys->GetRelationship(index); }

namespace {

// A refusal by a relationship: Words, the relationship (named as its index
// on the referencing table is: the referenced table's has a name of its own
// making), what is refused (Reason, with the two tables) and the row's values
// in the relationship's columns.
EJetConstraintError RelationshipRefusal(std::string_view words, TJetJoiner& joiner, TJetColumnSet& values,
                                        std::string_view reason) {
  TJetColumnSet key;
  for (int32_t i = 0; i < joiner.GetColumnCount(); ++i) {
    const std::string& name = joiner.GetColumn(i)->Name;
    TJetValue* value = values.FindValue(name);
    if (value) key.AddShared(name, value);
  }
  // Reason is itself a format with two %s, filled with this table's name and then the other's, so
  // its wording must keep that order.
  return EJetConstraintError(
      "%s \"%s\": %s (%s)",
      {words, (joiner.FromIndex->RelatedTableType == 1 && joiner.ToIndex ? joiner.ToIndex : joiner.FromIndex)->Name,
       Format(reason, {joiner.Table->Name, joiner.OtherTable ? joiner.OtherTable->Name : std::string()}),
       ColumnValuesText(key)});
}

}  // namespace

void TJetForeignKeyEnforcer::CheckReferenceExists(TJetJoiner& joiner, TJetColumnSet& values, bool updating) {
  // A row whose key columns are all null refers to nothing and passes. One value is enough to
  // require a match: (5, null) is still searched for.
  if (joiner.AllNull(values)) return;
  if (!joiner.FindFirst(values))
    throw RelationshipRefusal(updating ? "Updating the row violates constraint" : "Adding a row violates constraint",
                              joiner, values, "the row of table \"%s\" refers to no row of table \"%s\"");
}

void TJetForeignKeyEnforcer::CheckNoReferencingRows(TJetJoiner& joiner, TJetColumnSet& values, bool updating) {
  if (joiner.FindFirst(values))
    throw RelationshipRefusal(
        updating ? "Updating the row violates constraint" : "Deleting the row violates constraint", joiner, values,
        "the row of table \"%s\" is referred to by rows of table \"%s\"");
}

// Only relationships in which this table refers to another are checked; a new row on the
// referenced side breaks no existing reference.
void TJetForeignKeyEnforcer::OnAddRow(TJetColumnSet& values) {
  if (!HasForeignKeys()) return;
  LoadRelationships();
  for (TJetJoiner* joiner : referencing_) CheckReferenceExists(*joiner, values, false);
}

namespace {

// Counts the update cascades in progress on the whole database, so the enforcers of other tables
// can tell that they run inside one. The destructor lowers the count even when a nested update
// throws.
class TCascadeDepth {
public:
  explicit TCascadeDepth(TJetDatabase& database) : database_(database) { ++database_.CascadeDepth; }
  ~TCascadeDepth() { --database_.CascadeDepth; }
  TCascadeDepth(const TCascadeDepth&) = delete;
  TCascadeDepth& operator=(const TCascadeDepth&) = delete;

private:
  TJetDatabase& database_;
};

// The whole row of the other table, as a set of values in column order.
std::unique_ptr<TJetColumnSet> ReadOtherRow(TJetTable& table, TJetRowId rowId) {
  std::unique_ptr<TJetRowState> state = table.CreateRowState();
  std::unique_ptr<TJetRow> row = table.ReadStoredRow(*state, rowId);
  auto values = std::make_unique<TJetColumnSet>();
  values->Reserve(table.Columns->GetCount());
  for (int32_t i = 0; i < table.Columns->GetCount(); ++i) {
    const TJetColumn* column = table.Columns->GetItem(i);
    TJetValue* v = row->FindValue(column->Name);
    values->AddValue(column->Name, v != nullptr ? *v : TJetValue());
  }
  return values;
}

}  // namespace

// Checks the references of the new values, then refuses if rows still refer to a restricted old
// key, then carries the new key into the referring rows. If no relationship column changed, it
// returns before any search.
void TJetForeignKeyEnforcer::OnUpdateRow(TJetColumnSet& oldValues, TJetColumnSet& newValues) {
  if (!HasForeignKeys()) return;
  LoadRelationships();
  bool anyChanged = false;
  for (const auto& joiner : joiners_) anyChanged = anyChanged || joiner->ColumnsChanged(oldValues, newValues);
  if (!anyChanged) return;
  TJetDatabase& database = *Table->Database;
  // Only the outermost update checks that the referenced rows exist. An update made inside a
  // cascade finds CascadeDepth above 0 and skips this for all its relationships, not just the
  // cascading one.
  if (database.CascadeDepth == 0)
    for (TJetJoiner* joiner : referencing_)
      if (joiner->ColumnsChanged(oldValues, newValues)) CheckReferenceExists(*joiner, newValues, true);
  // Raised after the check above, which must see 0, and before the cascades, whose updates must
  // see more.
  TCascadeDepth depth(database);
  // Restrictions come before cascades, so a refusal here comes before this call has rewritten any
  // referring row.
  for (TJetJoiner* joiner : restrictUpdate_)
    if (joiner->ColumnsChanged(oldValues, newValues)) CheckNoReferencingRows(*joiner, oldValues, true);
  for (TJetJoiner* joiner : cascadeUpdate_) {
    if (!joiner->ColumnsChanged(oldValues, newValues)) continue;
    // The referring rows still hold the old key: when it goes from 5 to 7, the rows with 5 are
    // found and given 7. Their other columns keep the values ReadOtherRow read.
    for (TJetRowId rowId : joiner->FindAllRowIds(oldValues)) {
      std::unique_ptr<TJetColumnSet> row = ReadOtherRow(*joiner->OtherTable, rowId);
      for (int32_t i = 0; i < joiner->GetColumnCount(); ++i) {
        TJetValue* v = newValues.FindValue(joiner->GetColumn(i)->Name);
        row->SetValueByName(joiner->GetOtherColumn(i)->Name, v != nullptr ? *v : TJetValue());
      }
      joiner->OtherTable->UpdateRow(rowId, *row);
    }
  }
}

// Restrictions are tested first, so one that applies stops the method before it deletes or updates
// rows of other tables.
void TJetForeignKeyEnforcer::OnDeleteRow(TJetColumnSet& values) {
  if (!HasForeignKeys()) return;
  LoadRelationships();
  for (TJetJoiner* joiner : restrictDelete_) CheckNoReferencingRows(*joiner, values, false);
  for (TJetJoiner* joiner : cascadeDelete_)
    for (TJetRowId rowId : joiner->FindAllRowIds(values)) joiner->OtherTable->DeleteRow(rowId);
  for (TJetJoiner* joiner : setNull_) {
    for (TJetRowId rowId : joiner->FindAllRowIds(values)) {
      std::unique_ptr<TJetColumnSet> row = ReadOtherRow(*joiner->OtherTable, rowId);
      // All columns of the relationship become null, so CheckReferenceExists would pass the row by
      // its all-null rule. That matters because CascadeDepth is not raised here.
      for (int32_t i = 0; i < joiner->GetColumnCount(); ++i)
        row->SetValueByName(joiner->GetOtherColumn(i)->Name, TJetValue(joiner->GetOtherColumn(i)->TypeCode, Variant::Null()));
      joiner->OtherTable->UpdateRow(rowId, *row);
    }
  }
}

}  // namespace ostrix
