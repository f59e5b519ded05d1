// Record set keys: the updating table, the identity field, and the key and
// data field lists handed to the SQL generator.
#include "framework/CRCommand.h"
#include "framework/CRFieldDesc.h"
#include "framework/CRRecordSet.h"
#include "framework/CRSQLInfo.h"
#include "platform/Format.h"

// Works out which table an update goes to and which fields identify and fill its rows.
// ResolveUpdatingTable sets UpdatingTableIndex, and DetectIdentityField and the list builders take
// their table from it, so it has to run before them. The finished lists are kept in two-slot
// caches with validity flags; because they depend on the table index and on the identity field,
// ResetUpdatingTable drops all of these together. For the key, an explicit KeyFieldList outranks
// the identity field, which outranks the names KeyFieldsSource gives.
#define OSTRIX_UNIT "CRAccess"

namespace ostrix {

namespace {

bool IsDataField(const TFieldDesc* f) { return f && f->FieldDescKind == fdkData && !f->HasParent; }

}  // namespace

TCRTableInfo* TCRRecordSet::GetUpdatingTableInfo() const {
  if (!TablesInfo || UpdatingTableIndex < 0 || UpdatingTableIndex >= TablesInfo->Count()) return nullptr;
  return TablesInfo->GetItem(UpdatingTableIndex);
}

void TCRRecordSet::ClearKeyFieldCache() {
  for (int i = 0; i < 2; ++i) {
    keyFields_[i].clear();
    keyFieldsValid_[i] = false;
  }
}

void TCRRecordSet::ResetUpdatingTable() {
  ClearKeyFieldCache();
  for (int i = 0; i < 2; ++i) {
    dataFields_[i].clear();
    dataFieldsValid_[i] = false;
  }
  UpdatingTableIndex = -1;
  IdentityField = nullptr;
}

// Without a name the statement's first table is taken; with one, the table name is tried before
// the alias, and a miss everywhere raises. When the statement lists no tables, the name itself
// becomes entry 0 and UpdatingTableAdded tells ProcessColumnsInfo not to match column prefixes
// against it. With neither tables nor a name the index keeps its former value.
void TCRRecordSet::ResolveUpdatingTable() {
  const std::string name = Command->GetSQLInfo()->NormalizeName(UpdatingTable);
  UpdatingTableAdded = false;
  if (TablesInfo->Count() > 0) {
    int index = 0;
    if (!name.empty()) {
      index = TablesInfo->IndexByName(name);
      if (index < 0) index = TablesInfo->IndexByAlias(name);
      if (index < 0) index = FindTableIndex(name);
      if (index < 0) throw Exception(Format(SWrongUpdatingTable, {name}));
    }
    UpdatingTableIndex = index;
  } else if (!name.empty()) {
    TablesInfo->Add()->SetTableName(name);
    UpdatingTableIndex = 0;
    UpdatingTableAdded = true;
  }
}

void TCRRecordSet::DetectIdentityField() {
  IdentityField = nullptr;
  TCRTableInfo* table = GetUpdatingTableInfo();
  if (!table) return;
  for (const auto& f : *Fields) {
    auto* field = dynamic_cast<TCRFieldDesc*>(f.get());
    if (field && IsDataField(field) && field->IsAutoIncrement && field->TableInfo == table) {
      IdentityField = field;
      return;
    }
  }
}

// Only the first name in KeyFieldList counts here; the whole list is resolved by GetKeyFieldDescs.
// An unknown name leaves KeyField null without an error.
void TCRRecordSet::DetectKeyField() {
  KeyField = nullptr;
  int pos = 1;
  const std::string name = Command->GetSQLInfo()->NormalizeName(NextListItem(KeyFieldList, pos), false, true);
  if (!name.empty()) KeyField = dynamic_cast<TCRFieldDesc*>(FindField(name));
}

void TCRRecordSet::FieldsFromNames(TFieldDescArray& fields, const std::string& names, bool raiseIfMissing) {
  fields.clear();
  TSQLInfo* info = Command->GetSQLInfo();
  int pos = 1;
  // Positions are 1-based and NextListItem moves pos forward, hence the <= against the size. Empty
  // items, as in "a;;b", are skipped.
  while (pos <= static_cast<int>(names.size())) {
    const std::string name = info->NormalizeName(NextListItem(names, pos), false, true);
    if (name.empty()) continue;
    if (auto* field = dynamic_cast<TCRFieldDesc*>(FindField(name)))
      fields.push_back(field);
    else if (raiseIfMissing)
      throw Exception(Format(SFieldNotFound, {name}));
  }
}

void TCRRecordSet::GetKeyFieldDescs(TFieldDescArray& fields, bool forUpdate) {
  const int set = forUpdate && UseAltKeyFieldSet() ? 1 : 0;
  // A valid slot is returned without looking at KeyFieldList, IdentityField or the table again, so
  // a change to these shows only after ClearKeyFieldCache. An empty list is cached as well, since
  // validity has its own flag.
  if (keyFieldsValid_[set]) {
    fields = keyFields_[set];
    return;
  }
  if (!KeyFieldList.empty())
    FieldsFromNames(fields, KeyFieldList, true);
  else if (IdentityField)
    fields.assign(1, IdentityField);
  else
    GetKeyFieldsFromTable(fields, set == 1);
  keyFields_[set] = fields;
  keyFieldsValid_[set] = true;
}

void TCRRecordSet::GetKeyFieldsFromTable(TFieldDescArray& fields, bool) {
  fields.clear();
  TCRTableInfo* table = GetUpdatingTableInfo();
  // Unlike names from KeyFieldList, key columns missing from the result are dropped silently, so
  // the key may come out partial or empty.
  if (table && KeyFieldsSource) FieldsFromNames(fields, KeyFieldsSource(table->TableName), false);
}

void TCRRecordSet::GetDataFieldDescs(TFieldDescArray& fields, bool allTables) {
  const int set = allTables ? 1 : 0;
  if (dataFieldsValid_[set]) {
    fields = dataFields_[set];
    return;
  }
  GetDataFieldsForTable(fields, allTables);
  dataFields_[set] = fields;
  dataFieldsValid_[set] = true;
}

void TCRRecordSet::GetDataFieldsForTable(TFieldDescArray& fields, bool allTables) {
  fields.clear();
  TCRTableInfo* table = GetUpdatingTableInfo();
  for (const auto& f : *Fields) {
    TFieldDesc* considered = f.get();
    if (considered->ParentField) {
      // A child field stands for its topmost parent.
      TFieldDesc* top = considered;
      while (top->ParentField) top = top->ParentField;
      // For children x and y of A, x puts A in the list, and y then finds A at the back and is
      // skipped. Only the last entry is compared, so this relies on children of one parent being
      // adjacent.
      if ((!fields.empty() && fields.back() == top) || !considered->InitiallyTrue) continue;
      considered = top;
    } else if (!considered->InitiallyTrue && considered->DataType != dtTable) {
      continue;
    }
    auto* field = dynamic_cast<TCRFieldDesc*>(considered);
    if (!field || !IsDataField(field) || field->ReadOnly) continue;
    if (field == IdentityField && !IncludeIdentityField()) continue;
    if (!allTables && field->TableInfo != table) continue;
    fields.push_back(field);
  }
}

void TCRRecordSet::GetKeyAndDataFieldDescs(TKeyAndDataFields& fields, bool flag) {
  GetKeyFieldDescs(fields.KeyFields, flag);
  GetDataFieldDescs(fields.DataFields, flag);
}

}  // namespace ostrix
