// The SQL generator of record sets: the row count of a query, the simple
// table statements, the statements of a staged fetch (the keys of every row,
// then full rows selected by their keys), and INSERT, UPDATE, DELETE and
// refresh statements for a record set's updating table with one parameter
// per value. What it cannot
// know itself (the SQL texts, the old and new record buffers, whether a blob
// changed, how to raise an error) it asks of its owner through a
// TSQLGeneratorService.
//
// A statement is written into six builders (header, fields, middle, values,
// condition, footer) and joined in that order. Parameter markers are "?";
// each one is recorded as a TDAParamInfo with its field and its builder
// (positions relative to that builder).
#pragma once

#include <memory>
#include <string>

#include "base/CLRClasses.h"
#include "base/MemData.h"
#include "framework/CRDeclarations.h"
#include "framework/CRFieldDesc.h"
#include "framework/CRParams.h"
#include "framework/CRSQLGenerator.h"
#include "platform/ClassDesc.h"

namespace ostrix {

class TSQLGeneratorService;
class TDASQLGenerator;

class TSQLGeneratorServiceClass : public TClassOf<TSQLGeneratorService> {
public:
  using TClassOf::TClassOf;
};
// Descriptor type of TSQLGeneratorService; an owner's service names
// TClassImpl<TMyService, TSQLGeneratorServiceClassImpl>.
using TSQLGeneratorServiceClassImpl = TClassImpl<TSQLGeneratorService, TSQLGeneratorServiceClass>;

// What the generator asks of its owner. The owner derives its own service;
// the operations marked abstract raise EAbstractError in the base.
class TSQLGeneratorService : public TObject {
public:
  OSTRIX_CLASS(TSQLGeneratorService, TObject, TSQLGeneratorServiceClassImpl)

  TSQLGeneratorService() = default;

  // Raises a plain exception with the message.
  [[noreturn]] virtual void RaiseError(const std::string& message);
  // Record buffers with the old and the new values of the row; abstract.
  virtual uint8_t* GetOldRecBuf();
  virtual uint8_t* GetNewRecBuf();
  // Whether the owner knows a (blob) field to be changed.
  virtual bool FieldModified(TCRFieldDesc* /*field*/) { return false; }
  virtual TDAParamsInfo* GetParamsInfo() { return nullptr; }
  virtual void* GetRecordInfo() { return nullptr; }
  virtual std::string GetUpdateSQL() { return std::string(); }
  virtual bool IsSpecialParam(const std::string& /*name*/) { return false; }
  // The SQL text as the command executes it, as the user gave it, and a
  // ready count statement; abstract.
  virtual std::string GetFinalSQL();
  virtual std::string GetSourceSQL();
  virtual std::string GetCountSQL();
};

// Statement kinds of GenerateSQL; gsSelectByKeys names the parameters of a
// select-by-keys statement only.
enum TSQLGenStatementKind : uint8_t {
  gsInsert = 1,
  gsUpdate = 2,
  gsDelete = 3,
  gsLock = 4,
  gsRefresh = 5,
  gsSelectByKeys = 6,
  gsRefreshBySQL = 7,
  gsOrderedSelect = 8,
  gsRecCount = 10
};

inline constexpr const char* SKeyFieldsNotFoundForCondition = "Key fields not found";
inline constexpr const char* STableInfoNameNotProvided = "TableInfo name must be provided";
inline constexpr const char* SBadStatementType = "Bad statement type";
inline constexpr const char* SNoSQLStatement = "No SQL statement provided";
inline constexpr const char* SOnlySelectAllowed = "Only SELECT statement is allowed";

// Class reference of the generators: the virtual constructor takes the
// class of the service to create.
class TDASQLGeneratorClass : public TClassOf<TDASQLGenerator, const TSQLGeneratorServiceClass&> {
public:
  using TClassOf::TClassOf;
};
using TDASQLGeneratorClassImpl = TClassImpl<TDASQLGenerator, TDASQLGeneratorClass>;

class TDASQLGenerator : public TSQLGenerator {
public:
  OSTRIX_CLASS(TDASQLGenerator, TSQLGenerator, TDASQLGeneratorClassImpl)

  explicit TDASQLGenerator(const TSQLGeneratorServiceClass& serviceClass);
  ~TDASQLGenerator() override;

  // Binds the generator to a record set and its command (a null record set
  // leaves the command as it is).
  void SetRecordSet(TCRRecordSet* recordSet);

  // --- TSQLGenerator
  // A generator of the same class with a new service of the same class,
  // bound to the same record set.
  TObjectPtr<TSQLGenerator> Clone() override;
  std::string GenerateTableSQL(const std::string& tableName, const std::string& orderFields) override;
  // "SELECT COUNT(*) FROM (" + S + ")" of the final or the source SQL text;
  // a trailing ";", blanks and comments of S are left out.
  std::string GenerateRecCountSQL(bool useFinalSQL) override;
  std::string GenerateSelectValues(const std::string& values) override;
  std::string GenerateEmptyTableSQL(const std::string& tableName) override;
  // The record set's statement with the condition 1=0 added.
  std::string GenerateFalseCondition() override;
  // The record set's statement with a select list of its key fields and
  // extraFields; empty when it has no SELECT ... FROM at depth 0. Raises
  // ESmartFetchError "Key fields not found" without key fields.
  std::string GenerateKeyFieldsSQL(const TFieldDescArray& extraFields) override;
  // Cuts sql where a key condition goes (info's Head and Tail) and moves the
  // parameter items of info behind it into FooterSB.
  std::string GenerateSelectKeysSQL(const std::string& sql, TSmartFetchInfo& info) override;
  // The statement of info with a condition that selects the rows of count
  // items from firstItem by their key values. paramsInfo and the command's
  // parameters get one key parameter per non-null key value, and both lists
  // are left in the order of the markers in the text: the user's parameters
  // before the condition, the key parameters row by row, the user's
  // parameters after it.
  std::string GenerateSelectByKeysSQL(TSmartFetchInfo& info, TDAParamsInfo& paramsInfo, TItemHeader* firstItem,
                                      int count) override;

  // --- Statement writers
  virtual void Clear();
  virtual bool IsFieldNullIn(TCRFieldDesc* field, bool useOld, TData* data, uint8_t* oldRecBuf, uint8_t* newRecBuf);
  virtual bool IsFieldNull(TCRFieldDesc* field, bool useOld);
  virtual bool IsFieldModifiedIn(TCRFieldDesc* field, TData* data, uint8_t* oldRecBuf, uint8_t* newRecBuf);
  virtual bool IsFieldModified(TCRFieldDesc* field);
  virtual std::string GetFieldTableName(TCRFieldDesc* field);
  virtual std::string ParamNameSuffix(const std::string& text) { return "_" + text; }
  virtual int64_t MaxParamNameLength() { return 2147483647; }
  virtual char ParamPrefixChar() { return ':'; }
  virtual bool UseUnnamedParams() { return UseUnnamedParamsFlag; }
  virtual std::string UnnamedParamMarker() { return "?"; }
  virtual void AddParam(TDAParamsInfo& paramsInfo, AnsiStringBuilder& builder, TCRFieldDesc* field,
                        TSQLGenStatementKind kind, uint8_t paramType, int index, bool old, bool allowDuplicates);
  virtual void AddFieldToInsertSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* field, int index);
  virtual void AddFieldToUpdateSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* field, int index);
  virtual void AddFieldToRefreshSQL(TCRFieldDesc* field);
  virtual void AddFieldToCondition(TDAParamsInfo& paramsInfo, AnsiStringBuilder& builder, TCRFieldDesc* field,
                                   TSQLGenStatementKind kind, int index);
  virtual void GenerateInsertSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields, bool modifiedOnly,
                                 int index);
  virtual void GenerateUpdateSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields, bool modifiedOnly,
                                 int index);
  virtual void GenerateDeleteSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields, int index);
  virtual void GenerateLockSQL(TDAParamsInfo& /*paramsInfo*/, const TKeyAndDataFields& /*fields*/, int /*index*/) {}
  virtual void GenerateRefreshSelectList(const TKeyAndDataFields& fields);
  virtual void GenerateRefreshFromPart();
  virtual void GenerateRefreshSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields);
  virtual void GenerateRefreshBySQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields);
  virtual void GenerateOrderedSelectSQL(const TKeyAndDataFields& fields);
  virtual void GenerateKeyCondition(TDAParamsInfo& paramsInfo, AnsiStringBuilder& builder, TSQLGenStatementKind kind,
                                    const TKeyAndDataFields& fields, int index);
  // The number after a leading "_" of a text longer than one character; -1
  // otherwise.
  virtual int ParamIndexFromName(const std::string& suffix);
  // The statement of a kind for the updating table: empty when the record
  // set has none; "Bad statement type" for a kind without a writer.
  virtual std::string GenerateSQL(TDAParamsInfo& paramsInfo, TSQLGenStatementKind kind, bool modifiedOnly,
                                  int index = -1);

  // --- Shared helpers
  TSQLInfo* SQLInfo() const;
  TSQLParserClass ParserClass() const;
  bool QuoteAll() const;
  bool RefreshFromSQL() const;
  std::string TableNameSQL() const;
  std::string FieldSQLName(TCRFieldDesc* field, bool withTablePrefix) const;
  std::string QuoteName(const std::string& name) const;
  std::string GetFromClause(const std::string& sql) const;
  std::string GetWhereClause(const std::string& sql) const;
  std::string AddWhere(const std::string& sql, const std::string& condition) const;
  std::string SetWhere(const std::string& sql, const std::string& condition) const;
  // The statement the record set was given: the user's while a staged
  // fetch replaces the command's text.
  std::string RecordSetSQL() const;
  // The six builders joined.
  std::string JoinedStatement() const;

  TObjectPtr<TSQLGeneratorService> Service;
  TCRRecordSet* RecordSet = nullptr;
  TCRCommand* Command = nullptr;
  TCRTableInfo* TableInfo = nullptr;
  AnsiStringBuilder HeaderSB{100};
  AnsiStringBuilder FieldsSB{100};
  AnsiStringBuilder MiddleSB{100};
  AnsiStringBuilder ValuesSB{100};
  AnsiStringBuilder ConditionSB{100};
  AnsiStringBuilder FooterSB{100};
  uint8_t* OldRecBuf = nullptr;
  uint8_t* NewRecBuf = nullptr;
  bool UseUnnamedParamsFlag = true;
  std::string RefreshAliases;
  bool RefreshListBuilt = false;

protected:
  uint8_t* OldBuffer();
  uint8_t* NewBuffer();
  std::string GenerateStatement(TDAParamsInfo& paramsInfo, TCRTableInfo* tableInfo, const TKeyAndDataFields& fields,
                                TSQLGenStatementKind kind, bool modifiedOnly, int index);
};

}  // namespace ostrix
