/*
 * Builds SQL text for a record set by writing parts of a statement into separate builders and
 * joining them in a fixed order. GenerateSQL finds the updating table and its fields,
 * GenerateStatement resets the shared builders and picks a writer by kind, and the writers pass
 * through AddParam, which writes a marker and records where it stands. The staged fetch runs
 * beside this path: GenerateKeyFieldsSQL reads the keys, GenerateSelectKeysSQL splits the user's
 * statement at its WHERE position, and GenerateSelectByKeysSQL puts a key condition between the
 * halves. Because builders, table and record buffers are members, one generator builds one
 * statement at a time.
 */
#include "framework/DASQLGenerator.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "base/CRFunctions.h"
#include "framework/CRCommand.h"
#include "framework/CRRecordSet.h"
#include "framework/CRSQLInfo.h"
#include "platform/Unicode.h"

#define OSTRIX_UNIT "DASQLGenerator"

namespace ostrix {

namespace {

// Passed to each clause helper called below, so that they all treat macros in the user's text
// alike.
constexpr std::string_view kMacroChar = "&";
// Counts as two characters in the marker positions.
constexpr std::string_view kCRLF = "\r\n";

}  // namespace

// ---------------------------------------------------------------------------
// TSQLGeneratorService

void TSQLGeneratorService::RaiseError(const std::string& message) { throw Exception(message); }
uint8_t* TSQLGeneratorService::GetOldRecBuf() { AbstractError(); }
uint8_t* TSQLGeneratorService::GetNewRecBuf() { AbstractError(); }
std::string TSQLGeneratorService::GetFinalSQL() { AbstractError(); }
std::string TSQLGeneratorService::GetSourceSQL() { AbstractError(); }
std::string TSQLGeneratorService::GetCountSQL() { AbstractError(); }

// ---------------------------------------------------------------------------
// Construction, binding

TDASQLGenerator::TDASQLGenerator(const TSQLGeneratorServiceClass& serviceClass) : Service(serviceClass.Create()) {}

TDASQLGenerator::~TDASQLGenerator() = default;

void TDASQLGenerator::SetRecordSet(TCRRecordSet* recordSet) {
  RecordSet = recordSet;
  if (recordSet) Command = recordSet->GetCommand();
}

// Creating through ClassType() gives a derived generator a clone of its own class. Only the record
// set binding is carried over: builders and flags such as UseUnnamedParamsFlag start at their
// defaults.
TObjectPtr<TSQLGenerator> TDASQLGenerator::Clone() {
  TObjectPtr<TDASQLGenerator> clone = ClassType().Create(Service->ClassType());
  clone->SetRecordSet(RecordSet);
  // release() hands the object over to the base-class pointer, so exactly one owner remains.
  return TObjectPtr<TSQLGenerator>(clone.release());
}

// Resets what belongs to a single statement. TableInfo, RefreshListBuilt and UseUnnamedParamsFlag
// keep their values, so whoever relies on those sets them separately.
void TDASQLGenerator::Clear() {
  for (AnsiStringBuilder* sb : {&HeaderSB, &FieldsSB, &MiddleSB, &ValuesSB, &ConditionSB, &FooterSB})
    sb->SetLength(0);
  RefreshAliases.clear();
  // Forgetting the buffers makes the next statement ask the service again; otherwise it would read
  // the values of the row handled before.
  OldRecBuf = nullptr;
  NewRecBuf = nullptr;
}

// GenerateSelectByKeysSQL computes its marker offsets from this same order, so a change here has
// to be made there too.
std::string TDASQLGenerator::JoinedStatement() const {
  return HeaderSB.ToString() + FieldsSB.ToString() + MiddleSB.ToString() + ValuesSB.ToString() +
         ConditionSB.ToString() + FooterSB.ToString();
}

// Asks the service on first use and keeps the pointer until Clear. Statements that need no old
// values therefore never call GetOldRecBuf, which raises in the base service.
uint8_t* TDASQLGenerator::OldBuffer() {
  if (!OldRecBuf) OldRecBuf = Service->GetOldRecBuf();
  return OldRecBuf;
}

uint8_t* TDASQLGenerator::NewBuffer() {
  if (!NewRecBuf) NewRecBuf = Service->GetNewRecBuf();
  return NewRecBuf;
}

// ---------------------------------------------------------------------------
// Shared helpers

TSQLInfo* TDASQLGenerator::SQLInfo() const { return Command ? Command->GetSQLInfo() : GlobalSQLInfo; }

// Taking the parser from the command's class lets the text be read by the rules of that command;
// the base parser stands in while no command is bound.
TSQLParserClass TDASQLGenerator::ParserClass() const {
  return Command ? Command->ClassType().GetParserClass() : SQLParserClassOf<TSQLParser>();
}

bool TDASQLGenerator::QuoteAll() const {
  if (!Command) return false;
  Variant value;
  Command->GetProp(prQuoteNames, value);
  return value.AsBoolean();
}

// True when a refresh has to reuse the user's own statement rather than a SELECT built from the
// updating table. Either property is enough.
bool TDASQLGenerator::RefreshFromSQL() const {
  if (!RecordSet) return false;
  Variant flag81, readOnly;
  RecordSet->GetProp(prRecordSetFlag81, flag81);
  RecordSet->GetProp(prReadOnly, readOnly);
  return flag81.AsBoolean() || readOnly.AsBoolean();
}

std::string TDASQLGenerator::TableNameSQL() const {
  return SQLInfo()->NormalizeName(TableInfo->GetTableNameFull(), QuoteAll(), false);
}

// The prefix is added only when the record set spans several tables, where a bare column name
// could be ambiguous. An alias wins over the table name, as SQL hides the real name once an alias
// is given: column ID of a table aliased e becomes e.ID, before any quoting.
std::string TDASQLGenerator::FieldSQLName(TCRFieldDesc* field, bool withTablePrefix) const {
  TSQLInfo* info = SQLInfo();
  const bool quoteAll = QuoteAll();
  std::string name = field->GetActualNameQuoted(*info, quoteAll);
  if (withTablePrefix && RecordSet && RecordSet->TablesInfo->Count() > 1 && field->TableInfo) {
    const std::string& table =
        field->TableInfo->TableAlias.empty() ? field->TableInfo->TableName : field->TableInfo->TableAlias;
    name = info->NormalizeName(table, quoteAll, false) + "." + name;
  }
  return name;
}

// Quotes when the command asks for it on all names, or when the name cannot stand without quotes.
std::string TDASQLGenerator::QuoteName(const std::string& name) const {
  TSQLInfo* info = SQLInfo();
  if (!QuoteAll() && !info->QuotesNeeded(name)) return name;
  return info->QuoteName(name);
}

std::string TDASQLGenerator::GetFromClause(const std::string& sql) const {
  return GetFromClauseText(sql, ParserClass(), false, kMacroChar);
}

std::string TDASQLGenerator::GetWhereClause(const std::string& sql) const {
  return GetWhereClauseText(sql, ParserClass(), false, kMacroChar);
}

std::string TDASQLGenerator::AddWhere(const std::string& sql, const std::string& condition) const {
  return AddWhereCondition(sql, condition, ParserClass(), false, kMacroChar);
}

std::string TDASQLGenerator::SetWhere(const std::string& sql, const std::string& condition) const {
  return SetWhereCondition(sql, condition, ParserClass(), false, kMacroChar);
}

// ---------------------------------------------------------------------------
// Field tests

bool TDASQLGenerator::IsFieldNullIn(TCRFieldDesc* field, bool useOld, TData* data, uint8_t* oldRecBuf,
                                    uint8_t* newRecBuf) {
  return data->GetNull(field, useOld ? oldRecBuf : newRecBuf);
}

bool TDASQLGenerator::IsFieldNull(TCRFieldDesc* field, bool useOld) {
  // Fetches only the buffer the test reads and passes null for the other. An override of
  // IsFieldNullIn must therefore use just the buffer that useOld selects.
  return IsFieldNullIn(field, useOld, RecordSet, useOld ? OldBuffer() : nullptr, useOld ? nullptr : NewBuffer());
}

// Blobs are judged without comparing their contents. Outside cache processing a blob counts as
// changed if it holds rollback data or the service reports the field as modified.
bool TDASQLGenerator::IsFieldModifiedIn(TCRFieldDesc* field, TData* data, uint8_t* oldRecBuf, uint8_t* newRecBuf) {
  if (field->IsBlob) {
    if (!data->InCacheProcessing) {
      TBlob* blob = data->GetBlob(field, newRecBuf);
      return (blob && blob->HasRollback()) || Service->FieldModified(field);
    }
    // The objects the records hold (none for a fetched null value).
    return data->GetFieldObject(field, oldRecBuf) != data->GetFieldObject(field, newRecBuf);
  }
  // Binary comparison makes any difference in the stored value count, for example one in letter
  // case only.
  return data->CompareFields(oldRecBuf, newRecBuf, field, soBinary, false) != 0;
}

bool TDASQLGenerator::IsFieldModified(TCRFieldDesc* field) {
  return IsFieldModifiedIn(field, RecordSet, OldBuffer(), NewBuffer());
}

std::string TDASQLGenerator::GetFieldTableName(TCRFieldDesc* field) {
  return field->TableInfo ? field->TableInfo->GetTableNameFull() : std::string();
}

// Reads "_12" as 1, then 1 * 10 + 2 = 12. A lone "_", a missing underscore or any character other
// than a digit gives -1.
int TDASQLGenerator::ParamIndexFromName(const std::string& suffix) {
  if (suffix.size() <= 1 || suffix[0] != '_') return -1;
  int value = 0;
  for (size_t i = 1; i < suffix.size(); ++i) {
    if (suffix[i] < '0' || suffix[i] > '9') return -1;
    // Checked before multiplying so that the int cannot overflow: the largest value let through
    // gives 214748363 * 10 + 9 = 2147483639. Numbers from 2147483640 upwards give -1.
    if (value > 214748363) return -1;
    value = value * 10 + (suffix[i] - '0');
  }
  return value;
}

// ---------------------------------------------------------------------------
// Parameters and conditions

void TDASQLGenerator::AddParam(TDAParamsInfo& paramsInfo, AnsiStringBuilder& builder, TCRFieldDesc* field,
                               TSQLGenStatementKind kind, uint8_t paramType, int index, bool old, bool) {
  // The name is worked out even when the marker in the text is unnamed, because it is also stored
  // in the parameter item, from which GenerateSelectByKeysSQL names the command's parameter.
  TSQLInfo* info = SQLInfo();
  const bool quotedAllowed = info->QuotedParamNamesAllowed();
  std::string name = field->Name;
  if (!quotedAllowed && !UseUnnamedParams())
    for (char& c : name)
      if (c == ' ') c = '_';
  std::string prefix = old ? "Old_" : "";
  // A special parameter in a refresh gets index 1 whatever the caller passed, and so the prefix
  // P_1_.
  if (kind == gsRefresh && Service->IsSpecialParam(name)) index = 1;
  // The index goes in front of the old-value mark: field ID with index 2 and old set becomes
  // P_2_Old_ID. A negative index adds nothing and leaves Old_ID.
  if (index >= 0) prefix = "P_" + std::to_string(index) + "_" + prefix;
  bool numbered = false;
  if (static_cast<int64_t>(prefix.size() + name.size()) > MaxParamNameLength() ||
      (!quotedAllowed && info->QuotesNeeded(name))) {
    // A name that is too long, or that needs quotes where parameters cannot have them, is replaced
    // by the field number: field 7 with the old mark becomes Old_7.
    name = prefix + std::to_string(field->FieldNo);
    numbered = true;
  } else {
    name = prefix + name;
  }
  // A numbered name consists of plain characters, so it is quoted only when all names are. The
  // test looks at the field's own name, but the quotes enclose the prefix as well.
  if (quotedAllowed && (QuoteAll() || (!numbered && info->QuotesNeeded(field->Name)))) name = info->QuoteName(name);

  // Positions count from 1 within this builder, and the end is one past the marker. With "ID = "
  // already written (5 characters), a "?" gets start 6 and end 7.
  const int32_t start = builder.Length() + 1;
  if (UseUnnamedParams())
    builder.Append(UnnamedParamMarker());
  else {
    builder.Append(ParamPrefixChar());
    builder.Append(name);
  }
  TDAParamInfo* item = paramsInfo.Add();
  item->FieldDesc = field;
  item->Old = old;
  item->ParamName = name;
  item->ParamType = paramType;
  // The builder's address tells later code which part of the statement the positions belong to.
  item->Builder = &builder;
  item->StartPosition = start;
  item->EndPosition = builder.Length() + 1;
}

// Appends one comparison, joined by AND to whatever the builder already holds. A refresh looks at
// the new values of the row, the other kinds at the old ones, since the database still holds the
// row under its old values.
void TDASQLGenerator::AddFieldToCondition(TDAParamsInfo& paramsInfo, AnsiStringBuilder& builder,
                                          TCRFieldDesc* field, TSQLGenStatementKind kind, int index) {
  if (builder.Length() > 0) builder.Append(" AND ");
  OSTRIX_ASSERT(field != nullptr);
  builder.Append(FieldSQLName(field, kind == gsRefresh && RefreshFromSQL()));
  const bool isNull = kind == gsRefresh ? IsFieldNull(field, false) : IsFieldNull(field, true);
  // In SQL "= NULL" is never true, so a null value is tested with IS NULL and adds no parameter.
  // The number of parameters can thus be lower than the number of fields.
  if (isNull) {
    builder.Append(" IS NULL");
    return;
  }
  builder.Append(" = ");
  // A refresh refers to the old value only while cached updates are on and are not being processed
  // at that moment; the other kinds refer to it without exception.
  const bool old = kind == gsRefresh ? (RecordSet->CachedUpdates && !RecordSet->InCacheProcessing) : true;
  AddParam(paramsInfo, builder, field, kind, 1, index, old, true);
}

// Chooses the fields that identify the row: the key fields, else the identity field, else every
// data field that is not a blob. With nothing to compare it raises an error, so no UPDATE or
// DELETE is left with an empty condition.
void TDASQLGenerator::GenerateKeyCondition(TDAParamsInfo& paramsInfo, AnsiStringBuilder& builder,
                                           TSQLGenStatementKind kind, const TKeyAndDataFields& fields, int index) {
  if (!fields.KeyFields.empty()) {
    for (TCRFieldDesc* field : fields.KeyFields) AddFieldToCondition(paramsInfo, builder, field, kind, index);
    return;
  }
  if (RecordSet->IdentityField) {
    AddFieldToCondition(paramsInfo, builder, RecordSet->IdentityField, kind, index);
    return;
  }
  bool written = false;
  for (TCRFieldDesc* field : fields.DataFields) {
    if (field->IsBlob) continue;
    AddFieldToCondition(paramsInfo, builder, field, kind, index);
    written = true;
  }
  if (!written) Service->RaiseError(SKeyFieldsNotFoundForCondition);
}

// ---------------------------------------------------------------------------
// INSERT, UPDATE, DELETE

void TDASQLGenerator::AddFieldToInsertSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* field, int index) {
  // Each field adds one entry to the column list and one to the value list, which keeps the two in
  // step.
  if (FieldsSB.Length() > 0) FieldsSB.Append(", ");
  FieldsSB.Append(FieldSQLName(field, false));
  if (ValuesSB.Length() > 0) ValuesSB.Append(", ");
  AddParam(paramsInfo, ValuesSB, field, gsInsert, 1, index, false, true);
}

void TDASQLGenerator::GenerateInsertSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields,
                                        bool modifiedOnly, int index) {
  for (TCRFieldDesc* field : fields.DataFields) {
    // With modifiedOnly a null field is left out unless it was set to null on purpose. Naming it
    // then matters, because the database would fill an omitted column with its default.
    if (modifiedOnly && IsFieldNull(field, false) && !RecordSet->GetChanged(field, NewBuffer())) continue;
    AddFieldToInsertSQL(paramsInfo, field, index);
  }
  HeaderSB.Append("INSERT INTO ");
  HeaderSB.Append(TableNameSQL());
  HeaderSB.Append(kCRLF);
  HeaderSB.Append("  (");
  MiddleSB.Append(")");
  MiddleSB.Append(kCRLF);
  MiddleSB.Append("VALUES");
  MiddleSB.Append(kCRLF);
  MiddleSB.Append("  (");
  FooterSB.Append(")");
}

void TDASQLGenerator::AddFieldToUpdateSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* field, int index) {
  if (FieldsSB.Length() > 0) FieldsSB.Append(", ");
  FieldsSB.Append(FieldSQLName(field, false));
  FieldsSB.Append(" = ");
  AddParam(paramsInfo, FieldsSB, field, gsUpdate, 1, index, false, true);
}

// Fields are written first, because whether there is anything to update is known only after they
// have been tested.
void TDASQLGenerator::GenerateUpdateSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields,
                                        bool modifiedOnly, int index) {
  for (TCRFieldDesc* field : fields.DataFields)
    if (!modifiedOnly || IsFieldModified(field)) AddFieldToUpdateSQL(paramsInfo, field, index);
  // Nothing changed: all builders are still empty, so the caller gets an empty string and an empty
  // parameter list instead of a statement.
  if (FieldsSB.Length() == 0) return;
  HeaderSB.Append("UPDATE ");
  HeaderSB.Append(TableNameSQL());
  HeaderSB.Append(kCRLF);
  HeaderSB.Append("SET");
  HeaderSB.Append(kCRLF);
  HeaderSB.Append("  ");
  MiddleSB.Append(kCRLF);
  MiddleSB.Append("WHERE");
  MiddleSB.Append(kCRLF);
  MiddleSB.Append("  ");
  // Has to follow the SET fields. Unnamed markers bind by position, and this order puts the
  // parameters of the new values before those of the key, as in the text.
  GenerateKeyCondition(paramsInfo, ConditionSB, gsUpdate, fields, index);
}

void TDASQLGenerator::GenerateDeleteSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields, int index) {
  HeaderSB.Append("DELETE FROM ");
  HeaderSB.Append(TableNameSQL());
  HeaderSB.Append(kCRLF);
  HeaderSB.Append("WHERE");
  HeaderSB.Append(kCRLF);
  HeaderSB.Append("  ");
  GenerateKeyCondition(paramsInfo, ConditionSB, gsDelete, fields, index);
}

// ---------------------------------------------------------------------------
// Refresh and ordered select

void TDASQLGenerator::AddFieldToRefreshSQL(TCRFieldDesc* field) {
  if (FieldsSB.Length() > 0) FieldsSB.Append(", ");
  FieldsSB.Append(FieldSQLName(field, false));
  // The alias is built from the field's index in the record set, so field 3 is selected AS _3. It
  // stays unique even if two columns share a name.
  const std::string alias = ParamNameSuffix(std::to_string(RecordSet->Fields->IndexOf(field)));
  FieldsSB.Append(" AS ");
  FieldsSB.Append(alias);
  // Collects the aliases of encrypted fields, each with a leading semicolon, for example ";_3;_5".
  if (field->Encryptor) RefreshAliases += ";" + alias;
}

void TDASQLGenerator::GenerateRefreshSelectList(const TKeyAndDataFields& fields) {
  HeaderSB.Append("SELECT ");
  // Without data fields the keys are selected, so that the select list does not end up empty.
  const TFieldDescArray& list = fields.DataFields.empty() ? fields.KeyFields : fields.DataFields;
  for (TCRFieldDesc* field : list) AddFieldToRefreshSQL(field);
  RefreshListBuilt = true;
}

void TDASQLGenerator::GenerateRefreshFromPart() {
  MiddleSB.Append(TableNameSQL());
  if (!TableInfo->TableAlias.empty()) {
    MiddleSB.Append(' ');
    MiddleSB.Append(SQLInfo()->NormalizeName(TableInfo->TableAlias, QuoteAll(), false));
  }
}

// Works in two ways. Normally it writes its own SELECT over the updating table; if RefreshFromSQL
// holds, it merges the key condition into the user's statement. The condition is built first
// because the second way takes its text from ConditionSB.
void TDASQLGenerator::GenerateRefreshSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields) {
  GenerateKeyCondition(paramsInfo, ConditionSB, gsRefresh, fields, -1);
  if (!RefreshFromSQL()) {
    GenerateRefreshSelectList(fields);
    MiddleSB.Append(" FROM ");
    GenerateRefreshFromPart();
    MiddleSB.Append(kCRLF);
    MiddleSB.Append("WHERE");
    MiddleSB.Append(kCRLF);
    MiddleSB.Append("  ");
    return;
  }
  // The base GenerateKeyCondition either writes something or raises, so this is reached only with
  // an override that writes no condition.
  if (ConditionSB.Length() == 0) {
    HeaderSB.Append(Service->GetSourceSQL());
    return;
  }
  const std::string sql = Service->GetFinalSQL();
  const std::string condition = std::string(kCRLF) + "  " + ConditionSB.ToString();
  // Key fields are enough to find the row, so their condition replaces the WHERE clause. Without
  // them the statement keeps its own WHERE and the condition is added to it.
  HeaderSB.Append(fields.KeyFields.empty() ? AddWhere(sql, condition) : SetWhere(sql, condition));
  // The condition is already part of the header text; left here, JoinedStatement would append it a
  // second time.
  ConditionSB.SetLength(0);
}

// Starts from the source text and keeps its WHERE clause, whether or not there are key fields. As
// in GenerateRefreshSQL, ConditionSB is emptied once its text has been merged.
void TDASQLGenerator::GenerateRefreshBySQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields) {
  GenerateKeyCondition(paramsInfo, ConditionSB, gsRefreshBySQL, fields, -1);
  HeaderSB.Append(AddWhere(Service->GetSourceSQL(), ConditionSB.ToString()));
  ConditionSB.SetLength(0);
}

// Writes each key name twice: into FieldsSB for the select list and into FooterSB for the sort
// order. MiddleSB ends with ORDER BY and FooterSB is joined last, so the second list lands right
// behind it.
void TDASQLGenerator::GenerateOrderedSelectSQL(const TKeyAndDataFields& fields) {
  HeaderSB.Append("SELECT ");
  bool first = true;
  for (TCRFieldDesc* field : fields.KeyFields) {
    if (!first) {
      FieldsSB.Append(", ");
      FooterSB.Append(", ");
    }
    first = false;
    const std::string name = FieldSQLName(field, true);
    FieldsSB.Append(name);
    FooterSB.Append(name);
    // An alias is needed only if the field is known under a name other than its column's; a
    // difference in letter case does not count.
    if (UpperCase(field->ActualName) != UpperCase(field->Name)) {
      FieldsSB.Append(" AS ");
      FieldsSB.Append(QuoteName(field->Name));
    }
  }
  const std::string sql = Service->GetSourceSQL();
  MiddleSB.Append(" FROM ");
  MiddleSB.Append(GetFromClause(sql));
  const std::string where = GetWhereClause(sql);
  if (!where.empty()) {
    MiddleSB.Append(" WHERE ");
    MiddleSB.Append(where);
  }
  MiddleSB.Append(" ORDER BY ");
}

// ---------------------------------------------------------------------------
// Dispatch

std::string TDASQLGenerator::GenerateSQL(TDAParamsInfo& paramsInfo, TSQLGenStatementKind kind, bool modifiedOnly,
                                         int index) {
  // Reset here because Clear leaves the flag alone; afterwards it tells whether this call wrote a
  // refresh select list.
  RefreshListBuilt = false;
  OSTRIX_ASSERT(RecordSet != nullptr);
  TCRTableInfo* tableInfo = RecordSet->GetUpdatingTableInfo();
  if (!tableInfo) return std::string();
  // Only a refresh through the user's own statement can return columns of several tables; the
  // other kinds work on the updating table alone.
  const bool allTables = kind == gsRefresh && RefreshFromSQL() && RecordSet->TablesInfo->Count() > 1;
  TKeyAndDataFields fields;
  RecordSet->GetKeyAndDataFieldDescs(fields, allTables);
  return GenerateStatement(paramsInfo, tableInfo, fields, kind, modifiedOnly, index);
}

std::string TDASQLGenerator::GenerateStatement(TDAParamsInfo& paramsInfo, TCRTableInfo* tableInfo,
                                               const TKeyAndDataFields& fields, TSQLGenStatementKind kind,
                                               bool modifiedOnly, int index) {
  // Checked before anything is reset, so a failure leaves the previous builders and parameter
  // items untouched.
  if (tableInfo->GetTableNameFull().empty()) Service->RaiseError(STableInfoNameNotProvided);
  Clear();
  paramsInfo.Clear();
  // Must be set before a writer runs, as TableNameSQL and GenerateRefreshFromPart read the table
  // from here.
  TableInfo = tableInfo;
  switch (kind) {
    case gsInsert:
      GenerateInsertSQL(paramsInfo, fields, modifiedOnly, index);
      break;
    case gsUpdate:
      GenerateUpdateSQL(paramsInfo, fields, modifiedOnly, index);
      break;
    case gsDelete:
      GenerateDeleteSQL(paramsInfo, fields, index);
      break;
    case gsLock:
      // The base writer adds nothing, so a lock yields an empty string unless a derived class
      // overrides it.
      GenerateLockSQL(paramsInfo, fields, index);
      break;
    case gsRefresh:
      GenerateRefreshSQL(paramsInfo, fields);
      break;
    case gsRefreshBySQL:
      GenerateRefreshBySQL(paramsInfo, fields);
      break;
    case gsOrderedSelect:
      GenerateOrderedSelectSQL(fields);
      break;
    case gsRecCount:
      // The count statement is returned as a complete text and does not go through the builders.
      return GenerateRecCountSQL(true);
    // gsSelectByKeys ends here as well: it only labels parameters, and its statement comes from
    // GenerateSelectByKeysSQL.
    default:
      Service->RaiseError(SBadStatementType);
  }
  return JoinedStatement();
}

// ---------------------------------------------------------------------------
// Row count and the simple statements

std::string TDASQLGenerator::GenerateRecCountSQL(bool useFinalSQL) {
  std::string sql = useFinalSQL ? Service->GetFinalSQL() : Service->GetSourceSQL();
  if (sql.empty()) Service->RaiseError(SNoSQLStatement);
  // A closing ";" or a trailing comment would break the enclosing brackets:
  // the statement ends after its last token that is none of them.
  try {
    std::unique_ptr<TSQLParser> parser = ParserClass()(sql);
    // Blanks and comments must arrive as tokens of their own, so that the loop can tell them from
    // the text to be kept.
    parser->OmitBlanks = false;
    parser->OmitComments = false;
    size_t end = 0;
    // The end moves only on tokens that matter: "SELECT A FROM T; -- x" is cut after T. A
    // semicolon or comment with more text behind it is kept, because a later token moves the end
    // past it.
    for (int code = parser->GetNextCode(); code != lxEnd; code = parser->GetNextCode())
      if (code != lxSemicolon && code != lxBlank && code != lxComment) end = static_cast<size_t>(parser->CurrPos());
    sql.resize(end);
  } catch (const Exception&) {
    // A text the lexer cannot read stays as it is.
  }
  // Catches a text made up of nothing but blanks, comments and semicolons, which the cut has
  // reduced to nothing.
  if (sql.empty()) Service->RaiseError(SNoSQLStatement);
  return "SELECT COUNT(*) FROM (" + sql + ")";
}

// The table name is normalized and quoted as needed, whereas orderFields goes into the text as
// given, apart from trimming. Blank order fields give no ORDER BY.
std::string TDASQLGenerator::GenerateTableSQL(const std::string& tableName, const std::string& orderFields) {
  std::string sql = "SELECT * FROM " + SQLInfo()->NormalizeName(tableName, QuoteAll(), false) + "\r\n";
  const std::string_view order = Trim(orderFields);
  if (!order.empty()) sql += "ORDER BY " + std::string(order) + "\r\n";
  return sql;
}

std::string TDASQLGenerator::GenerateSelectValues(const std::string& values) { return "SELECT " + values; }

std::string TDASQLGenerator::GenerateEmptyTableSQL(const std::string& tableName) {
  return "DELETE FROM " + SQLInfo()->NormalizeName(tableName, QuoteAll(), false);
}

std::string TDASQLGenerator::RecordSetSQL() const {
  if (RecordSet && !RecordSet->UserSQL.empty()) return RecordSet->UserSQL;
  return Command ? Command->SQL : std::string();
}

// 1=0 is never true, so the statement still describes its columns but returns no rows.
std::string TDASQLGenerator::GenerateFalseCondition() {
  OSTRIX_ASSERT(Command != nullptr);
  return AddWhere(RecordSetSQL(), "1=0");
}

// ---------------------------------------------------------------------------
// Staged fetch: keys first, then rows by their keys

std::string TDASQLGenerator::GenerateKeyFieldsSQL(const TFieldDescArray& extraFields) {
  Clear();
  OSTRIX_ASSERT(RecordSet != nullptr);
  TFieldDescArray keys;
  RecordSet->GetKeyFieldDescs(keys, false);
  if (keys.empty()) throw ESmartFetchError(SKeyFieldsNotFound);

  // Keys come first, followed by the extra fields that are not keys already, so a key is not
  // selected twice.
  TFieldDescArray list = keys;
  for (TCRFieldDesc* field : extraFields)
    if (std::find(keys.begin(), keys.end(), field) == keys.end()) list.push_back(field);
  for (TCRFieldDesc* field : list) {
    if (FieldsSB.Length() > 0) FieldsSB.Append(", ");
    FieldsSB.Append(FieldSQLName(field, true));
    if (UpperCase(field->ActualName) != UpperCase(field->Name)) {
      FieldsSB.Append(" AS ");
      FieldsSB.Append(QuoteName(field->Name));
    }
  }

  // The select list of the outer SELECT is replaced: its SELECT and FROM are
  // the first ones at bracket depth 0 (after the common table expressions).
  const std::string sql = RecordSetSQL();
  std::unique_ptr<TSQLParser> parser = ParserClass()(sql);
  parser->OmitBlanks = false;
  // Comments are skipped, so a SELECT or FROM inside one cannot be mistaken for the real clause.
  parser->OmitComments = true;
  int depth = 0;
  size_t selectEnd = std::string::npos;
  size_t fromStart = std::string::npos;
  for (int code = parser->GetNextCode(); code != lxEnd; code = parser->GetNextCode()) {
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
    } else if (depth == 0) {
      // FROM is looked for only once SELECT has been found. The depth test skips nested queries:
      // in "SELECT (SELECT MAX(X) FROM B) FROM T" the second FROM is taken.
      if (selectEnd == std::string::npos) {
        if (code == lxSELECT) selectEnd = static_cast<size_t>(parser->CurrPos());
      } else if (code == lxFROM) {
        // The parser stands behind the token, so its length is subtracted. In "SELECT A FROM T"
        // the first part ends at 6 and FROM starts at 13 - 4 = 9, which leaves "SELECT" and "FROM
        // T" around the new list.
        fromStart = static_cast<size_t>(parser->CurrPos()) - parser->CurrentText.size();
        break;
      }
    }
  }
  if (selectEnd == std::string::npos || fromStart == std::string::npos) return std::string();
  HeaderSB.Append(sql.substr(0, selectEnd));
  HeaderSB.Append(' ');
  MiddleSB.Append(' ');
  MiddleSB.Append(sql.substr(fromStart));
  return JoinedStatement();
}

// Changes the items of info in place, so it must run once per set of items; a second run would
// shift the positions again. Items moved behind the cut are tagged with the address of this
// generator's FooterSB, so the same generator has to build the select-by-keys statement.
std::string TDASQLGenerator::GenerateSelectKeysSQL(const std::string& sql, TSmartFetchInfo& info) {
  std::string insertion;
  int start = -1;
  int end = -1;
  FindWherePosition(sql, insertion, ParserClass(), false, kMacroChar, start, end);
  if (start == -1 || end < 0) throw ESmartFetchError(SOnlySelectAllowed);
  FooterSB.SetLength(0);
  // A start not beyond end means there is existing text between them that needs brackets, so that
  // an OR in it cannot combine wrongly with the key condition.
  const bool bracket = start <= end;
  for (int i = 0; i < info.ParamsInfo.Count(); ++i) {
    TDAParamInfo* item = info.ParamsInfo.GetItem(i);
    // Positions count from 1, so those above end fall into the tail. With end 40, a marker at 45
    // moves to position 5 of the tail.
    if (item->StartPosition > end) {
      item->Builder = &FooterSB;
      item->StartPosition -= end;
      item->EndPosition -= end;
    } else if (bracket && item->StartPosition >= start) {
      // Makes room for the "(" inserted below in front of position start; markers before it stay
      // where they are.
      ++item->StartPosition;
      ++item->EndPosition;
    }
  }
  info.Head = sql.substr(0, static_cast<size_t>(end)) + insertion;
  // insert counts from 0 while start counts from 1, hence the minus one.
  if (bracket) info.Head.insert(static_cast<size_t>(start - 1), "(");
  info.Tail = sql.substr(static_cast<size_t>(end));
  return info.Head;
}

namespace {

// Moves every object of the list whose position rank says so: items of rank
// 0 first, then 1, then 2, each group in its former order.
template <class T, class Rank>
void StableGroup(TCRObjectList<T>& list, Rank rank) {
  // Items leave the list from the front, which keeps their order within a group. Only ownership
  // moves, so pointers to the items stay valid. The rank is used as an index and must be 0, 1 or
  // 2.
  std::vector<std::unique_ptr<T>> groups[3];
  while (list.Count() > 0) {
    T* item = list.Items(0);
    const int r = rank(item);
    groups[r].push_back(list.Extract(item));
  }
  for (auto& group : groups)
    for (auto& item : group) list.Add(std::move(item));
}

}  // namespace

// Works in four steps: write the key condition and create its parameters, join the text, turn
// marker positions into positions in the whole statement, then sort both parameter lists into
// marker order. It appends to the command's parameters without removing any, so at entry that list
// should hold only the user's own.
std::string TDASQLGenerator::GenerateSelectByKeysSQL(TSmartFetchInfo& info, TDAParamsInfo& paramsInfo,
                                                     TItemHeader* firstItem, int count) {
  Clear();
  // Named markers would not fit the sorting by position at the end. The flag stays set after the
  // call.
  UseUnnamedParamsFlag = true;
  paramsInfo.Assign(info.ParamsInfo);
  OSTRIX_ASSERT(RecordSet != nullptr && Command != nullptr);

  const bool multiple = info.KeyFields.size() > 1;
  const bool convertEOL = RecordSet->NeedConvertEOL();
  std::unordered_set<const TParamDesc*> keyParams;
  // Two rows with keys A and B give "(((A=?) AND (B=?)) OR ((A=?) AND (B IS NULL))) ", the second
  // having a null B. The outer brackets keep the ORs apart from the user's condition. At least one
  // row is needed, as the brackets are written in any case.
  ConditionSB.Append('(');
  int row = 0;
  for (TItemHeader* item = firstItem; item && row < count; item = item->Next, ++row) {
    if (row > 0) ConditionSB.Append(" OR ");
    if (multiple) ConditionSB.Append('(');
    uint8_t* record = RecordSet->ItemRecord(item);
    bool firstField = true;
    for (TCRFieldDesc* field : info.KeyFields) {
      if (!firstField) ConditionSB.Append(" AND ");
      firstField = false;
      ConditionSB.Append('(');
      ConditionSB.Append(FieldSQLName(field, true));
      if (RecordSet->GetNull(field, record)) {
        ConditionSB.Append(" IS NULL");
      } else {
        ConditionSB.Append('=');
        // The row number serves as index, so the names differ between rows: P_0_ID, P_1_ID and so
        // on.
        AddParam(paramsInfo, ConditionSB, field, gsSelectByKeys, 1, row, false, true);
        TDAParamInfo* marker = paramsInfo.Last();
        TParamDesc* param = Command->AddParam();
        // Remembered because only this set tells key parameters from the user's when the command's
        // list is sorted.
        keyParams.insert(param);
        param->SetName(marker->ParamName);
        param->SetParamType(marker->ParamType);
        uint16_t dataType = field->GetDataType();
        if (dataType == dtExtString)
          dataType = dtString;
        else if (dataType == dtExtWideString)
          dataType = dtWideString;
        else if (dataType == dtExtVarBytes)
          dataType = dtVarBytes;
        param->SetDataType(dataType);
        param->SetSubDataType(field->SubDataType);
        param->SetSize(field->GetLength());
        param->SetConvertEOL(convertEOL);
        param->SetEncryptor(field->Encryptor);
        // Ties the marker item to the command parameter that supplies its value.
        marker->ParamRef = param;
        // A field whose value is a shared object passes that object itself; other values travel as
        // a variant.
        if (field->IsSharedObject) {
          param->SetObject(RecordSet->GetFieldObject(field, record));
        } else {
          Variant value;
          RecordSet->GetFieldAsVariant(field, record, value, false);
          param->SetValue(value);
        }
      }
      ConditionSB.Append(')');
    }
    if (multiple) ConditionSB.Append(')');
  }
  ConditionSB.Append(") ");
  HeaderSB.Append(info.Head);
  FooterSB.Append(info.Tail);
  const std::string sql = JoinedStatement();

  // With a header of 50 and a condition of 20 characters, and the builders between them empty,
  // position 6 of the condition becomes 56 and position 5 of the tail becomes 50 + 20 + 5 = 75.
  const int32_t conditionOffset = HeaderSB.Length() + FieldsSB.Length() + MiddleSB.Length() + ValuesSB.Length();
  const int32_t footerOffset = conditionOffset + ConditionSB.Length();
  for (int i = 0; i < paramsInfo.Count(); ++i) {
    TDAParamInfo* item = paramsInfo.GetItem(i);
    int32_t offset = 0;
    // Items without a builder belong to the head, which opens the statement, so their positions
    // already hold.
    if (!item->Builder) continue;
    if (item->Builder == &ConditionSB)
      offset = conditionOffset;
    else if (item->Builder == &FooterSB)
      offset = footerOffset;
    else if (item->Builder == &FieldsSB)
      offset = HeaderSB.Length();
    else if (item->Builder == &ValuesSB)
      offset = HeaderSB.Length() + FieldsSB.Length() + MiddleSB.Length();
    else
      OSTRIX_ASSERT(false);
    item->StartPosition += offset;
    item->EndPosition += offset;
  }

  // Markers bind by position: both lists follow the order of the markers.
  auto itemRank = [this](const TDAParamInfo* item) {
    if (item->Builder == &FooterSB) return 2;
    return item->Builder == &ConditionSB ? 1 : 0;
  };
  StableGroup(paramsInfo, itemRank);
  // The command's parameters carry no positions, so their place is derived from the items that
  // refer to them.
  std::unordered_set<const TParamDesc*> beforeCondition;
  std::unordered_set<const TParamDesc*> afterCondition;
  for (int i = 0; i < paramsInfo.Count(); ++i) {
    const TDAParamInfo* item = paramsInfo.GetItem(i);
    if (!item->ParamRef) continue;
    if (item->Builder == &FooterSB)
      afterCondition.insert(item->ParamRef);
    else if (!item->Builder)
      beforeCondition.insert(item->ParamRef);
  }
  // A user parameter moves behind the keys only if all its markers are in the tail. One that is
  // also used in the head, or that no item refers to, stays in front.
  StableGroup(Command->Params, [&](const TParamDesc* param) {
    if (keyParams.count(param)) return 1;
    return afterCondition.count(param) && !beforeCondition.count(param) ? 2 : 0;
  });
  return sql;
}

}  // namespace ostrix
