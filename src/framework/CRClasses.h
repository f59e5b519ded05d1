// The abstract provider classes of the data-access framework: the
// connection, its transaction, commands and their parameters, the SQL text
// services (SQL info), the record set that fetches a command's rows into the
// in-memory dataset, metadata record sets, the bulk loader and the frame of
// the SQL generator. Every provider derives its classes from these and hands
// them out through the connection's class getters, so a client never names a
// provider class after it has chosen the connection class.
//
// One header for the unit; the sources are split by class family:
// CRConnection.cpp (connection, fail-over, property ids),
// CRTransaction.cpp, CRSQLInfo.cpp (SQL info, table and column
// lists, TCRFieldDesc), CRParams.cpp (parameters and marker items),
// CRCommand.cpp (commands, parameter parsing, batches),
// CRRecordSet.cpp (open, fetch, navigation, property ids),
// CRRecordSetKeys.cpp (key fields and the updating table),
// CRRecordSetMap.cpp (mapped values), CRMetaData.cpp and
// CRLoader.cpp (record filling and the bulk loader).
//
// Construction and destruction follow src/platform/ClassDesc.h: create
// through a class reference (TXxx::Class.Create()) or CreateObject<T>(), own
// through TObjectPtr. A provider that overrides AfterConstruction or
// BeforeDestruction calls the inherited one (AfterConstruction first,
// BeforeDestruction last).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/CLRClasses.h"
#include "base/CRParser.h"
#include "base/CRTypes.h"
#include "base/MemData.h"
#include "base/MemDataItems.h"
#include "convert/CRDataTypeMap.h"
#include "framework/CREncryption.h"
#include "framework/CRProps.h"
#include "framework/CRVio.h"
#include "platform/ClassDesc.h"
#include "platform/Exceptions.h"
#include "platform/Threads.h"
#include "platform/Variant.h"

namespace ostrix {

class TCRCommand;
class TCRConnection;
class TCRConnectionPool;
class TCRTransaction;
class TCRRecordSet;
class TCRLoader;
class TCRMetaData;
class TSQLInfo;
class TCRTableInfo;
class TCRTablesInfo;
class TParamDesc;
class TSQLGenerator;
class TCRRecordSetClass;
class TCRLoaderClass;
class TCRMetaDataClass;
// The state of a record set's staged (smart) fetch.
class TSmartFetchInfo;

inline constexpr const char* SOperationNotSupported = "Operation is not supported by the database";
inline constexpr const char* SMSDTCNotSupported = "MS DTC transactions not supported";
inline constexpr const char* SInactiveTransaction = "Can't perform operation on inactive transaction";
inline constexpr const char* SMustBeOverrided = "Must be overrided";
inline constexpr const char* SNotAllowableBulkSQL = "The SQL statement is not allowable for a bulk operation";
inline constexpr const char* SInvalidBatchParamsCount = "Invalid batch parameters count";
inline constexpr const char* SArrayIndexOutOfRange = "Array index out of range";
inline constexpr const char* SFetchCanceled = "Query opening was canceled during data fetching";
inline constexpr const char* SIndexFieldNamesWithUniDirectional =
    "IndexFieldNames must be empty when UniDirectional is True";
inline constexpr const char* SInvalidFetchRows = "FetchRows must be between 1 and 65535, not %d";
inline constexpr const char* SWrongUpdatingTable = "Wrong UpdatingTable value - table %s is unknown";
inline constexpr const char* SFieldNotFound = "Field %s not found";
inline constexpr const char* SKeyFieldsNotFound = "Key fields not found";
inline constexpr const char* SUnsupportedMetaDataKind = "Unsupported metadata kind";
inline constexpr const char* STableNameNotDefined = "TableName must be defined";
inline constexpr const char* SInvalidColumnNumber = "Invalid column number";
inline constexpr const char* SInvalidRowNumber = "Invalid row number";
inline constexpr const char* SPutColumnDataOutsideLoad =
    "The PutColumnData method must be called from the OnPutData event only";

// Codes of the SQL lexer's symbols and keywords that the SQL text services
// and commands look for (see base/CRParser.h for the others).
constexpr int lxStar = 10;
constexpr int lxComma = 12;
constexpr int lxDot = 14;
constexpr int lxColon = 16;
constexpr int lxQuestion = 21;
constexpr int lxAt = 22;
constexpr int lxAS = 102;
constexpr int lxDELETE = 108;
constexpr int lxINSERT = 121;
constexpr int lxINTO = 123;
constexpr int lxON = 132;
constexpr int lxRETURNING = 143;
constexpr int lxUPDATE = 153;

// Variant type of a parameter's value array: an array, by reference, of
// Variants. Such a Variant refers to a std::vector<Variant>.
constexpr TVarType varVariantArrayRef = varArray | varByRef | varVariant;  // 0x600C

// A range error of the run-time: an index outside the bounds of an array.
class ERangeError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ERangeError"; }
};

// Raised by the staged fetch and the SQL generator ("Key fields not found",
// "Record is not found", ...); carries a message only.
class ESmartFetchError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ESmartFetchError"; }
};

// ---------------------------------------------------------------------------
// Property-id helpers shared by the framework's base classes

// An id that no class of a SetProp/GetProp chain accepts: fails the unit's
// internal check with the id in decimal as the message,
// "<id> (CRAccess, line <line>)".
[[noreturn]] void PropIdNotHandled(TPropId id, int line);
// A "byte" property value: the Variant converted as an integer, its low byte.
uint8_t PropValueByte(const Variant& value);

// ---------------------------------------------------------------------------
// Fail-over

// Raised by the fail-over protocol after a successful reconnect when the
// error handler asked for the operation to be run again; the caller that
// catches it re-runs its operation. Its message is one NUL character.
class EFailOver : public Exception {
public:
  explicit EFailOver(uint8_t cause) : Exception(std::string(1, '\0')), Cause(cause) {}
  const char* ClassName() const noexcept override { return "EFailOver"; }
  uint8_t Cause;
};

// The connection's error handler: may clear Fail (the error is then not
// raised), ask for a reconnect and a re-execution, and set a cause byte that
// EFailOver carries. ReconnectAttempt counts the failed reconnects so far.
using TErrorProc = std::function<void(const Exception& e, bool& fail, bool& reconnect, bool& reexecute,
                                      int reconnectAttempt, uint8_t& cause)>;
using TNotifyProc = std::function<void()>;

// ---------------------------------------------------------------------------
// SQL info: names, quoting, and the tables and columns of a statement

// The parts of a dotted object name. SplitObjectName fills Name, Schema and
// Catalog and clears Link; ProviderText and ProviderValue belong to the
// providers.
struct TSQLObjectInfo {
  std::string Name;
  std::string Schema;
  std::string Catalog;
  std::string Link;
  std::string ProviderText;
  int64_t ProviderValue = 0;
};

class TCRTableInfoClass : public TClassOf<TCRTableInfo, TCRTablesInfo*> {
public:
  using TClassOf::TClassOf;
};
// Descriptor type of TCRTableInfo; a descendant names
// TClassImpl<TMyTableInfo, TCRTableInfoClassImpl>.
using TCRTableInfoClassImpl = TClassImpl<TCRTableInfo, TCRTableInfoClass>;

// One table a statement reads: its name and alias as the statement writes
// them, and its position in the owning list.
class TCRTableInfo : public TObject {
public:
  OSTRIX_CLASS(TCRTableInfo, TObject, TCRTableInfoClassImpl)

  explicit TCRTableInfo(TCRTablesInfo* owner) : Owner(owner) {}

  // The table's name as the provider knows it in full; the name here.
  virtual std::string GetTableNameFull() const { return TableName; }
  virtual void SetTableNameFull(const std::string& /*value*/) {}

  // Store the text and rebuild the owner's index.
  void SetTableName(const std::string& value);
  void SetTableAlias(const std::string& value);

  TCRTablesInfo* Owner;
  int Index = -1;
  std::string TableName;
  std::string TableAlias;
};

// The tables of a statement, with an index by name and one by alias (exact or
// ignoring case as CaseSensitive says). While an update is open (BeginUpdate)
// the indexes are not kept and lookups search the items one by one.
class TCRTablesInfo {
public:
  explicit TCRTablesInfo(const TCRTableInfoClass& tableInfoClass) : TableInfoClass(&tableInfoClass) {}
  virtual ~TCRTablesInfo() = default;
  TCRTablesInfo(const TCRTablesInfo&) = delete;
  TCRTablesInfo& operator=(const TCRTablesInfo&) = delete;

  virtual void BeginUpdate() { ++UpdateCount; }
  virtual void EndUpdate();

  // A new item of TableInfoClass at the end.
  TCRTableInfo* Add();
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises "List index (%d) out of bounds" outside 0..Count-1.
  TCRTableInfo* GetItem(int index) const;
  void Clear();
  void SetCaseSensitive(bool value);
  TCRTableInfo* FindByName(const std::string& name) const;
  // Index of the table with that name or alias; -1 when none.
  int IndexByName(const std::string& name) const;
  int IndexByAlias(const std::string& alias) const;
  // The item with an equal name and an equal alias or, unless strictAlias,
  // an equal name and no alias.
  TCRTableInfo* FindByNameAndAlias(const std::string& name, const std::string& alias, bool strictAlias) const;
  // Rebuilds both indexes (items call it when their name or alias changes).
  void RebuildIndexes();

  bool CaseSensitive = false;
  int UpdateCount = 0;
  const TCRTableInfoClass* TableInfoClass;

private:
  std::string Key(const std::string& text) const;
  bool Same(const std::string& a, const std::string& b) const;
  // By one index, or (during an update) by searching the items.
  int IndexOf(const std::string& text, std::string TCRTableInfo::*member,
              const std::unordered_map<std::string, int>& index) const;
  std::vector<TObjectPtr<TCRTableInfo>> items_;
  std::unordered_map<std::string, int> nameIndex_;
  std::unordered_map<std::string, int> aliasIndex_;
};

// One item of a select list: a column (Table.Name) or an expression.
class TCRColumnInfo {
public:
  std::string Name;
  std::string Table;
  int TableIndex = -1;
  std::string Expression;
  std::string Alias;
};

class TCRColumnsInfo : public TCRObjectList<TCRColumnInfo> {
public:
  TCRColumnInfo* GetItem(int index) const { return Items(index); }
};

// Class reference of the SQL-info objects: the virtual constructor takes the
// lexer class their parsers use (none for the global instance).
class TSQLInfoClass : public TClassOf<TSQLInfo, TSQLParserClass> {
public:
  using TClassOf::TClassOf;
};
// Descriptor type of TSQLInfo; a descendant names
// TClassImpl<TMySQLInfo, TSQLInfoClassImpl>.
using TSQLInfoClassImpl = TClassImpl<TSQLInfo, TSQLInfoClass>;

// The SQL text services of one provider: identifier quotes and case, when a
// name needs quotes, quoting, normalising and splitting dotted names, and the
// tables and select-list columns of a statement.
//
// Quoting doubles every right quote character inside the name, and a name
// counts as quoted only when it is a well-formed quoted identifier, so a
// name taken from a database file reaches SQL text as that very name.
class TSQLInfo : public TObject {
public:
  OSTRIX_CLASS(TSQLInfo, TObject, TSQLInfoClassImpl)

  explicit TSQLInfo(TSQLParserClass parserClass) : ParserClass(std::move(parserClass)) {}

  // --- Virtual operations
  // Called by ParseColumnsInfo after a column's name.
  virtual void AfterColumnName(TSQLParser& /*parser*/, int& /*code*/) {}
  // identCase: 0 upper, 1 lower, 2 mixed.
  virtual bool FirstCharNeedsQuote(char c, int identCase) const;
  virtual bool CharNeedsQuote(char c, int identCase) const;
  virtual bool SkipAliasAs() const { return true; }
  virtual bool SkipsTokenBeforeTableName() const { return false; }
  // Called by ParseTablesInfo after a table name (and its AS), before the alias.
  virtual void NormalizeNamePart(TSQLParser& /*parser*/, int& /*code*/, std::string& /*text*/,
                                 std::string& /*tableName*/) {}
  virtual char LeftQuote() const { return '"'; }
  virtual char RightQuote() const { return '"'; }
  virtual int IdentCase() const { return 2; }
  virtual bool QuotedParamNamesAllowed() const { return true; }
  virtual char ParamQuoteChar() const { return ':'; }
  virtual bool IsProviderStatementCode(int /*code*/) const { return false; }
  virtual bool ReturningSupported() const { return false; }
  // The name unchanged when IsQuoted says so, else quoted with lq and rq,
  // every rq inside it doubled.
  virtual std::string Quote(const std::string& name, char lq, char rq) const;
  // A quoted name without its quotes and with doubled quotes made single;
  // any other name unchanged.
  virtual std::string UnQuote(const std::string& name) const;
  // A well-formed quoted identifier: LeftQuote, the text with every
  // RightQuote doubled, RightQuote.
  virtual bool IsQuoted(const std::string& name) const;
  virtual bool QuotesNeeded(const std::string& name) const;
  virtual std::string NormalizeName(const std::string& name, bool quoteAll = false, bool unquote = false) const;
  virtual std::string NormalizeNameEx(const std::string& name, char lq, char rq, bool quoteAll, bool unquote) const;
  virtual void SplitObjectName(const std::string& name, TSQLObjectInfo& info) const;
  virtual void ParseTablesInfo(const std::string& sql, TCRTablesInfo& tables);
  virtual void ParseColumnsInfo(const std::string& sql, TCRColumnsInfo& columns);
  virtual std::string NamesFromList(const std::vector<std::string>& list, bool normalize,
                                    std::string_view separator) const;
  // Clears the list, then adds the trimmed, non-empty pieces of the text cut
  // at every ',' and ';' (normalised with unquote when normalize is set).
  virtual void NamesToList(const std::string& text, std::vector<std::string>& list, bool normalize) const;

  // Quote with the provider's quotes; does not ask QuotesNeeded.
  std::string QuoteName(const std::string& name) const { return Quote(name, LeftQuote(), RightQuote()); }

  TSQLParserClass ParserClass;

protected:
  // The well-formedness test of IsQuoted for any pair of quote characters.
  static bool IsQuotedWith(const std::string& name, char lq, char rq);
  std::unique_ptr<TSQLParser> CreateParser(const std::string& sql) const;
  void ParseTableList(TSQLParser& parser, int& code, TCRTablesInfo& tables, bool inBrackets);
  void ParseTableReference(TSQLParser& parser, int& code, TCRTablesInfo& tables);
};

// The global SQL-info object for code that has no connection; created at
// start-up (CRAccessInitialize) with no lexer class, so it cannot parse.
extern TSQLInfo* GlobalSQLInfo;
void CRAccessInitialize();
void CRAccessFinalize();

// The next item of a ';'-separated list from the 1-based position pos, with
// blanks trimmed; pos moves past the ';' (or to the end).
std::string NextListItem(const std::string& text, int& pos);

// ---------------------------------------------------------------------------
// Field descriptors of the framework's record sets

class TCRFieldDesc;
using TCRFieldDescClassImpl = TClassImpl<TCRFieldDesc, TFieldDescClassImpl>;

// A field descriptor with the column's database type, the mapping applied to
// it (rule, mapped length and converter), its table and default expression.
// While MapConverter is set GetDataType and GetLength return the mapped type
// and length.
class TCRFieldDesc : public TFieldDesc {
public:
  OSTRIX_CLASS(TCRFieldDesc, TFieldDesc, TCRFieldDescClassImpl)

  explicit TCRFieldDesc(TData* owner) : TFieldDesc(owner) {}

  uint16_t GetLength() const override { return static_cast<uint16_t>(GetMapLength()); }
  uint16_t GetDataType() const override { return GetMapDataType(); }
  int32_t GetMapLength() const { return MapConverter ? MapLength : Length; }
  uint16_t GetMapDataType() const { return MapConverter ? MapConverter->DestType : DataType; }
  // The source must be a TCRFieldDesc (internal check). TableInfo,
  // DefaultExpr and the quoted-name cache are not copied.
  void Assign(const TFieldDesc& source) override;
  // No effect on a calculated field. Encrypted: read-only unless the field
  // belongs to tableInfo. Not encrypted: writable again, and no longer
  // required unless it belongs to tableInfo.
  virtual void SetEncrypted(bool encrypted, TCRTableInfo* tableInfo);
  // The actual name, quoted when quoteAll is set or it needs quotes; cached.
  virtual std::string GetActualNameQuoted(const TSQLInfo& sqlInfo, bool quoteAll);

  uint16_t DBType = 0;
  int32_t DBLength = 0;
  int32_t DBScale = 0;
  // Filled by the staged fetch: the key statement filled the field, and the
  // field may be read before the full row is fetched.
  bool FetchedWithKeys = false;
  bool AvailableWithKeys = false;
  TCRMapRule* MapRule = nullptr;
  int32_t MapLength = -1;
  int32_t MapScale = -1;
  bool MapHasValueLen = false;
  TOnDemandConverter* MapConverter = nullptr;
  // The value encryptor's routines of an encrypted field; unset otherwise.
  TEncryptValueFunc Encryptor;
  TDecryptValueFunc Decryptor;
  // Place among the encrypted-value bits of a record; -1 when not encrypted.
  int32_t EncryptionBit = -1;
  TCRTableInfo* TableInfo = nullptr;
  std::string DefaultExpr;

private:
  std::string quotedName_[2];
};

using TFieldDescArray = std::vector<TCRFieldDesc*>;

// The key and data fields a record set hands to the SQL generator.
struct TKeyAndDataFields {
  TFieldDescArray KeyFields;
  TFieldDescArray DataFields;
};

// ---------------------------------------------------------------------------
// Parameters

class TParamDescClass : public TClassOf<TParamDesc> {
public:
  using TClassOf::TClassOf;
  // prConnectionOption26 of the connection as an integer.
  virtual int32_t GetConnectionOption26(TCRConnection* connection) const;
};
// Descriptor type of TParamDesc; a descendant names
// TClassImpl<TMyParamDesc, TParamDescClassImpl>.
using TParamDescClassImpl = TClassImpl<TParamDesc, TParamDescClass>;

// One parameter of a command: name, type, direction, size, and a value that
// is a single Variant, a held object (a blob) or an array of Variants for
// batch execution.
//
// A single value is Value itself. With ArraySize 2 or more Value is a
// Variant of type varVariantArrayRef referring to the parameter's own value
// array. A held object is a Variant of type varObjectRef; array items hold a
// reference on their objects, a single value set by SetObject does not (its
// owner keeps it alive), except ParamObject, which the parameter owns.
class TParamDesc : public TObject {
public:
  OSTRIX_CLASS(TParamDesc, TObject, TParamDescClassImpl)

  TParamDesc() = default;
  ~TParamDesc() override;

  // --- Virtual operations
  // ArraySize 2 or more: a value array of empty Variants.
  virtual void AllocBuffer();
  // FreeItemObjects, then drops the value array.
  virtual void FreeBuffer();
  virtual bool GetNull(int index = 0);
  virtual void SetNull(int index, bool value);
  virtual TSharedObject* GetItemObject(int index);
  // Holds the object in the item (one reference); nullptr makes it Null.
  virtual void SetItemObject(int index, TSharedObject* value);
  virtual Variant GetItemAsVariant(int index);
  virtual void SetItemValue(int index, const Variant& value);
  // Copies the description, not the value.
  virtual void Assign(const TParamDesc& source);
  virtual void Clear();
  virtual int32_t GetMinDefaultSize() { return 0; }
  virtual void SetDataType(uint16_t value);
  virtual void SetSubDataType(uint16_t value) { SubDataType = value; }
  virtual void SetParamType(uint8_t value) { ParamType = value; }
  virtual void SetArraySize(int32_t value);
  virtual void SetSize(int32_t value);
  virtual Variant GetValue() { return Value; }
  // A varVariantArrayRef value adopts a copy of the array it refers to.
  virtual void SetValue(const Variant& value);
  virtual void SetValueArray(std::vector<Variant> values);
  virtual void SetValues(std::vector<Variant> values) { SetValueArray(std::move(values)); }
  // The item's Variant; with ArraySize 1 Value itself. "Array index out of
  // range" for an index below 0 or, above 0, not below ArraySize.
  virtual Variant* GetItemPtr(int index);
  // Blob types: every array item without an object gets a new blob; a single
  // value gets ParamObject (Unicode blobs for dtWideMemo).
  virtual void AllocItemObjects();
  virtual void FreeItemObjects();
  virtual bool IsBlobDataType() const {
    return DataType == dtBlob || DataType == dtMemo || DataType == dtWideMemo || DataType == dtObject;
  }
  virtual TSharedObject* GetObject();
  virtual void SetObject(TSharedObject* value);
  virtual bool GetIsNull() { return IsNull; }
  virtual void SetIsNull(bool value);
  virtual void SetBound(bool value) { IsBound = value; }
  virtual bool GetParamFlag() { return ParamFlag; }
  virtual void SetParamFlag(bool value) { ParamFlag = value; }
  virtual bool OptionQueryA() { return false; }
  virtual bool OptionQueryB() { return false; }

  void SetName(const std::string& value) { Name = value; }
  const std::string& GetName() const { return Name; }
  uint16_t GetDataType() const { return DataType; }
  uint16_t GetSubDataType() const { return SubDataType; }
  int32_t GetArraySize() const { return ArraySize; }
  int32_t GetSize() const { return Size; }
  void SetConvertEOL(bool value) { ConvertEOL = value; }
  // The value encryptor's routine. While it is set, SetValue (for anything
  // but a value array) and SetItemValue store EncryptValue of the value
  // given, and SetObject holds EncryptObject of the object given.
  void SetEncryptor(TEncryptValueFunc value) { Encryptor = std::move(value); }
  // The stored form of a value: hexadecimal envelope text for the text
  // types, envelope bytes for the byte and blob types; Empty and Null as
  // given. Raises "Data type can't be encrypted: %s" for other types.
  Variant EncryptValue(const Variant& value);
  // A new blob (EncryptedObject) holding the encrypted contents of blob;
  // nullptr for none. The blob given is not changed.
  TBlob* EncryptObject(TBlob* blob);

  TCRCommand* Owner = nullptr;
  std::string Name;
  uint16_t DataType = dtUnknown;
  uint16_t SubDataType = 0;
  uint8_t ParamType = 0;
  int32_t Size = 0;
  Variant Value;
  bool IsNull = true;
  bool IsBound = true;
  bool ConvertEOL = false;
  bool ParamFlag = false;
  TBlob* ParamObject = nullptr;
  int32_t ArraySize = 1;
  TEncryptValueFunc Encryptor;
  TBlob* EncryptedObject = nullptr;

protected:
  // The object a Variant holds (varObjectRef), else nullptr.
  static TSharedObject* HeldObject(const Variant& value);
  bool HasValueArray() const { return Value.VType() == varVariantArrayRef; }
  // Drops a single value's object: its reference when the parameter holds
  // one (SetItemObject); the parameter's own blob stays.
  void DropSingleObject();
  std::vector<Variant> values_;
  bool singleHeldRef_ = false;
};

class TParamDescs : public TCRObjectList<TParamDesc> {
public:
  TParamDesc* GetItem(int index) const { return Items(index); }
  // The first parameter whose name equals name ignoring case; -1 / nullptr.
  int IndexOfName(const std::string& name) const;
  TParamDesc* FindParam(const std::string& name) const { return IndexOfName(name) < 0 ? nullptr : Items(IndexOfName(name)); }
};

// One parameter marker of a processed SQL text: its name, its parameter, and
// the 1-based positions of the marker and of the character after it. The SQL
// generator also records the field the marker stands for and the builder it
// wrote the marker into (positions relative to that builder).
class TDAParamInfo {
public:
  void Assign(const TDAParamInfo& source) { *this = source; }

  std::string ParamName;
  TParamDesc* ParamRef = nullptr;
  int32_t StartPosition = 0;
  int32_t EndPosition = 0;
  TFieldDesc* FieldDesc = nullptr;
  bool Old = false;
  uint8_t ParamType = 0;
  AnsiStringBuilder* Builder = nullptr;
};

class TDAParamsInfo : public TCRObjectList<TDAParamInfo> {
public:
  TDAParamInfo* GetItem(int index) const { return Items(index); }
  TDAParamInfo* Add() {
    TCRObjectList::Add(std::make_unique<TDAParamInfo>());
    return Last();
  }
  // Replaces the items by copies of the source's.
  void Assign(const TDAParamsInfo& source);
};

// ---------------------------------------------------------------------------
// Commands

// Cursor states of a command, shared with its record set.
using TCursorState = uint8_t;
constexpr TCursorState csInactive = 0;
constexpr TCursorState csPrepared = 3;
constexpr TCursorState csExecuted = 7;
constexpr TCursorState csFetching = 8;
constexpr TCursorState csFetched = 10;

// What the last execution of a command produced (TCRCommand::ResultKind).
constexpr uint8_t rkNone = 0;
constexpr uint8_t rkNoRows = 1;
constexpr uint8_t rkRows = 2;

// Statement classifications (TCRCommand::SQLType).
constexpr uint8_t stUnknown = 0;
constexpr uint8_t stOther = 1;
constexpr uint8_t stQuery = 2;
constexpr uint8_t stProviderStatement = 3;
constexpr uint8_t stInsert = 4;
constexpr uint8_t stUpdate = 5;
constexpr uint8_t stDelete = 6;
constexpr uint8_t stInsertReturning = 7;
constexpr uint8_t stUpdateReturning = 8;
constexpr uint8_t stSelectNoFrom = 13;
constexpr uint8_t stSelectInto = 14;

// Class reference of the commands (virtual constructor without arguments)
// and their class-level operations, which a provider's descriptor type
// overrides:
//   class TMyCommandClass : public TClassImpl<TMyCommand, TCRCommandClass> { ... };
class TCRCommandClass : public TClassOf<TCRCommand> {
public:
  using TClassOf::TClassOf;
  virtual const TCRTableInfoClass& GetTableInfoClass() const;
  virtual const TSQLInfoClass& GetSQLInfoClass() const;
  // The provider's lexer; the base fails the internal check "Must be overrided".
  virtual TSQLParserClass GetParserClass() const;
  virtual const TParamDescClass& GetParamDescClass() const;
  virtual const TCRMapRulesClass& GetMapRulesClass() const;
  // Data types an array parameter may have: codes below dtVariant.
  virtual bool IsAllowedArrayType(uint16_t dataType) const { return dataType < dtVariant; }
};

// The abstract command: one SQL text, its processed form in which every
// parameter marker is '?', its parameters and marker positions, its
// classification, and batch execution of array parameters. Preparing,
// executing and the cursor state are the provider's.
class TCRCommand : public TObject {
public:
  OSTRIX_CLASS(TCRCommand, TObject, TCRCommandClass)

  TCRCommand() = default;
  ~TCRCommand() override;

  // --- Virtual operations
  virtual TObjectPtr<TSQLInfo> CreateSQLInfo();
  // Called after every parameter marker ParseSQL writes.
  virtual void AfterParamMarker(AnsiStringBuilder& /*builder*/, TSQLParser& /*parser*/, TParamDesc* /*param*/) {}
  // True makes a marker plain text.
  virtual bool IsMarkerPlainText(int /*code*/, int /*previousCode*/) { return false; }
  // The nested command that runs batches: of the connection's command
  // class, bound to the same connection, with prSQLAsIs set.
  virtual void CreateNestedCommand();
  virtual std::string GetFinalSQL(int32_t /*iters*/, int32_t /*offset*/) { return FinalSQL; }
  virtual int32_t MapValue18(int32_t value) { return value; }
  // Whether a batch outside an active transaction runs inside one, and a
  // batch inside one is guarded by a savepoint.
  virtual bool BatchNeedsTransaction() { return false; }
  virtual bool BatchNeedsSavepoint() { return false; }
  virtual void InternalExecuteBatch(int32_t iters, int32_t offset);
  virtual void Prepare() { SetCursorState(csPrepared); }
  virtual void Unprepare();
  virtual bool GetPrepared();
  // Runs the statement; abstract (the base raises EAbstractError).
  virtual void Execute();
  // Runs the statement for iters rows of the array parameters from offset
  // on, inside a transaction or a savepoint when the provider asks for one.
  virtual void ExecuteBatch(int32_t iters, int32_t offset);
  virtual void Close() {}
  virtual void SetConnection(TCRConnection* value);
  virtual void SetTransaction(TCRTransaction* /*value*/) {}
  virtual TCRTransaction* GetTransaction() { return nullptr; }
  virtual TCursorState GetCursorState();
  virtual void SetCursorState(TCursorState value);
  virtual void SetSQL(const std::string& value);
  // The text with every parameter marker replaced: with a parameter list by
  // '?' (filling params and ParamsInfo), without one by renamePrefix + name.
  virtual std::string ParseSQL(const std::string& sql, TParamDescs* params, const std::string& renamePrefix);
  virtual void DetectSQLType() { DetectSQLTypeOf(FinalSQL); }
  // Classifies by the first token; sets and returns SQLType.
  virtual uint8_t DetectSQLTypeOf(const std::string& sql);
  virtual bool IsValidBatchSQL();
  virtual std::string CreateProcCall(const std::string& name, bool needDescribe, bool isQuery);
  virtual bool OptionQueryA() { return false; }
  virtual TParamDesc* AddParam();
  virtual int32_t OptionQueryB() { return 0; }
  virtual void BreakExec();
  virtual bool SetProp(TPropId id, const Variant& value);
  virtual bool GetProp(TPropId id, Variant& value);
  virtual void AfterExecuteHook() {}
  // The text holds more than one statement (each of them runs).
  virtual bool HoldsSeveralStatements() { return false; }
  // After an execution: the rows come from a statement of the text that
  // others followed, which returned none; RowsAffected counts the last.
  virtual bool RowsFromEarlierStatement() { return false; }

  TCRConnection* GetConnection() const { return Connection; }
  // The connection's SQL info, or without a connection the command's own.
  TSQLInfo* GetSQLInfo();
  void AddParamPosition(const std::string& name, int32_t start, int32_t end, TParamDesc* param);

  TObjectPtr<TSQLInfo> SQLInfo;
  TCRCommand* ParentCommand = nullptr;
  TObjectPtr<TCRCommand> NestedCommand;
  // The client object that owns the command; for internal commands the
  // connection's Component.
  TObject* Component = nullptr;
  TCRConnection* Connection = nullptr;
  uint8_t ResultKind = rkNone;
  std::string FinalSQL;
  std::string SQL;
  uint8_t SQLType = stUnknown;
  TParamDescs Params;
  TDAParamsInfo ParamsInfo;
  bool AutoCommit = false;
  std::function<void(bool success)> OnBatchDone;
  bool ParamCheck = true;
  bool SQLAsIs = false;
  bool QuoteNames = false;
  bool TrimFixedChar = false;
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
  int32_t BatchIters = 1;
  int32_t BatchOffset = 0;
  int32_t BatchProcessed = 0;

private:
  void HandleMarker(const std::string& sql, size_t markerStart, TSQLParser& parser, AnsiStringBuilder& builder,
                    TParamDescs* params, const std::string& renamePrefix, char lq, char rq, int markerCode,
                    int previousCode, int markerCount, int& paramsSeen);
};

// ---------------------------------------------------------------------------
// Transactions

// The connections taking part in a transaction; the list does not own them.
class TCRConnections {
public:
  int Count() const { return static_cast<int>(items_.size()); }
  TCRConnection* GetItem(int index) const;
  int IndexOf(const TCRConnection* connection) const;
  void Add(TCRConnection* connection) { items_.push_back(connection); }
  // Removes the connection; false when it was not in the list.
  bool Remove(const TCRConnection* connection);

private:
  std::vector<TCRConnection*> items_;
};

// Class reference of the transactions (virtual constructor without arguments).
class TCRTransactionClass : public TClassOf<TCRTransaction> {
public:
  using TClassOf::TClassOf;
};

// The abstract transaction: its connections, active state, isolation level
// and lock. Starting, committing and rolling back are the provider's; a
// provider ends a transaction on the database only when NativeTransaction is
// set.
class TCRTransaction : public TObject {
public:
  OSTRIX_CLASS(TCRTransaction, TObject, TCRTransactionClass)

  TCRTransaction() = default;

  // Appends the connection when it is not in the list yet (true), else false.
  virtual bool AddConnection(TCRConnection* connection);
  // Removes the connection; false when it was not in the list.
  virtual bool RemoveConnection(TCRConnection* connection);
  // prIsolationLevel (low byte) and prTransactionFlag23; other ids fail as
  // unhandled.
  virtual bool SetProp(TPropId id, const Variant& value);
  virtual bool GetProp(TPropId id, Variant& value);
  virtual bool GetActive();
  // GetActive in the base; a provider may ask its database instead.
  virtual bool GetInTransaction(bool flag);
  // Takes over the state of a transaction another object opened: Active from
  // the source; when that is true this object no longer ends it.
  virtual void AssignConnect(TCRTransaction* source);
  // Fail the internal check "Must be overrided" in the base.
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual TObject* OptionQueryA() { return nullptr; }
  // Raise "Operation is not supported by the database" in the base.
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  virtual void Savepoint(const std::string& name);
  virtual void ReleaseSavepoint(const std::string& name);
  virtual void RollbackToSavepoint(const std::string& name);
  // Forgets the state without touching the database.
  virtual void Reset() { Active = false; }
  virtual bool OptionQueryB() { return false; }

  // Enter and leave the transaction's lock (batch execution holds it).
  void Lock() { lock_.Enter(); }
  void Unlock() { lock_.Leave(); }
  // Raises "Can't perform operation on inactive transaction" unless active.
  void CheckActive();

  bool Active = false;
  TCRConnections Connections;
  uint8_t IsolationLevel = 0;
  bool TransactionFlag23 = false;
  bool NativeTransaction = true;

private:
  TCriticalSection lock_;
};

// ---------------------------------------------------------------------------
// Connections

// Class reference of the connections (virtual constructor without arguments).
class TCRConnectionClass : public TClassOf<TCRConnection> {
public:
  using TClassOf::TClassOf;
};

// The abstract connection. It owns its transaction, its mapping rules, a
// cached internal command for one-off statements, the four transport option
// sets, and runs the fail-over protocol when a provider reports an error.
// Used by one thread at a time, except for the internal-command cache, which
// has its own lock.
class TCRConnection : public TObject {
public:
  OSTRIX_CLASS(TCRConnection, TObject, TCRConnectionClass)

  TCRConnection() = default;
  ~TCRConnection() override;
  // Creates the internal transaction (GetTransactionClass), registers this
  // connection with it, and the mapping rules (CreateMapRules).
  void AfterConstruction() override;
  // Disconnects (the provider's Disconnect), then frees the cached command
  // while the connection is still whole.
  void BeforeDestruction() override;

  // --- Virtual operations
  // A new SQL-info object of the command class's SQL-info class, with its lexer.
  virtual TObjectPtr<TSQLInfo> CreateSQLInfo();
  // A new instance of GetMapRulesClass.
  virtual TObjectPtr<TCRMapRules> CreateMapRules();
  // Raise "MS DTC transactions not supported" in the base.
  virtual void StartDistributedTransaction();
  virtual void EndDistributedTransaction();
  // The class of internal commands: GetCommandClass in the base.
  virtual const TCRCommandClass& GetInternalCommandClass() const;
  virtual bool CanReuseInternalCommand(TCRCommand* command);
  virtual void InitInternalCommand(TCRCommand* command);
  virtual bool OptionQueryA() { return true; }
  // Readies a record set for internal use: prRecordSetFlag15 False,
  // prRecordSetFlag14 True, prFetchAll True.
  virtual void InitInternalRecordSet(TCRRecordSet* recordSet);
  // The provider's classes; abstract (EAbstractError) except the rules.
  virtual const TCRCommandClass& GetCommandClass() const;
  virtual const TCRRecordSetClass& GetRecordSetClass() const;
  virtual const TCRTransactionClass& GetTransactionClass() const;
  virtual const TCRLoaderClass& GetLoaderClass() const;
  virtual const TCRMetaDataClass& GetMetaDataClass() const;
  virtual const TCRMapRulesClass& GetMapRulesClass() const;
  // Raises "Operation is not supported by the database" in the base.
  virtual TObjectPtr<TObject> CreateObject(uint16_t dataType, TCRTransaction* transaction);
  // The fail-over protocol. A provider that meets a database error sets
  // Fail, calls DoError and raises its error only when Fail is still set.
  virtual void DoError(const Exception& e, bool& fail);
  // The base notes the connect time and marks the connection valid; a
  // provider opens its database and then calls it.
  virtual void Connect(const std::string& connectString);
  virtual void Disconnect();
  virtual void Ping();
  // Copies the settings (not AutoCommit, ConvertEOL, IsolationLevel,
  // DefaultSortType, nor any state) of source.
  virtual void Assign(TCRConnection* source);
  virtual void AssignConnect(TCRConnection* source);
  virtual TCRTransaction* GetInternalTransaction() { return InternalTransaction.get(); }
  virtual void SetIsolationLevel(uint8_t value) { IsolationLevel = value; }
  virtual void SetUsername(const std::string& value) { Username = value; }
  virtual void SetPassword(const std::string& value) { Password = value; }
  virtual void SetServer(const std::string& value) { Server = value; }
  // Whether the open connection can still serve; the pool asks it.
  virtual bool CheckIsValid();
  virtual std::string GetServerVersion();
  virtual std::string GetServerVersionFull();
  virtual std::string GetClientVersion();
  virtual int32_t OptionQueryB() { return 0; }
  virtual bool OptionQueryC() { return true; }
  virtual bool OptionQueryD() { return false; }
  // The connection's property ids; unhandled ids fail the internal check.
  virtual bool SetProp(TPropId id, const Variant& value);
  virtual bool GetProp(TPropId id, Variant& value);

  // Hands a pooled connection back to its pool, which takes ownership: it
  // keeps it idle (true) or disconnects and frees it (false). The
  // connection must have a Pool (internal check).
  static bool ReturnToPool(TObjectPtr<TCRConnection> connection);

  // --- The internal command
  // Takes the cached command (when CanReuseInternalCommand accepts it) or a
  // new one bound to this connection.
  TObjectPtr<TCRCommand> GetInternalCommand();
  // Caches the command when the cache is empty, else frees it; the
  // caller's pointer is empty afterwards.
  void ReleaseInternalCommand(TObjectPtr<TCRCommand>& command);
  // Runs one statement through the internal command, giving the command back
  // also when the statement raises.
  void ExecSQL(const std::string& text);

  // The cached SQL-info object, made by CreateSQLInfo on first use.
  TSQLInfo* GetSQLInfo();
  bool GetConnected() const { return Connected; }
  const std::string& GetUsername() const { return Username; }
  const std::string& GetPassword() const { return Password; }
  const std::string& GetServer() const { return Server; }

  // --- Fields
  TErrorProc OnError;
  TNotifyProc OnReconnectError;
  TNotifyProc OnReconnectSuccess;
  // GetTickCount64 at the last Connect; the pool measures lifetimes from it.
  uint64_t ConnectTime = 0;
  TObjectPtr<TSQLInfo> SQLInfo;
  TObjectPtr<TCRMapRules> MapRules;
  TObjectPtr<TCRTransaction> InternalTransaction;
  bool Connected = false;
  bool NativeConnection = true;
  std::string Username;
  std::string Password;
  std::string Server;
  bool AutoCommit = false;
  bool ConvertEOL = false;
  bool IsValid = true;
  // The pool the connection belongs to and the pool's version when it was
  // handed out (see CRConnectionPool).
  TCRConnectionPool* Pool = nullptr;
  int32_t PoolVersion = 0;
  TObject* Component = nullptr;
  bool ConnectionFlag19 = false;
  uint8_t IsolationLevel = 0;
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
  bool ConnectionFlag47 = true;
  TTimeKind TimeKind = tkLocal;
  bool InProcessError = false;
  bool Reconnected = false;
  uint8_t DefaultSortType = 0;
  // Moves whenever a statement that may change the schema (anything that
  // writes and is no INSERT, UPDATE or DELETE) has run on the connection: a
  // statement kept prepared across executions, with its result columns, is
  // prepared again once it moved.
  uint64_t SchemaGeneration = 0;
  TCRIOHandler* IOHandler = nullptr;
  THttpOptions HttpOptions;
  TProxyOptions ProxyOptions;
  TSSHOptions SSHOptions;
  TSSLOptions SSLOptions;

private:
  // Guards internalCommand_.
  TCriticalSection lock_;
  // The one cached internal command, or empty.
  TObjectPtr<TCRCommand> internalCommand_;
};

// ---------------------------------------------------------------------------
// Record sets

// Class reference of the record sets. The framework's record set is
// abstract; a provider's descriptor type is
//   TClassImpl<TMyRecordSet, TCRRecordSetClass>.
class TCRRecordSetClass : public TMemDataClass {
public:
  using TMemDataClass::TMemDataClass;
  // The virtual constructor, typed.
  TObjectPtr<TCRRecordSet> Create() const;
  const TFieldDescClass& GetFieldDescType() const override { return TCRFieldDesc::Class; }

protected:
  TData* NewInstance() const override;
  bool HasFactory() const override { return false; }
};

// The provider-neutral record set: the in-memory dataset bound to a command
// that executes its SQL. It describes the result columns as TCRFieldDesc,
// fetches rows in blocks of FetchRows items on demand, maps columns to other
// data types through mapping rules, resolves key fields and the updating
// table, and handles the record-set property ids.
//
// Blocks: every fetch allocates a block of FetchRows items in one piece; with
// UniDirectional one block is reused and the item numbering goes on across
// blocks.
//
// Two capabilities an owner switches on (nothing in the system does): the
// staged (smart) fetch (SmartFetchState sfDescribing and an SQLGenerator bound to the
// record set: keys first, full rows by key in batches of FetchRows rows;
// CRRecordSetSmart.cpp), and encrypted fields (an Encryptor and the
// field names in prEncryptedFields: values decrypted in place after every
// block fetch). Without them the record set takes the plain path and its
// records carry no areas for them.
//
// Steps of the staged fetch: off, describing the user's statement, fetching
// the keys, fetching the full rows by key.
enum TSmartFetchState : uint8_t { sfOff = 0, sfDescribing = 1, sfKeys = 2, sfRowsByKeys = 3 };

class TCRRecordSet : public TMemData {
public:
  OSTRIX_CLASS(TCRRecordSet, TMemData, TCRRecordSetClass)

  TCRRecordSet() = default;
  ~TCRRecordSet() override;
  // CreateCommand, then the tables list and the mapping rules of the
  // command's classes.
  void AfterConstruction() override;
  // Closes and frees the command while the record set is whole.
  void BeforeDestruction() override;

  // --- Virtual operations introduced here
  // Abstract: the provider creates its command and calls SetCommand.
  virtual void CreateCommand();
  virtual void SetCommand(TObjectPtr<TCRCommand> value);
  virtual bool SkipColumnsInfo() { return true; }
  virtual bool UseAltKeyFieldSet() { return false; }
  virtual bool IncludeIdentityField() { return false; }
  virtual void GetKeyFieldsFromTable(TFieldDescArray& fields, bool alternative);
  virtual void GetDataFieldsForTable(TFieldDescArray& fields, bool allTables);
  // A provider's last chance to find an updating table by name; -1.
  virtual int FindTableIndex(const std::string& /*name*/) { return -1; }
  virtual void DescribeTables() {}
  // The command's last execution returned rows.
  virtual bool IsQuery();
  virtual void AllocFetchBuffer() {}
  virtual void FreeFetchBuffer();
  // Fills up to block->ItemCount records of the block and reports how many;
  // the base reports 0.
  virtual void FetchBlock(TBlockHeader* block, bool fetchBack, int32_t& rowsFetched);
  virtual void AfterFetchBlock(TBlockHeader* /*block*/, bool /*fetchBack*/) {}
  virtual void AfterFetchEnd(bool /*fetchBack*/) {}
  // True ends a failed fetch without rows; false raises the error again.
  virtual bool HandleFetchError(const std::exception& /*error*/) { return false; }
  virtual bool CanFetch(bool /*fetchBack*/) { return true; }
  virtual bool InternalFetch(bool fetchBack);
  // Clears the handles of the complex values in every record of the block.
  virtual void InitFetchedBlock(TBlockHeader* block);
  virtual bool KeepOnlyCurrentBlock() { return false; }
  virtual void AcceptFetchedRows(TBlockHeader* block, int32_t count, bool fetchBack);
  // Raises "Query opening was canceled during data fetching" after CancelFetch.
  virtual void DoBeforeFetch(bool& cancel);
  virtual void DoAfterFetch() { NotifyChildren(); }
  virtual bool NeedInitFields() { return Fields->Count() == 0; }
  virtual bool NeedUnprepareAfterFetch() { return false; }
  virtual bool NeedReopenOnExecute() { return false; }
  virtual void UnprepareCommand();
  // Executes once (Execute) or as a batch (ExecuteBatch).
  virtual void ExecCommand(int32_t iters, int32_t offset);
  virtual void DetectIdentityField();
  virtual void DetectKeyField();
  // Executes and fetches the first block (all blocks with FetchAllRows).
  virtual void OpenCursor(bool reopening);
  virtual void FetchAll();
  virtual void CancelFetch() { CancelRequested = true; }
  virtual void AfterCancel() {}
  virtual bool IsFetchCompleted();
  virtual bool RowsReturned() { return IsQuery(); }
  // True when the types of some result columns came from the values of the
  // last execution (expressions without a declared type): another execution
  // of the same prepared statement must describe its result again.
  virtual bool TypesFollowValues() const { return false; }
  virtual void SetConnection(TCRConnection* value);
  virtual void SetTransaction(TCRTransaction* value);
  virtual void SetSQL(const std::string& value);
  virtual bool SetProp(TPropId id, const Variant& value);
  virtual bool GetProp(TPropId id, Variant& value);
  virtual bool FieldNamesCaseSensitive() { return true; }
  virtual TOnDemandConverter* GetMapConverter(TCRFieldDesc* field, TCRMapRule*& rule);
  virtual TOnDemandConverter* GetMapConverterFor(const std::string& name, uint16_t dataType, uint16_t dbType,
                                                 int32_t dbLength, int32_t dbScale, TCRMapRule*& rule);
  virtual bool IsEncryptableType(uint16_t dataType) {
    return (dataType >= dtString && dataType <= dtExtWideString) || dataType == dtVarBytes ||
           (dataType >= dtExtVarBytes && dataType <= dtWideMemo);
  }
  virtual uint16_t GetEncryptedStorageType(uint16_t dataType) { return dataType; }
  // The staged fetch: match the columns of the key and the batch statements
  // with the record set's own fields, and take the tables and expressions of
  // the select list into the fields.
  virtual void MatchResultFieldsByName(TFieldDescs& resultFields, TFieldDescs& ownFields);
  virtual void MatchResultFieldsByPosition(TFieldDescs& resultFields, TFieldDescs& ownFields);
  virtual void ApplyColumnsInfo(TCRColumnsInfo& columns, bool notSingleTable, int defaultTableIndex);

  // --- Overrides of the dataset
  void SetTrimFixedChar(bool value) override;
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen(bool reopening) override;
  void InternalClose() override;
  // The dataset's layout, then the changed bits (with TrackChangedFields).
  void InitRecordSize() override;
  void Prepare() override;
  void UnPrepare() override;
  // Executes the prepared statement again.
  void Reopen() override;
  bool NeedConvertEOL() override;
  // Also forgets the cached key and data fields and the identity field.
  void ClearFields() override;
  // The dataset's field description, then the mapping pass.
  void InitFields() override;
  // An unmapped read of a mapped field trims and pads by the field's own
  // type and length, a mapped read by the mapped ones.
  void GetField(TFieldDesc* field, uint8_t* recBuf, void* dest, uint16_t& len, bool mapping, bool& isNull) override;
  void CopyFieldToBuffer(TFieldDesc* field, const void* source, uint16_t& len, void* dest, bool mapping) override;
  void* MapFieldData(TFieldDesc* field, void* dataBuf, uint16_t& dataLen, uint16_t& dataType, bool& hasParent,
                     bool& isFixed, bool& nativeBuffer) override;
  void CopyBufferToField(TFieldDesc* field, void* dest, uint8_t* lenPtr, const void* source, int32_t sourceLen,
                         bool mapping, bool raw) override;
  bool GetChanged(TFieldDesc* field, uint8_t* recBuf) override;
  void SetChanged(TFieldDesc* field, uint8_t* recBuf, bool value) override;
  void InitRecord(uint8_t* recBuf) override;
  void GetNextRecord(uint8_t* recBuf) override;
  void GetPriorRecord(uint8_t* recBuf) override;
  void DeleteRecord() override;
  void AddRefRecord(uint8_t* recBuf) override;
  void ReleaseRecord(uint8_t* recBuf, bool keepShared, bool withBlob) override;
  void InitItem(TItemHeader* item) override;
  void DeleteItem(TItemHeader* item) override;
  void PutRecord(uint8_t* recBuf) override;
  void SetNull(TFieldDesc* field, uint8_t* recBuf, bool value) override;
  void FreeData() override;
  bool CheckFetchState() override { return SmartFetchState != sfOff; }
  void EnsureRecordFetched(uint8_t* recBuf, TFieldDesc* field) override;
  void ParentDataChanged() override;
  void FilterUpdated() override;
  void CheckIndexFieldNames() override;
  void InitSortColumn(TSortColumn* column) override;
  bool Fetch(bool fetchBack) override;
  void SortItems() override;

  // --- Command and connection
  void FreeCommand();
  TCRCommand* GetCommand() const { return Command.get(); }
  TCRConnection* GetConnection() const;
  // Closes the command and resets its cursor state and ResultKind.
  void CloseCommand();

  // --- Mapping (CRRecordSetMap.cpp)
  TCRMapRule* GetMapRule(const std::string& fieldName, uint16_t dbType, int32_t dbLength, int32_t dbScale);
  TFetchConverter* GetFetchConverter(const std::string& fieldName, uint16_t dbType, int32_t dbLength,
                                     int32_t dbScale);
  // A date, time or date-time value in its external form: a new buffer (the
  // caller frees it with Marshal::FreeHGlobal), filled when convert is set;
  // any other type returns source itself.
  void* ConvertDateTimeToExternal(void* source, uint16_t dataType, bool flag, bool convert);
  void ConvertExternalToDateTime(const void* source, void* dest, uint16_t dataType, bool flag);

  // --- Keys, updating table and field lists (CRRecordSetKeys.cpp)
  TCRTableInfo* GetUpdatingTableInfo() const;
  void GetKeyFieldDescs(TFieldDescArray& fields, bool forUpdate = false);
  void GetDataFieldDescs(TFieldDescArray& fields, bool allTables = false);
  void GetKeyAndDataFieldDescs(TKeyAndDataFields& fields, bool flag = false);
  void FieldsFromNames(TFieldDescArray& fields, const std::string& names, bool raiseIfMissing);
  void ResolveUpdatingTable();
  void ResetUpdatingTable();
  void ClearKeyFieldCache();

  // --- Fields
  TObjectPtr<TCRCommand> Command;
  bool UniDirectional = false;
  int32_t FetchRows = 0;
  bool FetchAllRows = false;
  bool LockFetchAll = false;
  bool EndOfDataSeen = false;
  bool RecordSetFlag14 = true;
  bool RecordSetFlag15 = true;
  bool RecordSetFlag37 = false;
  bool RecordSetFlag38 = false;
  uint8_t RecordSetOption39 = 0;
  bool ReadOnly = false;
  bool RecordSetFlag81 = false;
  bool RecordSetFlag82 = false;
  std::string KeyFieldList;
  std::string UpdatingTable;
  uint8_t* FetchBuffer = nullptr;
  int32_t FetchBufferSize = 0;
  bool CancelRequested = false;
  int32_t RowsFetched = 0;
  bool TrackChangedFields = false;
  int32_t ChangedBitsOffset = 0;
  bool InFetchBlock = false;
  TConvertInfo ConvertInfo;
  TObjectPtr<TCRMapRules> MapRules;
  std::unique_ptr<TCRTablesInfo> TablesInfo;
  bool UpdatingTableAdded = false;
  int32_t UpdatingTableIndex = 0;
  TCRFieldDesc* IdentityField = nullptr;
  TCRFieldDesc* KeyField = nullptr;
  // Given a table name, its key column names separated by ';'.
  std::function<std::string(const std::string& tableName)> KeyFieldsSource;
  // --- Staged (smart) fetch and encrypted fields (CRRecordSetSmart.cpp)
  // Puts the statement of the current staged-fetch state into the command.
  void PrepareSmartFetchSQL(TItemHeader* firstItem, int count);
  void InitFieldsForState();
  // The tables and select-list columns of the statement into the fields.
  void ProcessColumnsInfo(const std::function<void(const std::vector<std::string>& tables,
                                                   TCRColumnsInfo& columns)>& callback);
  // Takes the key parameters of the last batch statement out of the command.
  void RemoveBatchParams();
  // Completes the rows around item (and item itself) with one batch
  // statement; removed tells whether rows that vanished were taken out.
  void LoadBatchAround(TItemHeader*& item, bool& removed);
  void FetchBatch(TItemHeader* firstItem, int count);
  void MergeBatch(TItemHeader* firstItem, int count);
  bool FieldAvailableWithKeys(TFieldDesc* field);
  uint8_t GetRowFetchState(const uint8_t* recBuf) const;
  void SetRowFetchState(uint8_t* recBuf, uint8_t value);
  int32_t GetRowSlot(const uint8_t* recBuf) const;
  void SetRowSlot(uint8_t* recBuf, int32_t value);
  TItemHeader* GetOwnerItem(const uint8_t* recBuf) const;
  void SetOwnerItem(uint8_t* recBuf, TItemHeader* value);
  int32_t AllocRowSlot();
  void FreeRowSlot(int32_t index);
  // References a row slot counts (0 for a free slot).
  uint32_t RowSlotRefs(int32_t index) const;
  int32_t GetEncryptedBitsSize() const;
  void SetEncryptionBit(TFieldDesc* field, uint8_t* recBuf, bool value);
  bool GetEncryptionBit(TFieldDesc* field, const uint8_t* recBuf) const;
  // Decrypts the values of the encrypted fields of the item's record.
  void DecryptRecord(TItemHeader* item);
  bool IsEncryptedFieldName(const std::string& name);
  std::string GetTypeNameForMessage(TCRFieldDesc* field);

  // Row fetch states of a record while the staged fetch is on.
  static constexpr uint8_t rfKeysOnly = 0;
  static constexpr uint8_t rfComplete = 1;
  static constexpr uint8_t rfDropped = 2;

  // prEncryptedFields, prRecordSetOption86 and prRecordSetFlag87.
  std::string EncryptedFields;
  std::string KeyPassFieldNames;
  bool ReleaseOldBatches = true;
  // The owner sets sfDescribing (on a closed, unprepared record set)
  // together with SQLGenerator.
  TSmartFetchState SmartFetchState = sfOff;
  TSQLGenerator* SQLGenerator = nullptr;
  TCREncryptor* Encryptor = nullptr;
  // Second field list into which the key and batch statements are described.
  std::unique_ptr<TFieldDescs> ResultFields = std::make_unique<TFieldDescs>();
  TNotifyProc BeforeBatchHook;
  TNotifyProc AfterBatchHook;
  TNotifyProc DataChangedHook;
  TNotifyProc ColumnsInfoHook;
  std::function<void(std::string& sql)> KeySQLHook;
  // End of the changed bits: the encrypted-value bits, then (staged fetch
  // only) the row fetch state, the row slot and the owner item.
  int32_t EncryptedBitsOffset = 0;
  int32_t EncryptedBitsBytes = 0;
  int32_t FetchStateOffset = 0;
  int32_t SlotIndexOffset = 0;
  int32_t OwnerItemOffset = 0;
  std::string UserSQL;
  bool DataPassPrepared = false;
  std::unique_ptr<TSmartFetchInfo> SmartFetchInfo;
  bool InBatchFetch = false;
  TBlockHeader* BatchBlock = nullptr;
  // Reference counts of complete rows that record buffers share. A count is
  // 32 bits wide, so no number of buffers can wrap it and free a row that is
  // still referenced.
  struct TRowSlot {
    bool InUse = false;
    uint32_t Refs = 0;
  };
  std::vector<TRowSlot> RowSlots;
  int32_t NextFreeSlot = 0;
  TItemHeader* ReleaseCursor = nullptr;

protected:
  // The open of the staged fetch: describing, keys, then ready for batches.
  void OpenSmartFetch();
  // Gives the command the user's statement back (ParamCheck off meanwhile)
  // and forgets UserSQL.
  void RestoreUserSQL();
  // A block fetch of a batch statement: the rows go to BatchBlock.
  bool FetchIntoBatchBlock();
  // Refuses statements whose batches would lose rows: an outer LIMIT or TOP.
  void CheckSmartFetchStatement();
  // Gives the fields named in EncryptedFields the encryptor's routines and
  // their encrypted-value bits.
  void AttachEncryptors();
  // The mapping pass of InitFields.
  void InitFieldMapping();
  // Refuses key fields whose values a batch statement cannot match.
  void CheckEncryptedKeyFields();
  // Describes the current statement into ResultFields and matches them with
  // the own fields.
  void DescribeResultFields(bool byPosition);
  // Links the first count items of a fetched block into the item list.
  void LinkFetchedRows(TBlockHeader* block, int32_t count, bool fetchBack);
  // Releases the complex values of every record of the block.
  void ReleaseBlockValues(TBlockHeader* block);
  // Takes the free items of the block off the block manager's free list.
  void DetachFreeItems(TBlockHeader* block);
  bool FieldSatisfiesRule(const TCRFieldDesc& field, const TCRMapRule& rule) const;
  // The value as text for a mapping error message.
  std::string ValueTextForMessage(TFieldDesc* field, uint16_t dataType, const void* value, int32_t len,
                                  const TCRMapRule* rule);
  [[noreturn]] void RaiseMappingError(TFieldDesc* field, uint8_t status, const std::string& valueText);

private:
  TFieldDescArray keyFields_[2];
  bool keyFieldsValid_[2] = {false, false};
  TFieldDescArray dataFields_[2];
  bool dataFieldsValid_[2] = {false, false};
};

// ---------------------------------------------------------------------------
// Record filling

// Writes and reads whole records of a dataset field by field through one
// record buffer. To add rows: AllocBuffer once, then per row InitRecord,
// SetFieldValue per field, AppendRecord. To read rows: position the dataset
// and call NextRecord until it returns false, reading with GetFieldValue.
class TDataHelper {
public:
  explicit TDataHelper(TData* data) : Data(data) {}
  ~TDataHelper() { FreeBuffer(); }
  TDataHelper(const TDataHelper&) = delete;
  TDataHelper& operator=(const TDataHelper&) = delete;

  void AllocBuffer();
  void FreeBuffer();
  // An empty record (every field null) with the holders of complex values.
  void InitRecord();
  void AppendRecord();
  // The next record into the buffer; false at the end.
  bool NextRecord();
  // Field n (1-based) of the buffer; Null for a null field.
  void GetFieldValue(int fieldNo, Variant& value);
  void SetFieldValue(int fieldNo, const Variant& value);

  TData* Data;
  uint8_t* RecBuf = nullptr;
};

// ---------------------------------------------------------------------------
// Bulk loader

class TCRLoaderColumn;
class TCRLoaderColumnClass : public TClassOf<TCRLoaderColumn> {
public:
  using TClassOf::TClassOf;
};
using TCRLoaderColumnClassImpl = TClassImpl<TCRLoaderColumn, TCRLoaderColumnClass>;

// One target column of a loader.
class TCRLoaderColumn : public TObject {
public:
  OSTRIX_CLASS(TCRLoaderColumn, TObject, TCRLoaderColumnClassImpl)
  virtual void SetDataType(uint16_t value) { DataType = value; }

  int32_t FieldIndex = -1;
  std::string Name;
  uint16_t DataType = dtUnknown;
  uint16_t SubDataType = 0;
  int32_t Size = 0;
  int32_t DataSize = 0;
  int32_t Precision = 0;
  int32_t Scale = 0;
};

class TCRLoaderColumns : public TCRObjectList<TCRLoaderColumn> {
public:
  TCRLoaderColumn* GetItem(int index) const { return Items(index); }
};

// Class reference of the loaders, with their class-level operations.
class TCRLoaderClass : public TClassOf<TCRLoader> {
public:
  using TClassOf::TClassOf;
  // Fills a column from a field descriptor.
  virtual void FillColumn(TCRLoaderColumn& column, const TFieldDesc& field) const;
  virtual const TCRLoaderColumnClass& GetColumnClass() const { return TCRLoaderColumn::Class; }
};

// The abstract bulk loader: a client names a table and its columns and hands
// values in column by column, row by row. Rows are numbered from 1 and
// columns from 0; a value goes to the row being filled or to the next one.
class TCRLoader : public TObject {
public:
  OSTRIX_CLASS(TCRLoader, TObject, TCRLoaderClass)

  TCRLoader() = default;

  virtual void SetConnection(TCRConnection* value) { Connection = value; }
  virtual void SetTransaction(TCRTransaction* value) { Transaction = value; }
  virtual void InternalPrepare() {}
  virtual void PutColumnValue(int col, int row, const Variant& value);
  virtual bool IsPrepared() { return true; }
  // prQuoteNames and prNullParamsAfterFlush; other ids fail as unhandled.
  virtual bool SetProp(TPropId id, const Variant& value);
  virtual bool GetProp(TPropId id, Variant& value);
  // Raises "TableName must be defined" for an empty table name.
  virtual void Prepare();
  virtual void DoPrepare() { Prepare(); }
  virtual void Reset();
  virtual void DoLoad() {}
  virtual void Finish() {}
  // Checks the column and row numbers, then PutColumnValue.
  virtual void PutColumnData(int col, int row, const Variant& value);

  // A new column of the loader's column class at the end.
  TCRLoaderColumn* AddColumn();
  void FillColumn(TCRLoaderColumn& column, const TFieldDesc& field) const { ClassType().FillColumn(column, field); }

  TCRConnection* Connection = nullptr;
  TCRTransaction* Transaction = nullptr;
  std::string TableName;
  TCRLoaderColumns Columns;
  int32_t LastRow = -1;
  int32_t LoadedRows = 0;
  bool HasObjects = false;
  bool QuoteNames = false;
  bool NullParamsAfterFlush = true;

protected:
  // The checks of PutColumnData; raise without changing anything.
  void CheckPutColumnData(int col, int row);
};

// The loader that writes each row with one prepared INSERT statement:
// INSERT INTO T(A,B) VALUES (?,?). A provider supplies the command.
class TCRSimpleLoader : public TCRLoader {
public:
  OSTRIX_CLASS(TCRSimpleLoader, TCRLoader, TCRLoaderClass)

  TCRSimpleLoader() = default;
  ~TCRSimpleLoader() override;
  // Creates the command (CreateCommand) and sets prSQLAsIs on it.
  void AfterConstruction() override;

  void InternalPrepare() override;
  void PutColumnValue(int col, int row, const Variant& value) override;
  bool IsPrepared() override;
  void Reset() override;
  // Writes the row being filled when it has not been written.
  void DoLoad() override;
  void Finish() override;
  // Checks first; then writes the row being filled when the row number
  // moves on; then stores the value.
  void PutColumnData(int col, int row, const Variant& value) override;
  // Abstract: the provider's command.
  virtual TObjectPtr<TCRCommand> CreateCommand();
  // Executes the INSERT for the row being filled.
  virtual void FlushRow();

  TObjectPtr<TCRCommand> Command;

private:
  // Drops the references the loader holds on objects given as values.
  void ReleaseHeldObjects();
  // Per column: the object the loader holds one reference on while the
  // column's parameter refers to it.
  std::vector<TSharedObject*> heldObjects_;
};

// ---------------------------------------------------------------------------
// SQL generator frame

// The statements a record set needs beyond its own: implemented by
// TDASQLGenerator (DASQLGenerator.h). Every operation is abstract here.
class TSQLGenerator : public TObject {
public:
  OSTRIX_CLASS(TSQLGenerator, TObject, TClassDesc)

  virtual TObjectPtr<TSQLGenerator> Clone();
  virtual std::string GenerateTableSQL(const std::string& tableName, const std::string& orderFields);
  virtual std::string GenerateRecCountSQL(bool useFinalSQL);
  virtual std::string GenerateSelectValues(const std::string& values);
  virtual std::string GenerateEmptyTableSQL(const std::string& tableName);
  virtual std::string GenerateFalseCondition();
  virtual std::string GenerateKeyFieldsSQL(const TFieldDescArray& extraFields);
  virtual std::string GenerateSelectByKeysSQL(TSmartFetchInfo& info, TDAParamsInfo& paramsInfo, TItemHeader* firstItem,
                                              int count);
  virtual std::string GenerateSelectKeysSQL(const std::string& sql, TSmartFetchInfo& info);
};

// The state of a record set's staged fetch: a clone of its generator, the
// parameter items of the user's statement, the key fields, and the
// statement cut where the key condition of a batch goes (Head, Tail).
// Fetched is set while the command holds the key parameters of the last
// batch statement.
class TSmartFetchInfo {
public:
  explicit TSmartFetchInfo(TSQLGenerator& generator) : Generator(generator.Clone()) {}

  TObjectPtr<TSQLGenerator> Generator;
  bool Fetched = false;
  TDAParamsInfo ParamsInfo;
  TFieldDescArray KeyFields;
  std::string Head;
  std::string Tail;
};

// ---------------------------------------------------------------------------
// Metadata

// Class reference of the metadata objects (virtual constructor without
// arguments).
class TCRMetaDataClass : public TClassOf<TCRMetaData> {
public:
  using TClassOf::TClassOf;
};

// Schema questions answered as record sets: a kind ("tables", ...) and
// name=value restrictions give an in-memory dataset with the kind's columns.
// The base serves "MetaDataKinds" and "Restrictions"; the schema kinds are
// the provider's. One object serves many calls; each call closes the
// previous result.
class TCRMetaData : public TObject {
public:
  OSTRIX_CLASS(TCRMetaData, TObject, TCRMetaDataClass)

  TCRMetaData() = default;
  ~TCRMetaData() override;
  // Creates the result dataset and the provider's internal record set.
  void AfterConstruction() override;

  // --- Virtual operations
  // Abstract: the provider's record set.
  virtual TObjectPtr<TCRRecordSet> CreateRecordSet();
  virtual TData* InternalGetMetaData(const std::string& kind, const TStrValueStringList& restrictions);
  virtual void CreateMetaDataKindsFields();
  virtual void GetMetaDataKindsList(std::vector<std::string>& list);
  virtual TData* GetMetaDataKinds();
  virtual void CreateRestrictionsFields();
  virtual void GetRestrictionsList(std::vector<std::string>& list, const std::string& kind);
  virtual TData* GetRestrictions(const TStrValueStringList& restrictions);
  virtual void CreateTablesFields();
  virtual TData* GetTables(const TStrValueStringList& restrictions);
  virtual void CreateColumnsFields();
  virtual TData* GetColumns(const TStrValueStringList& restrictions);
  virtual void CreateProceduresFields();
  virtual TData* GetProcedures(const TStrValueStringList& restrictions);
  virtual void CreateProcedureParametersFields();
  virtual TData* GetProcedureParameters(const TStrValueStringList& restrictions);
  virtual void CreateIndexesFields();
  virtual TData* GetIndexes(const TStrValueStringList& restrictions);
  virtual void CreateIndexColumnsFields();
  virtual TData* GetIndexColumns(const TStrValueStringList& restrictions);
  virtual void CreateConstraintsFields();
  virtual TData* GetConstraints(const TStrValueStringList& restrictions);
  virtual void CreateConstraintColumnsFields();
  virtual TData* GetConstraintColumns(const TStrValueStringList& restrictions);
  virtual TData* GetDatabases(const TStrValueStringList& restrictions);
  virtual void CreateDatabasesFields();
  virtual TData* GetDataTypes(const TStrValueStringList& restrictions);
  virtual TData* GetUsers(const TStrValueStringList& restrictions);
  virtual TData* GetRoles(const TStrValueStringList& restrictions);
  virtual TData* GetUserDefinedTypes(const TStrValueStringList& restrictions);
  virtual TData* GetPackages(const TStrValueStringList& restrictions);
  // The public entry: closes the previous result, binds the internal record
  // set, and returns the dataset of the kind (trimmed, lower-cased).
  virtual TData* GetMetaData(TCRConnection* connection, TCRTransaction* transaction, const std::string& kind,
                             const TStrValueStringList& restrictions);

  // --- For providers
  // Adds a result field; returns its number (1-based).
  int AddField(const std::string& name, uint16_t dataType, int32_t length = -1);
  // Copies fields of the current RecordSet row into the result row.
  void CopyRecord(const std::vector<int>& sourceFieldNos, const std::vector<int>& destFieldNos);
  // One flag per name: all true for an empty value, else the names listed
  // (','-separated, trimmed, ignoring case).
  static void ParseTypes(const std::string& value, const std::vector<std::string>& names, std::vector<bool>& flags);
  // Appends "column = 'value'" (or "column IS NULL") to where, joined with " AND ".
  void AddWhereCondition(std::string& where, const std::string& column, const std::string& value, bool addEmpty);
  // The kinds list and a kind's restriction names (kind trimmed and lower-cased).
  void GetMetaDataKindsNames(std::vector<std::string>& list);
  void GetRestrictionNames(std::vector<std::string>& list, const std::string& kind);

  TObjectPtr<TMemData> Data;
  std::unique_ptr<TDataHelper> DataHelper;
  TObjectPtr<TCRRecordSet> RecordSet;
  std::unique_ptr<TDataHelper> RecordSetHelper;
  std::string Operator = "=";

  // One result column: name, data type, length (0: none).
  struct TColumnDef {
    const char* Name;
    uint16_t DataType;
    int32_t Length;
  };
  using TColumnDefs = std::vector<TColumnDef>;

protected:
  // Clears the result fields, adds the columns, lays out the record.
  void DefineFields(const TColumnDefs& columns);
  void OpenResult();
  [[noreturn]] static void RaiseUnsupportedKind();
};

}  // namespace ostrix
