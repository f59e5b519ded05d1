// The `cursor` type and the native cursor behind it (TPythonCursor): a
// framework record set of the connection's provider that prepares, executes
// and holds the result, the binding of Python parameters, fetching rows into
// tuples, lists or dictionaries, scrolling and the description of the
// result's columns.
//
// Ownership. The Python object owns the native cursor and one reference to
// its connection's Python object, so the connection outlives its cursors'
// Python objects. The connection's cursor list holds native cursors only;
// closing the connection closes them (Close), after which they hold no
// record set.
#pragma once

#include "python/module/PythonObjects.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/CRFieldDesc.h"
#include "framework/CRRecordSet.h"
#include "framework/DASQLGenerator.h"
#include "python/module/PythonValues.h"

namespace ostrix {

class TPythonConnection;

enum TPythonCursorState : uint8_t {
  psNew = 0,
  psPrepared = 1,
  psParamsSet = 2,
  psExecuted = 3,
  psFetching = 4,
  psFetched = 5,
  psClosing = 6,
  psClosed = 7,
};

std::string_view CursorStateName(TPythonCursorState state);

// Kinds of the state check every entry runs first.
enum TCursorCheck : uint8_t { ckSetup, ckExecute, ckFetch, ckClose };

// The container a fetched row is built in (the cursor's `rowtype`); an
// object row is built as a dictionary here.
enum TPythonRowType : uint8_t { rtTuple = 0, rtList = 1, rtDict = 2, rtObject = 3 };

// How many rows one fetch takes: one row (None at the end), up to n rows, or
// every row left (both as a list).
enum TPythonFetchMode : uint8_t { fmOne = 0, fmMany = 1, fmAll = 2 };

// The values of one execution: one entry per statement parameter, each with
// one value per parameter set. Every value is held by a reference of its own
// until the bind information goes, that is after the execution.
struct TBindValue {
  TPyRef Object;  // empty: no value given
  TPythonType Type = ptUnknown;
  bool Named = false;  // given by name (a dictionary's key)
  // What reaches SQLite (TPythonCursor::BindValue): the data type and the
  // value, which binding takes from here.
  uint16_t DataType = 0;
  uint16_t SubType = 0;
  int64_t Size = 0;
  Variant Value;
};

struct TBindParam {
  TPythonType PythonType = ptUnknown;
  uint16_t DataType = 0;
  int64_t Size = 0;
  // The type of a parameter sized by the type object NUMBER or ROWID when
  // its values are no numbers (None included); numbers keep their own type.
  TPythonType NumberType = ptUnknown;
  std::vector<TBindValue> Values;
};

// Where executemany takes its parameter sets from, a group at a time: a
// list or tuple by position, an iterator as it yields them.
struct TBindSource {
  TPyRef Object;
  bool Iterator = false;
  bool Done = false;
  // The sets taken so far (the position of the next in a list or tuple).
  int64_t Taken = 0;
};

// The failure of a parameter set of an executemany group to bind, kept until
// the sets before it have run: one of them may fail first, as it would in
// one execute after another.
struct TSetFailure {
  int32_t Row = -1;  // the set in its group; -1: none
  std::exception_ptr Error;
  // The Python exception the failure left pending, taken aside meanwhile.
  TPyRef Type, Value, Traceback;

  // Keeps the exception being handled as the failure of set row, unless a
  // set before it failed already.
  void Take(int32_t row);
  // Throws the failure kept, with its Python exception pending again.
  [[noreturn]] void Raise();
  // The sets of a group of count that run: those before the failure.
  int32_t SetsToRun(int32_t count) const { return Row >= 0 ? std::min(Row, count) : count; }
};

struct TBindInfo {
  int32_t Count = 1;
  // executemany: the number (from 1) of the group's first set, by which
  // refusals name a set; 0 for execute.
  int64_t FirstSet = 0;
  std::vector<TBindParam> Params;
  // Set for executemany: the sets not bound yet.
  std::unique_ptr<TBindSource> Source;
  TSetFailure Failure;
};

// executemany binds and runs at most this many parameter sets at a time.
constexpr int32_t BindGroupSets = 4096;

class TPythonCursor;

// What the cursor's SQL generator asks of the cursor: the statement text of
// its record set's command.
class TPythonSQLGeneratorService : public TSQLGeneratorService {
public:
  OSTRIX_CLASS(TPythonSQLGeneratorService, TSQLGeneratorService,
               TClassImpl<TPythonSQLGeneratorService, TSQLGeneratorServiceClassImpl>)

  // The text as it was given, with its parameter markers.
  std::string GetFinalSQL() override;
  // The command's processed text.
  std::string GetSourceSQL() override;
  std::string GetCountSQL() override { return std::string(); }

  TPythonCursor* Cursor = nullptr;
};

class TPythonCursor : public TPythonDbObject {
public:
  static constexpr TClassImpl<TPythonCursor, TPythonObjectClass> Class{"TPythonCursor", &TPythonDbObject::Class};
  const TPythonObjectClass& ClassType() const override { return Class; }

  TPythonCursor();
  ~TPythonCursor() override;

  void AddTypeCast(uint16_t dbType, uint16_t dataType, int32_t length) override;
  void AddTypeCast(std::string_view columnName, uint16_t dataType, int32_t length) override;
  void ClearTypeCast() override;

  // Creates the record sets of the connection's provider and registers the
  // cursor with the connection.
  void Init(TPythonConnection* connection, std::string name);
  virtual void CreateRecordSet();
  virtual void SetRecordSetOptions();
  virtual void CreateCountRecordSet();
  virtual void SetCountRecordSetOptions();
  virtual const TDASQLGeneratorClass& GetSQLGeneratorClass() const { return TDASQLGenerator::Class; }
  virtual bool SupportsObjectRowType() const { return false; }
  // false for a name no row type has.
  virtual bool SetRowTypeByName(const std::string& name);
  // The value of `lastrowid` as a new reference; None here.
  virtual PyObject* GetLastRowId();
  // Closes the cursor: takes it off its connection's list and frees the
  // record sets and the Python containers. A second call does nothing.
  virtual void Close();

  // True when the entry may go on; else the exception is pending.
  bool CheckState(TCursorCheck kind);
  bool ReturnsRows();
  // Prepares the statement unless the same text without rows is prepared
  // already.
  void Prepare(const std::string& text);
  // Whether the prepared statement opens the connection's transaction when
  // autocommit is off, as in Python's sqlite3: one that changes rows (its
  // text starts with INSERT, UPDATE, DELETE or REPLACE, or with WITH and it
  // writes); also a text of several statements that does not start with a
  // transaction statement, since a later one may write.
  bool OpensTransaction();
  // Whether the prepared statement writes, or a statement of its text
  // begins or ends a transaction or a savepoint.
  bool WritesOrEndsTransaction();
  // The bind information of the parameters (nullptr: none given).
  void BindParams(TBindInfo& info, PyObject* params, bool many);
  void Execute(TBindInfo& info);
  // With fetch-all off (a tier's record set options) the rows of a query
  // are counted by a count statement of the SQL generator.
  int32_t GetRowCount();
  // n counts only for fmMany. false when building a value raised a Python
  // exception (pending).
  bool Fetch(TPythonFetchMode mode, int32_t n);
  bool Scroll(int32_t value, bool absolute);
  void BuildDescription();

  TPythonConnection* Connection = nullptr;
  TPyRef Description;
  TPyRef InputSizes;
  TPyRef Rows;
  std::string Name;
  TPythonCursorState State = psNew;
  std::string SQL;
  TPythonValueBuffer ValueBuffer;
  // Destination of a parameter value's conversion: never a source's buffer.
  TPythonValueBuffer ConvertBuffer;
  int32_t FieldCount = 0;
  int32_t RowCount = -1;
  bool RowCountKnown = false;
  int32_t RowNumber = 0;
  // The row id of the last row this cursor's last statement inserted; none
  // when it inserted nothing.
  std::optional<int64_t> LastInsertId;
  TObjectPtr<TCRRecordSet> CountRecordSet;
  TObjectPtr<TDASQLGenerator> SQLGenerator;
  TObjectPtr<TCRRecordSet> RecordSet;
  TPythonRowType RowType = rtTuple;

private:
  void SetParamValues(TBindInfo& info, const TPythonSequence& set, int32_t row);
  // Binds the next group of sets of `info.Source` into the value entries
  // and returns how many (0 when none is left).
  int32_t NextSets(TBindInfo& info);
  // Row -1 binds the sets of the group (those before a failure), each row
  // R alone; the number of sets bound. Takes the values BindValue made.
  int32_t BindValues(TBindInfo& info, int32_t row);
  // Decides what reaches SQLite for one value of the parameter of that
  // index, as a statement given that value alone (never another set's)
  // binds it, and makes it (Value.DataType, SubType, Value): a value of the
  // type setinputsizes gave (or of its own type, none given) as itself;
  // as a column's whole value a text or bytes, and a value with no bytes of
  // its own given as bytes, as itself, for the column to take or refuse as
  // without setinputsizes; elsewhere a value of another type converted to
  // the type given. A value no parameter takes, a NaN, or one the type
  // given does not take or cannot hold is refused naming the parameter and
  // the value's Python type. None is a null of the type given.
  void BindValue(const TBindParam& entry, TBindValue& value, int index);
  // The parameter of that index as messages name it: its number, or its
  // name in backquotes for a value given by name; in executemany followed
  // by its set ("2 of set 3").
  std::string ParamName(int index, bool named) const;
  // A name a dictionary gave, as ParamName names a parameter.
  std::string QuotedParamName(const std::string& name) const;
  // name, followed in executemany by the set being bound.
  std::string SetOfParam(std::string name) const;
  // The refusal of a set of `values` values for a statement with another
  // number of parameters.
  Exception WrongValueCount(const TPythonSequence& set, int64_t values) const;
  // Whether a marker of the parameter of that index is a column's whole
  // value.
  bool IsColumnValueParam(int index) const;
  // The value in the form of its own data type, ownType (BindValue).
  Variant OwnValue(const TBindValue& value, uint16_t ownType, int index);
  // The value converted to destType (BindValue): a refusal names the
  // parameter and, as typedAs, the type the parameter was given.
  Variant ConvertedValue(const TBindValue& value, uint16_t destType, int index, std::string_view typedAs);
  PyObject* FieldValue(TCRFieldDesc* field);
  // The value of a field that a type-cast rule maps, converted whole.
  PyObject* MappedFieldValue(TCRFieldDesc* field);
  // Refuses a type-cast rule that matches a result column it cannot convert.
  void CheckTypeCasts();
  void FreeRecBuf();
  int32_t CountRows();
  // The prepared statement only reads (a text of several statements never
  // counts as one that only reads).
  bool StatementReadsOnly();
  // The statement prepared for Text can run again as it is: same text, still
  // prepared, no change of the schema or of the type casts since, and no
  // rows changed by a statement that returns rows.
  bool PreparedStatementReusable(const std::string& text);
  // Moves whenever the schema or a type cast of the cursor or its
  // connection changes.
  uint64_t StatementGeneration() const;
  uint8_t* recBuf_ = nullptr;
  // The first word of every statement of SQL (SQLStatementFirstWords).
  std::vector<std::string> firstWords_;
  // Per parameter of the prepared statement: a marker of it is a column's
  // whole value (as the command's parse marked it); a text or bytes value
  // of such a parameter is bound as it is, whatever type the parameter has.
  std::vector<bool> columnValueParams_;
  // BindValues' data type of each value of a parameter (kept for its room).
  std::vector<uint16_t> bindRowTypes_;
  // The number (from 1) of the executemany set being bound, 0 outside
  // one: a parameter's refusal names it (ParamName).
  int64_t bindingSet_ = 0;
  uint64_t preparedGeneration_ = 0;
  uint64_t typeCastChanges_ = 0;
  std::vector<TCRFieldDesc*> visible_;
};

class TPythonCursorTypeClass : public TPythonObjectTypeClass {
public:
  using TPythonObjectTypeClass::TPythonObjectTypeClass;
  const TPythonObjectClass& GetObjectClass() const override { return TPythonCursor::Class; }
};

class TPythonCursorType : public TPythonObjectType {
public:
  static constexpr TClassImpl<TPythonCursorType, TPythonCursorTypeClass> Class{"TPythonCursorType",
                                                                             &TPythonObjectType::Class};
  const TPythonObjectTypeClass& ClassType() const override { return Class; }

  using TPythonObjectType::TPythonObjectType;
  bool Initialize(TPythonObjectType* argument = nullptr) override;
  TObjectPtr<TPythonObject> NewObject(PyTypeObject* type, PyObject* args, PyObject* kwds) override;

protected:
  // The methods a tier adds to the cursor type.
  virtual void AddTierMethods() {}
};

// The Access tier's cursor: `lastrowid` is the row id of the last inserted
// row, and procedure calls are offered (the SQL engine refuses them).
class TPythonAccessCursor : public TPythonCursor {
public:
  static constexpr TClassImpl<TPythonAccessCursor, TPythonObjectClass> Class{"TPythonAccessCursor",
                                                                           &TPythonCursor::Class};
  const TPythonObjectClass& ClassType() const override { return Class; }
  PyObject* GetLastRowId() override;
};

class TPythonAccessCursorTypeClass : public TPythonCursorTypeClass {
public:
  using TPythonCursorTypeClass::TPythonCursorTypeClass;
  const TPythonObjectClass& GetObjectClass() const override { return TPythonAccessCursor::Class; }
};

class TPythonAccessCursorType : public TPythonCursorType {
public:
  static constexpr TClassImpl<TPythonAccessCursorType, TPythonAccessCursorTypeClass> Class{
      "TPythonAccessCursorType", &TPythonCursorType::Class};
  const TPythonObjectTypeClass& ClassType() const override { return Class; }
  using TPythonCursorType::TPythonCursorType;

protected:
  void AddTierMethods() override;
};

// The Python object of a cursor.
struct TPyCursorObject {
  PyObject_HEAD
  PyObject* Description;
  TPythonCursor* Native;
  PyObject* Connection;
  int ArraySize;
  int Closed;
};

}  // namespace ostrix
