#include "python/module/PythonCursor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/CRTimeStamp.h"
#include "base/CLRClasses.h"
#include "base/MemUtils.h"
#include "framework/CRCommand.h"
#include "platform/CodePages.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/LargeBuffers.h"
#include "platform/NumText.h"
#include "platform/Unicode.h"
#include "python/PythonConsts.h"
#include "python/module/PythonBinary.h"
#include "python/module/PythonConnection.h"
#include "python/module/PythonDbTypes.h"
#include "python/module/PythonDescription.h"
#include "python/module/PythonErrors.h"
#include "python/module/PythonModule.h"
#include "python/module/PythonTypeCast.h"
#include "provider/JetVirtualCommand.h"
#include "sqlengine/SQLiteCommand.h"
#include "sqlengine/SQLiteRecordSet.h"
#include "sqlengine/SQLiteText.h"

namespace ostrix {

namespace {

constexpr std::string_view kCursorErrorClass = "OperationalError";
// The SQL engine's result for a broken constraint; its extended results
// keep it in the low byte.
constexpr int32_t kConstraintResult = 19;
// Its result for a value of the wrong kind: a value a column refuses (a
// number beyond its range, a text that is no number or no date, one longer
// than the column).
constexpr int32_t kMismatchResult = 20;

TPyCursorObject* AsCursor(PyObject* self) { return reinterpret_cast<TPyCursorObject*>(self); }

TPythonErrorHandler& ReporterOf(TPythonCursor* native) {
  return native && native->ErrorHandler ? *native->ErrorHandler : ModuleErrorHandler();
}

// Runs body() as PyGuard does; a broken constraint of the database is
// reported as IntegrityError, a value of the wrong kind as DataError, every
// other failure as className.
template <class R, class Body>
R CursorGuard(TPythonErrorHandler& handler, std::string_view className, R failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const ECRError& e) {
    const int32_t result = e.ErrorCode & 0xff;
    try {
      throw;
    } catch (...) {
      pyguard::ReportCurrentException(handler, result == kConstraintResult ? std::string_view("IntegrityError")
                                               : result == kMismatchResult ? std::string_view("DataError")
                                                                           : className);
    }
  } catch (...) {
    pyguard::ReportCurrentException(handler, className);
  }
  return failure;
}

// The statement text: leading and trailing blanks and control characters
// removed.
std::string TrimStatement(std::string text) {
  auto blank = [](unsigned char c) { return c <= ' '; };
  size_t begin = 0;
  while (begin < text.size() && blank(static_cast<unsigned char>(text[begin]))) ++begin;
  size_t end = text.size();
  while (end > begin && blank(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string UnicodeText(PyObject* obj) {
  Py_ssize_t size;
  std::string scratch;
  const char* data = StrUtf8(obj, size, scratch);
  if (!data) throw EPythonError();
  if (data == scratch.data()) return scratch;
  return CopyLargeText(std::string_view(data, static_cast<size_t>(size)));
}

// The text of a statement (or procedure name) given as a str: false with
// ProgrammingError pending when it cannot be encoded or holds a zero
// character (SQLite would end the statement there).
bool StatementText(TPythonErrorHandler& reporter, PyObject* obj, std::string& text) {
  Py_ssize_t size;
  std::string scratch;
  const char* data = StrUtf8(obj, size, scratch);
  if (!data) {
    reporter.RaisePendingAs("ProgrammingError");
    return false;
  }
  if (std::memchr(data, 0, static_cast<size_t>(size)) != nullptr) {
    reporter.RaiseError("ProgrammingError", "the query contains a null character");
    return false;
  }
  text = TrimStatement(std::string(data, static_cast<size_t>(size)));
  return true;
}

bool IsDateTimeType(uint16_t dataType) { return dataType == dtDate || dataType == dtTime || dataType == dtDateTime; }

// The byte count a conversion into an array of bytes wrote: a fixed-size
// source written as raw bytes leaves the destination length at the room
// given, and writes the source's width.
int32_t ConvertedBytes(const TConvertInfo& info) { return std::max(std::min(info.DestLen, info.SourceLen), 0); }

bool IsVariableDest(uint16_t dataType) {
  return dataType == dtString || dataType == dtWideString || dataType == dtBytes || dataType == dtVarBytes;
}

// The characters of UTF-8 text: every byte that does not continue one.
int64_t Utf8CharCount(const char* text, int32_t length) {
  int64_t count = 0;
  for (int32_t i = 0; i < length; ++i) count += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  return count;
}

bool IsNumberKind(TPythonType type) {
  return type == ptLong || type == ptFloat || type == ptBool || type == ptNaN || type == ptInfinity ||
         type == ptNegInfinity;
}

// Numbers, truth values, dates and times: values with no bytes of their
// own. Converted into bytes they would give their memory image, which no one
// can read back as the value.
bool HasNoBytes(TPythonType type) {
  return type == ptLong || type == ptFloat || type == ptBool || type == ptDate || type == ptTime || type == ptDateTime;
}

bool IsBytesDataType(uint16_t dataType) {
  return dataType == dtBytes || dataType == dtVarBytes || dataType == dtExtVarBytes || dataType == dtBlob;
}

// A type object of the module as an input size: the parameter type of its
// group. false for any other object.
bool SetInputSizeGroup(TBindParam& entry, PyObject* item) {
  if (GetObjectPythonType(item) != ptDbType) return false;
  const char* name = reinterpret_cast<TPyDbTypeObject*>(item)->Name;
  const std::string_view group = name ? name : "";
  if (group == "STRING") entry.PythonType = ptUnicode;
  else if (group == "BINARY") entry.PythonType = ptBytes;
  else if (group == "DATETIME") entry.PythonType = ptDateTime;
  else if (group == "NUMBER") entry.NumberType = ptFloat;
  else if (group == "ROWID") entry.NumberType = ptLong;
  else return false;
  return true;
}

// The first words of statements that begin or end a transaction or a
// savepoint, and of statements that change rows.
bool IsTransactionStatement(const std::string& word) {
  return word == "BEGIN" || word == "COMMIT" || word == "END" || word == "ROLLBACK" || word == "SAVEPOINT" ||
         word == "RELEASE";
}

bool IsRowChangeStatement(const std::string& word) {
  return word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE";
}

// SQLite binds a NaN as NULL: it would be stored as no value at all, or
// compare as none.
EPythonClassError NaNParameterError(const std::string& parameter) {
  return EPythonClassError(
      "DataError",
      Format("parameter %s is NaN (not a number), which SQL cannot hold; give None for no value", {parameter}));
}

// The kinds of Python value a parameter takes (OwnValue has a form for
// each); any other is refused with the parameter and its Python type.
bool IsParameterKind(TPythonType type) {
  switch (type) {
    case ptNone: case ptBool: case ptLong: case ptFloat: case ptUnicode: case ptBytes: case ptBinary: case ptDate:
    case ptTime: case ptDateTime:
      return true;
    default:
      return false;
  }
}

Exception UnknownParameterError(const std::string& parameter, TPythonType type, PyObject* value) {
  return Exception(Format("cannot create value from the %s object: parameter %s is %s",
                          {PythonTypeName(type), parameter, PythonValueTypeWords(value)}));
}

// A value of a type that a parameter typed by setinputsizes does not take
// (no conversion leads from it), or one it cannot hold (the conversion
// fails: 2.5 as an int, a text that is no number).
Exception NotTakenError(const std::string& parameter, PyObject* value, std::string_view typedAs) {
  return Exception(Format("invalid parameter value: parameter %s is %s, which a parameter typed as %s does not take",
                          {parameter, PythonValueTypeWords(value), typedAs}));
}

Exception NotHeldError(const std::string& parameter, PyObject* value, std::string_view typedAs) {
  return Exception(Format("invalid parameter value: parameter %s is %s whose value a parameter typed as %s cannot hold",
                          {parameter, PythonValueTypeWords(value), typedAs}));
}

// A set whose number of values is not the statement's number of
// parameters: `given` says how many the set gives ("1 given", "set 2 gives
// 1"), `missing` the first name a dictionary has no value for.
Exception ValueCountError(int parameters, const std::string& given, const std::string& missing) {
  std::string message = Format("incorrect number of parameter values: the statement has %d parameter%s, %s",
                               {parameters, parameters == 1 ? "" : "s", given});
  if (!missing.empty()) message += Format(" (none for `%s`)", {missing});
  return Exception(std::move(message));
}

// Bytes a parameter typed as a text takes become the text they hold in
// UTF-8. Bytes that are no UTF-8 are refused as bytes.decode() refuses
// them, naming the parameter, and never become U+FFFD.
void CheckUtf8Bytes(std::string_view bytes, const std::string& parameter, PyObject* value, std::string_view typedAs) {
  if (IsAsciiText(bytes)) return;
  if (TPyRef::Steal(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict"))) return;
  if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw EPythonError();
  PyObject *type = nullptr, *error = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &error, &traceback);
  PyErr_NormalizeException(&type, &error, &traceback);
  const TPyRef held[] = {TPyRef::Steal(type), TPyRef::Steal(error), TPyRef::Steal(traceback)};
  const TPyRef reason = TPyRef::Steal(error ? PyObject_Str(error) : nullptr);
  const char* text = reason ? PyUnicode_AsUTF8(reason.get()) : nullptr;
  if (!text) PyErr_Clear();
  throw EPythonClassError("DataError",
                          NotHeldError(parameter, value, typedAs).Message + ": " + (text ? text : "no UTF-8"));
}

// The Python type a parameter typed as the group of `type` is named by.
std::string_view TypedAsName(TPythonType type) {
  switch (type) {
    case ptLong: return "int";
    case ptFloat: return "float";
    case ptUnicode: return "str";
    case ptBytes: return "bytes";
    case ptBinary: return "ostrix.binary";
    case ptDate: return "datetime.date";
    case ptTime: return "datetime.time";
    case ptDateTime: return "datetime.datetime";
    case ptBool: return "bool";
    default: return PythonTypeName(type);
  }
}

// The value of an int parameter; one outside the signed 64-bit range is
// refused naming the parameter (name() gives its name).
template <class Name>
int64_t IntValue(PyObject* value, Name&& name) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (v == -1 && PyErr_Occurred()) throw EPythonError();
  if (overflow)
    throw Exception(Format("cannot create value from the int object: parameter %s is %s outside the signed 64-bit "
                           "range",
                           {name(), PythonValueTypeWords(value)}));
  return static_cast<int64_t>(v);
}

// Whether a str or bytes value given for a whole number or a truth value is
// written as a decimal number, or as True or False. The converters read an
// integer as the run-time does, taking "$10" or "0x10" as hexadecimal 16;
// no one passing a text as a parameter means that.
bool IsDecimalOrTruthText(const TBindValue& value, uint16_t destType) {
  const bool counted = (destType >= dtTinyInt && destType <= dtUInt64) || destType == dtBoolean;
  if (!counted || (value.Type != ptUnicode && value.Type != ptBytes)) return true;
  std::string_view text;
  std::string scratch;
  if (value.Type == ptUnicode) {
    Py_ssize_t length = 0;
    const char* utf8 = StrUtf8(value.Object.get(), length, scratch);
    if (!utf8) throw EPythonError();
    text = std::string_view(utf8, static_cast<size_t>(length));
  } else {
    PyObject* bytes = value.Object.get();
    text = std::string_view(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
  }
  bool truth;
  return TryStrToBool(text, truth);
}

// Per parameter of the command: whether a marker of it is a column's whole
// value (as the command's parse marked its markers).
std::vector<bool> ColumnValueParams(const TCRCommand& command) {
  std::vector<bool> result;
  for (int i = 0; i < command.ParamsInfo.Count(); ++i) {
    const TDAParamInfo* marker = command.ParamsInfo.GetItem(i);
    if (!marker->ColumnValue) continue;
    const int index = marker->ParamRef ? command.Params.IndexOf(marker->ParamRef) : -1;
    if (index < 0) continue;
    result.resize(static_cast<size_t>(command.Params.Count()), false);
    result[static_cast<size_t>(index)] = true;
  }
  return result;
}

}  // namespace

std::string_view CursorStateName(TPythonCursorState state) {
  static constexpr std::string_view kNames[] = {"NEW",     "PREPARED", "PARAMETERS SET", "EXECUTED",
                                                "FETCHING", "FETCHED", "CLOSING",        "CLOSED"};
  return state <= psClosed ? kNames[state] : std::string_view("UNKNOWN");
}

// ---------------------------------------------------------------------------
// TPythonCursor

TPythonCursor::TPythonCursor() { ValueBuffer.resize(1024); }

TPythonCursor::~TPythonCursor() {
  if (RecordSet) {
    try {
      Close();
    } catch (...) {
      // A destructor cannot fail; close() reports what closing raises.
    }
  }
}

void TPythonCursor::AddTypeCast(uint16_t dbType, uint16_t dataType, int32_t length) {
  ++typeCastChanges_;
  if (!RecordSet || !RecordSet->MapRules) throw Exception("the cursor has no type-cast rules");
  RecordSet->MapRules->AddRule("", dbType, -1, -1, -1, -1, dataType, length, -1, true, "");
}

void TPythonCursor::AddTypeCast(std::string_view columnName, uint16_t dataType, int32_t length) {
  ++typeCastChanges_;
  if (!RecordSet || !RecordSet->MapRules) throw Exception("the cursor has no type-cast rules");
  RecordSet->MapRules->AddRule(columnName, 0, -1, -1, -1, -1, dataType, length, -1, true, "");
}

void TPythonCursor::ClearTypeCast() {
  ++typeCastChanges_;
  if (RecordSet && RecordSet->MapRules) RecordSet->MapRules->Clear();
}

std::string TPythonSQLGeneratorService::GetFinalSQL() {
  TCRCommand* command = Cursor && Cursor->RecordSet ? Cursor->RecordSet->GetCommand() : nullptr;
  return command ? command->SQL : std::string();
}

std::string TPythonSQLGeneratorService::GetSourceSQL() {
  TCRCommand* command = Cursor && Cursor->RecordSet ? Cursor->RecordSet->GetCommand() : nullptr;
  return command ? command->FinalSQL : std::string();
}

void TPythonCursor::Init(TPythonConnection* connection, std::string name) {
  Name = std::move(name);
  Connection = connection;
  CreateRecordSet();
  CreateCountRecordSet();
  SQLGenerator = GetSQLGeneratorClass().Create(TPythonSQLGeneratorService::Class);
  SQLGenerator->SetRecordSet(RecordSet.get());
  static_cast<TPythonSQLGeneratorService*>(SQLGenerator->Service.get())->Cursor = this;
  RowCount = -1;
  RowCountKnown = false;
  RowNumber = 0;
  Connection->RegisterCursor(this, coAdd);
  State = psNew;
}

void TPythonCursor::CreateRecordSet() {
  RecordSet = Connection->Connection->GetRecordSetClass().Create();
  RecordSet->SetConnection(Connection->Connection.get());
  SetRecordSetOptions();
}

void TPythonCursor::SetRecordSetOptions() {
  RecordSet->SetTrimFixedChar(true);
  RecordSet->SetProp(prRecordSetFlag15, Variant(false));
  RecordSet->SetProp(prRecordSetFlag14, Variant(true));
  RecordSet->SetProp(prFetchAll, Variant(true));
  // As Python's sqlite3: an expression's values keep their own types.
  if (auto* lite = dynamic_cast<TSQLiteRecordSet*>(RecordSet.get())) lite->ValueClasses = true;
}

void TPythonCursor::CreateCountRecordSet() {
  CountRecordSet = Connection->Connection->GetRecordSetClass().Create();
  CountRecordSet->SetConnection(Connection->Connection.get());
  SetCountRecordSetOptions();
}

void TPythonCursor::SetCountRecordSetOptions() {
  CountRecordSet->SetProp(prFetchAll, Variant(false));
  CountRecordSet->SetProp(prRecordSetFlag37, Variant(false));
}

bool TPythonCursor::SetRowTypeByName(const std::string& name) {
  if (name == "tuple") RowType = rtTuple;
  else if (name == "list") RowType = rtList;
  else if (name == "dict") RowType = rtDict;
  else if (name == "object" && SupportsObjectRowType()) RowType = rtObject;
  else return false;
  return true;
}

PyObject* TPythonCursor::GetLastRowId() { return Py_NewRef(Py_None); }

void TPythonCursor::FreeRecBuf() {
  if (recBuf_) TData::FreeRecBuf(std::exchange(recBuf_, nullptr));
  visible_.clear();
}

void TPythonCursor::Close() {
  if (State >= psClosing) return;
  State = psClosing;
  if (Connection) Connection->RegisterCursor(this, coRemove);
  Connection = nullptr;
  FreeRecBuf();
  std::exception_ptr failure;
  if (RecordSet) {
    try {
      RecordSet->Close();
      RecordSet->UnPrepare();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  SQLGenerator.reset();
  RecordSet.reset();
  CountRecordSet.reset();
  Description.reset();
  InputSizes.reset();
  Rows.reset();
  State = psClosed;
  if (failure) std::rethrow_exception(failure);
}

bool TPythonCursor::CheckState(TCursorCheck kind) {
  TPythonErrorHandler& reporter = ReporterOf(this);
  if (State == psClosed) {
    reporter.RaiseError("InterfaceError", "the cursor already closed");
    return false;
  }
  // A cursor whose initialiser never ran (a subclass that does not call it,
  // or an object made by __new__ alone) has no record set and no
  // connection: only closing it is harmless.
  if (kind != ckClose && (!RecordSet || !Connection)) {
    reporter.RaiseError("InterfaceError", "the cursor is not initialized");
    return false;
  }
  if (Connection && !TPythonConnection::CheckConnection(Connection, kind == ckClose ? cuCloseCursor : cuCursor, this))
    return false;
  if (kind == ckExecute && !Name.empty() && State >= psExecuted) {
    reporter.RaiseError("ProgrammingError", "named cursor can not be executed more than once");
    return false;
  }
  if (kind == ckFetch) {
    if (State < psExecuted) {
      reporter.RaiseError("ProgrammingError", "cannot fetch from a cursor which is not executed yet");
      return false;
    }
    if (!ReturnsRows()) {
      reporter.RaiseError("ProgrammingError", "the cursor does not return rows");
      return false;
    }
  }
  return true;
}

bool TPythonCursor::ReturnsRows() {
  if (!RecordSet || SQL.empty()) return false;
  TCRCommand* command = RecordSet->GetCommand();
  const uint8_t kind = command ? command->SQLType : stUnknown;
  if (kind == stQuery || kind == stProviderStatement || kind == stSelectNoFrom) return true;
  return RecordSet->RowsReturned();
}

uint64_t TPythonCursor::StatementGeneration() const {
  TCRCommand* command = RecordSet ? RecordSet->GetCommand() : nullptr;
  // Every count only grows: the sum moves whenever one of them does.
  return (command && command->GetConnection() ? command->GetConnection()->SchemaGeneration : 0) +
         (Connection ? Connection->TypeCastChanges : 0) + typeCastChanges_;
}

bool TPythonCursor::PreparedStatementReusable(const std::string& text) {
  if (text != SQL || !RecordSet || !RecordSet->Prepared || StatementGeneration() != preparedGeneration_) return false;
  // Columns typed from the last values (SELECT ? + 1) are typed again from
  // the new ones.
  if (RecordSet->TypesFollowValues()) return false;
  TCRCommand* command = RecordSet->GetCommand();
  // A query runs again without side effects; a statement that returns rows
  // and changes them (RETURNING) is prepared anew, as its result needs.
  return !ReturnsRows() || command->SQLType == stQuery || command->SQLType == stSelectNoFrom;
}

void TPythonCursor::Prepare(const std::string& text) {
  if (!PreparedStatementReusable(text)) {
    FreeRecBuf();
    RecordSet->Close();
    RecordSet->UnPrepare();
    Description.reset();
    SQL = text;
    RecordSet->SetSQL(SQL);
    // The words of an Access file's command come with its parse.
    auto* jet = dynamic_cast<TJetVirtualCommand*>(RecordSet->GetCommand());
    firstWords_ = jet ? jet->StatementFirstWords() : SQLStatementFirstWords(SQL);
    try {
      RecordSet->Prepare();
    } catch (...) {
      // The statement is not prepared: the next execute prepares it again.
      SQL.clear();
      throw;
    }
    // The columns of an Access file read a text by their own rule.
    columnValueParams_ = ColumnValueParams(*RecordSet->GetCommand());
    preparedGeneration_ = StatementGeneration();
  } else if (ReturnsRows() && !RecordSet->GetCommand()->HoldsSeveralStatements()) {
    // The same query again: its rows go, the statement and its description
    // stay.
    FreeRecBuf();
    RecordSet->Close();
  }
  State = psPrepared;
}

bool TPythonCursor::OpensTransaction() {
  const std::vector<std::string>& words = firstWords_;
  if (words.empty() || IsTransactionStatement(words.front())) return false;
  if (IsRowChangeStatement(words.front()) || words.size() > 1) return true;
  return words.front() == "WITH" && !StatementReadsOnly();
}

bool TPythonCursor::WritesOrEndsTransaction() {
  return std::any_of(firstWords_.begin(), firstWords_.end(), IsTransactionStatement) || !StatementReadsOnly();
}

bool TPythonCursor::StatementReadsOnly() {
  auto* lite = dynamic_cast<TSQLiteRecordSet*>(RecordSet.get());
  return lite && lite->LiteCommand && lite->LiteCommand->StatementIsReadOnly();
}

// ---------------------------------------------------------------------------
// Parameters

void TPythonCursor::BindParams(TBindInfo& info, PyObject* params, bool many) {
  TParamDescs& descs = RecordSet->GetCommand()->Params;
  const int count = descs.Count();
  std::unique_ptr<TPythonSequence> sizes;
  if (InputSizes) {
    sizes = std::make_unique<TPythonSequence>(InputSizes.get());
    if (sizes->Count != count) throw Exception(Format("incorrect number of inputsizes, expected %d", {count}));
  }
  auto setUp = [&](int32_t iterations) {
    info.Count = iterations;
    info.Params.assign(static_cast<size_t>(count), TBindParam{});
    for (int i = 0; i < count; ++i) {
      TBindParam& entry = info.Params[static_cast<size_t>(i)];
      entry.Values.resize(static_cast<size_t>(std::max(iterations, 1)));
      if (!sizes) continue;
      PyObject* item = sizes->GetItem(i);
      if (item == Py_None) continue;
      if (PyLong_Check(item) && !PyBool_Check(item)) {
        entry.PythonType = ptUnicode;
        entry.Size = PyLong_AsLongLong(item);
        if (entry.Size == -1 && PyErr_Occurred()) throw EPythonError();
      } else if (PyType_Check(item)) {
        entry.PythonType = GetPythonType(reinterpret_cast<PyTypeObject*>(item));
        if (entry.PythonType == ptSpecific) {
          uint16_t sub = 0;
          entry.DataType = Module->GetDataTypeForSpecific(item, sub);
        }
      } else if (!SetInputSizeGroup(entry, item)) {
        throw Exception("invalid inputsize, must be an `int` or Type Object");
      }
    }
  };
  if (!many) {
    TPythonSequence wrapped(params);
    setUp(1);
    SetParamValues(info, wrapped, 0);
    return;
  }
  // The sets (a list or tuple, else an iterator: ParameterSets) are taken a
  // group at a time as they are run: an iterator is never drained whole and
  // no more than a group is bound at once.
  auto source = std::make_unique<TBindSource>();
  source->Object = TPyRef::Borrow(params);
  source->Iterator = !PyList_Check(params) && !PyTuple_Check(params);
  if (!source->Iterator && PySequence_Fast_GET_SIZE(params) > INT32_MAX) throw Exception("too many parameter sets");
  info.Source = std::move(source);
  setUp(0);
  NextSets(info);
}

int32_t TPythonCursor::NextSets(TBindInfo& info) {
  TBindSource& source = *info.Source;
  // The objects of the group: an iterator's items live only as long as the
  // value entries hold them.
  std::vector<TPyRef> sets;
  info.FirstSet = source.Taken + 1;
  while (!source.Done && sets.size() < static_cast<size_t>(BindGroupSets)) {
    TPyRef set;
    if (source.Iterator) {
      set = TPyRef::Steal(PyIter_Next(source.Object.get()));
      if (!set) {
        // The end of the iteration, or an exception the iterator raised:
        // that one is the caller's, not an end.
        if (PyErr_Occurred()) throw EPythonError();
        source.Done = true;
        break;
      }
    } else {
      PyObject* container = source.Object.get();
      if (source.Taken >= PySequence_Fast_GET_SIZE(container)) {
        source.Done = true;
        break;
      }
      set = TPyRef::Borrow(PySequence_Fast_GET_ITEM(container, source.Taken));
    }
    ++source.Taken;
    sets.push_back(std::move(set));
  }
  const auto count = static_cast<int32_t>(sets.size());
  info.Count = count;
  for (TBindParam& entry : info.Params) {
    entry.Values.clear();
    entry.Values.resize(static_cast<size_t>(std::max(count, 1)));
  }
  info.Failure = TSetFailure();
  for (int32_t i = 0; i < count; ++i) {
    bindingSet_ = info.FirstSet + i;
    try {
      TPythonSequence set(sets[static_cast<size_t>(i)].get());
      SetParamValues(info, set, i);
    } catch (...) {
      info.Failure.Take(i);
      break;
    }
  }
  bindingSet_ = 0;
  return count;
}

void TSetFailure::Take(int32_t row) {
  if (Row >= 0 && Row <= row) return;
  Row = row;
  Error = std::current_exception();
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  Type = TPyRef::Steal(type);
  Value = TPyRef::Steal(value);
  Traceback = TPyRef::Steal(traceback);
}

void TSetFailure::Raise() {
  if (Type) PyErr_Restore(Type.release(), Value.release(), Traceback.release());
  std::rethrow_exception(Error);
}

void TPythonCursor::SetParamValues(TBindInfo& info, const TPythonSequence& set, int32_t row) {
  TParamDescs& descs = RecordSet->GetCommand()->Params;
  // None as the whole set is one None value, or no value at all for a
  // statement without parameters.
  const int64_t values = set.Kind == ptNone ? (descs.Count() == 0 ? 0 : 1) : set.Count;
  if (values != descs.Count()) throw WrongValueCount(set, values);
  for (int64_t i = 0; i < values; ++i) {
    std::string key;
    PyObject* value = set.GetItem(i, set.Kind == ptDict ? &key : nullptr);
    int index = static_cast<int>(i);
    if (set.Kind == ptDict) {
      index = descs.IndexOfName(key);
      if (index < 0) throw Exception(Format("parameter %s not found", {QuotedParamName(key)}));
    }
    TBindParam& param = info.Params[static_cast<size_t>(index)];
    TBindValue& entry = param.Values[static_cast<size_t>(row)];
    // Names are matched without regard to case: two keys that differ only
    // in case would both name one parameter, and one value would be lost.
    if (set.Kind == ptDict && entry.Object)
      throw EPythonClassError("ProgrammingError",
                              Format("parameter %s is given more than once (names differ only in letter case)",
                                     {QuotedParamName(key)}));
    entry.Object = TPyRef::Borrow(value);
    entry.Type = GetObjectPythonType(value);
    entry.Named = set.Kind == ptDict;
    entry.Size = 0;
    if (entry.Type == ptUnicode) {
      Py_ssize_t size;
      std::string scratch;
      if (!StrUtf8(value, size, scratch)) {
        ErrorHandler->RaisePendingAs("DataError");
        throw EPythonError();
      }
      entry.Size = size;
    } else if (entry.Type == ptBytes) {
      entry.Size = PyBytes_GET_SIZE(value);
    } else if (entry.Type == ptBinary) {
      entry.Size = static_cast<int64_t>(BinaryBytes(value).size());
    }
    BindValue(param, entry, index);
  }
}

std::string TPythonCursor::ParamName(int index, bool named) const {
  if (named) return QuotedParamName(RecordSet->GetCommand()->Params.GetItem(index)->GetName());
  return SetOfParam(std::to_string(index + 1));
}

std::string TPythonCursor::QuotedParamName(const std::string& name) const { return SetOfParam("`" + name + "`"); }

std::string TPythonCursor::SetOfParam(std::string name) const {
  if (bindingSet_ > 0) name += " of set " + std::to_string(bindingSet_);
  return name;
}

Exception TPythonCursor::WrongValueCount(const TPythonSequence& set, int64_t values) const {
  const TParamDescs& descs = RecordSet->GetCommand()->Params;
  const std::string count = values == 0 ? std::string("none") : std::to_string(values);
  const std::string given = bindingSet_ > 0 ? Format("set %d gives %s", {bindingSet_, count}) : count + " given";
  // A dictionary names the first parameter it has no value for.
  std::string missing;
  if (set.Kind == ptDict) {
    std::vector<bool> named(static_cast<size_t>(descs.Count()), false);
    std::string key;
    for (int64_t i = 0; i < values; ++i) {
      set.GetItem(i, &key);
      if (const int index = descs.IndexOfName(key); index >= 0) named[static_cast<size_t>(index)] = true;
    }
    const auto first = std::find(named.begin(), named.end(), false);
    if (first != named.end()) missing = descs.GetItem(static_cast<int>(first - named.begin()))->GetName();
  }
  return ValueCountError(descs.Count(), given, missing);
}

bool TPythonCursor::IsColumnValueParam(int index) const {
  return index >= 0 && static_cast<size_t>(index) < columnValueParams_.size() &&
         columnValueParams_[static_cast<size_t>(index)];
}

void TPythonCursor::BindValue(const TBindParam& entry, TBindValue& value, int index) {
  const TPythonType type = value.Type;
  PyObject* obj = value.Object.get();
  if (type == ptNaN || (type == ptFloat && std::isnan(PyFloat_AS_DOUBLE(obj))))
    throw NaNParameterError(ParamName(index, value.Named));
  if (!IsParameterKind(type)) throw UnknownParameterError(ParamName(index, value.Named), type, obj);
  uint16_t ownSub = 0;
  const uint16_t own = Module->GetDataTypeForPython(type, value.Size, ownSub);
  const auto asItself = [&] {
    value.DataType = own;
    value.SubType = ownSub;
    value.Value = OwnValue(value, own, index);
  };
  if (entry.PythonType == ptUnknown && entry.NumberType == ptUnknown && entry.DataType == 0) {
    asItself();
    return;
  }
  // The type setinputsizes gave the value's place: a type object's group
  // of Python types, a length a text (a memo from 65536 bytes on); None
  // there leaves the value's own, and NUMBER and ROWID give a number its
  // own.
  TPythonType given = entry.PythonType;
  int64_t size = given != ptUnknown && entry.Size > 0 ? entry.Size : 0;
  if (given == ptUnknown || (given == ptNone && type != ptUnknown)) given = type;
  size = std::max(size, value.Size);
  if (entry.NumberType != ptUnknown && !IsNumberKind(given)) given = entry.NumberType;
  uint16_t givenSub = 0;
  const uint16_t givenType = entry.DataType != 0 ? entry.DataType : Module->GetDataTypeForPython(given, size, givenSub);
  value.DataType = givenType;
  value.SubType = givenSub;
  if (type == ptNone) {
    value.Value = Variant::Null();
    return;
  }
  // As a column's whole value a text, bytes or a binary reaches the column
  // as it is, and so does a number, truth value, date or time given as
  // bytes (which would give its memory image): the column takes or refuses
  // it as without setinputsizes.
  const bool bytesWithout = HasNoBytes(type) && IsBytesDataType(givenType);
  if (givenType == own ||
      (IsColumnValueParam(index) && (type == ptUnicode || type == ptBytes || type == ptBinary || bytesWithout))) {
    asItself();
    return;
  }
  if (bytesWithout) throw NotTakenError(ParamName(index, value.Named), obj, "bytes");
  if ((type == ptBytes || type == ptBinary) && Module->GetPythonTypeForDataType(givenType, givenSub) == ptUnicode) {
    const std::string_view bytes =
        type == ptBytes ? std::string_view(PyBytes_AS_STRING(obj), PyBytes_GET_SIZE(obj)) : BinaryBytes(obj);
    CheckUtf8Bytes(bytes, ParamName(index, value.Named), obj, TypedAsName(given));
    // A memo fills its blob from the text, as from a str.
    if (IsBlobDataTypeCode(givenType)) {
      value.Value = Variant(std::string(bytes));
      return;
    }
  }
  // Blob parameters take the value in its own form: the provider fills
  // their blob from it.
  value.Value = IsBlobDataTypeCode(givenType) ? OwnValue(value, own, index)
                                              : ConvertedValue(value, givenType, index, TypedAsName(given));
  // A conversion's NaN is refused as a float NaN parameter is.
  if ((givenType == dtFloat || givenType == dtSingle) && std::isnan(value.Value.AsDouble()))
    throw NaNParameterError(ParamName(index, value.Named));
}

Variant TPythonCursor::OwnValue(const TBindValue& value, uint16_t ownType, int index) {
  PyObject* obj = value.Object.get();
  switch (value.Type) {
    case ptNone: return Variant::Null();
    case ptBool: return Variant(obj == Py_True);
    case ptLong: return Variant(IntValue(obj, [&] { return ParamName(index, value.Named); }));
    case ptFloat: {
      const double v = PyFloat_AsDouble(obj);
      if (v == -1.0 && PyErr_Occurred()) throw EPythonError();
      return Variant(v);
    }
    case ptUnicode: return Variant(UnicodeText(obj));
    case ptBytes:
    case ptBinary: {
      const std::string_view bytes = value.Type == ptBytes
                                         ? std::string_view(PyBytes_AS_STRING(obj), PyBytes_GET_SIZE(obj))
                                         : BinaryBytes(obj);
      Variant result = VarArrayCreate({0, static_cast<int64_t>(bytes.size()) - 1}, varByte);
      if (!bytes.empty()) std::memcpy(result.MutableArray()->Data(), bytes.data(), bytes.size());
      return result;
    }
    case ptDate:
    case ptTime:
    case ptDateTime: {
      int32_t length = 0;
      const void* native = PythonToNative(obj, value.Type, ownType, ValueBuffer, length);
      if (IsDateTimeType(ownType)) return Variant::FromDateTime(ReadUnaligned<double>(native));
      if (ownType == dtTimeStamp || ownType == dtPythonTimeStamp)
        return VarSQLTimeStampCreate(ReadUnaligned<TSQLTimeStamp>(native));
      throw Exception("invalid param type");
    }
    default:
      throw Exception(Format("cannot create value from the %s object", {PythonTypeName(value.Type)}));
  }
}

// A value whose own data type differs from the parameter's is converted by
// the registry's on-demand converter of the record set's rules, into a
// buffer of its own with room for the destination type (a source is never
// written).
Variant TPythonCursor::ConvertedValue(const TBindValue& value, uint16_t destType, int index, std::string_view typedAs) {
  PyObject* obj = value.Object.get();
  const auto name = [&] { return ParamName(index, value.Named); };
  uint16_t sub = 0;
  const uint16_t sourceType = value.Type == ptBinary ? dtBytes : Module->GetDataTypeForPython(value.Type, 0, sub);
  if (!IsDecimalOrTruthText(value, destType)) throw NotHeldError(name(), obj, typedAs);
  TConverterManager* manager = RecordSet->MapRules->ClassType().GetConverterManager();
  const TOnDemandConverter* converter = manager ? manager->GetOnDemandConverter(sourceType, destType) : nullptr;
  if (!converter || !converter->Converter) throw NotTakenError(name(), obj, typedAs);
  if (value.Type == ptLong) IntValue(obj, name);

  int32_t length = 0;
  void* source = const_cast<void*>(PythonToNative(obj, value.Type, sourceType, ValueBuffer, length));
  // The fraction of a time stamp's second, which its text keeps.
  const uint32_t fraction = sourceType == dtTimeStamp || sourceType == dtPythonTimeStamp
                                ? ReadUnaligned<TSQLTimeStamp>(source).Fractions
                                : 0;
  // A date, time or date-time source in its external form, in a buffer of
  // the record set's making.
  std::unique_ptr<void, void (*)(void*)> external(nullptr, [](void* p) { Marshal::FreeHGlobal(p); });
  if (IsDateTimeType(sourceType)) {
    void* converted = RecordSet->ConvertDateTimeToExternal(source, sourceType, false, true);
    if (converted != source) external.reset(converted);
    source = converted;
  }
  // Texts and bytes of the destination take at most four bytes per source
  // byte (numbers and dates far less); fixed types fit in 64 bytes.
  const size_t room = static_cast<size_t>(std::max(length, 0)) * 4 + 64;
  if (ConvertBuffer.size() < room) ConvertBuffer.resize(room);
  std::fill(ConvertBuffer.begin(), ConvertBuffer.begin() + 64, uint8_t{0});
  const bool variable = IsVariableDest(destType);
  TConvertInfo info;
  info.StringHeap = RecordSet->StringHeap;
  info.Source = source;
  info.SourceLen = length;
  info.Dest = ConvertBuffer.data();
  info.DestLen = variable ? static_cast<int32_t>(std::min<size_t>(room - 8, INT32_MAX) /
                                                 (destType == dtWideString ? 2 : 1))
                          : 0;
  info.FormatSettings = &PythonFormatSettings();
  bool converted = false;
  try {
    converted = converter->Converter(info) == csSuccess;
  } catch (const EConvertError&) {
    // A date and time whose time no date holds may fail as it is encoded
    // (a fraction of its second): a value the type cannot hold either.
  }
  if (!converted) throw NotHeldError(name(), obj, typedAs);

  const uint8_t* dest = ConvertBuffer.data();
  switch (destType) {
    case dtString: {
      // A time stamp's text keeps the fraction of its second, as its own
      // text does (none for whole seconds).
      std::string text(reinterpret_cast<const char*>(dest), static_cast<size_t>(info.DestLen));
      if (fraction != 0) {
        std::string digits;
        FractionToText(digits, fraction, 6);
        text += digits;
      }
      return Variant(std::move(text));
    }
    case dtWideString:
      return Variant(std::u16string(reinterpret_cast<const char16_t*>(dest), static_cast<size_t>(info.DestLen)));
    case dtBytes:
    case dtVarBytes: {
      // A fixed-size source written as raw bytes leaves the destination
      // length at the room given: the bytes written are the source's width.
      const size_t count =
          destType == dtVarBytes ? ReadUnaligned<uint16_t>(dest) : static_cast<size_t>(ConvertedBytes(info));
      if (destType == dtVarBytes) dest += sizeof(uint16_t);
      Variant result = VarArrayCreate({0, static_cast<int64_t>(count) - 1}, varByte);
      if (count) std::memcpy(result.MutableArray()->Data(), dest, count);
      return result;
    }
    case dtPythonTimeStamp: return VarSQLTimeStampCreate(ReadUnaligned<TSQLTimeStamp>(dest));
    default: break;
  }
  Variant result;
  if (IsDateTimeType(destType)) {
    double internal = 0;
    RecordSet->ConvertExternalToDateTime(dest, &internal, destType, false);
    RecordSet->GetDataAsVariant(&internal, 0, destType, 0, false, false, result, false);
  } else {
    RecordSet->GetDataAsVariant(dest, 0, destType, 0, false, false, result, false);
  }
  return result;
}

int32_t TPythonCursor::BindValues(TBindInfo& info, int32_t row) {
  TParamDescs& descs = RecordSet->GetCommand()->Params;
  const int32_t arraySize = row < 0 ? std::max(info.Count, 1) : 1;
  const int32_t first = row < 0 ? 0 : row;
  const int32_t last = row < 0 ? info.Failure.SetsToRun(info.Count) - 1 : std::min(row, info.Count - 1);
  // The parameter takes the type of its first value that is not None;
  // values of other types carry their own.
  std::vector<uint16_t>& rowTypes = bindRowTypes_;
  for (int p = 0; p < descs.Count(); ++p) {
    TParamDesc* param = descs.GetItem(p);
    TBindParam& entry = info.Params[static_cast<size_t>(p)];
    uint16_t dataType = 0;
    uint16_t subType = 0;
    bool mixed = false;
    for (int32_t r = first; r <= last; ++r) {
      const TBindValue& v = entry.Values[static_cast<size_t>(r)];
      if (!v.Object || v.Type == ptNone) continue;
      if (dataType == 0) {
        dataType = v.DataType;
        subType = v.SubType;
      } else {
        mixed = mixed || v.DataType != dataType;
      }
    }
    // No value but None: the type of a None alone.
    if (dataType == 0) {
      TBindValue none;
      none.Type = ptNone;
      BindValue(entry, none, p);
      dataType = none.DataType;
      subType = none.SubType;
    }
    param->SetDataType(dataType);
    param->SetSubDataType(subType);
    if (param->GetArraySize() != arraySize) param->SetArraySize(arraySize);
    param->SetIsNull(true);
    if (mixed) {
      rowTypes.assign(static_cast<size_t>(arraySize), dataType);
      for (int32_t r = first; r <= last; ++r) {
        const TBindValue& v = entry.Values[static_cast<size_t>(r)];
        if (v.Object && v.Type != ptNone) rowTypes[static_cast<size_t>(arraySize > 1 ? r : 0)] = v.DataType;
      }
      param->SetItemDataTypes(rowTypes);
    } else if (param->HasItemDataTypes()) {
      param->SetItemDataTypes({});
    }
    for (int32_t r = first; r <= last; ++r) {
      TBindValue& v = entry.Values[static_cast<size_t>(r)];
      const int index = arraySize > 1 ? r : 0;
      if (!v.Object || v.Type == ptNone) param->SetItemValue(index, Variant::Null());
      else param->SetItemValue(index, std::move(v.Value));
    }
    if (arraySize == 1 && last < first) param->SetItemValue(0, Variant::Null());
  }
  return std::max(last - first + 1, 0);
}

// ---------------------------------------------------------------------------
// Execution

void TPythonCursor::Execute(TBindInfo& info) {
  FieldCount = 0;
  RowCount = -1;
  RowCountKnown = false;
  RowNumber = 0;
  LastInsertId.reset();
  FreeRecBuf();
  Rows.reset();
  TCRCommand* command = RecordSet->GetCommand();
  int32_t total = 0;
  const int32_t iterations = std::max(info.Count, 1);
  const uint8_t kind = command->SQLType;
  const bool batch = kind >= stInsert && kind <= stUpdateReturning;
  // The last statement run is neither a row change nor a query: no count.
  bool uncounted = false;
  auto affected = [&] {
    Variant rows;
    command->GetProp(prRowsAffected, rows);
    const int32_t count = rows.IsEmpty() || rows.IsNull() ? 0 : rows.AsInteger();
    uncounted = count < 0;
    return std::max(count, 0);
  };
  // Groups of sets taken later change the count: none is none at the start.
  const bool noSets = info.Count == 0;
  // A value a column refuses is named with its set (executemany's sets
  // numbered from 1), until the execution ends.
  struct TSetNumbers {
    TCRCommand* Command;
    ~TSetNumbers() { Command->FirstSetNumber = 0; }
  } numbers{command};
  command->FirstSetNumber = info.FirstSet;
  if (noSets) {
    // No parameter sets: nothing runs.
  } else if (iterations > 1 && batch) {
    // The sets of a group before one that failed to bind run first, then
    // its failure is raised (the call stays all or nothing).
    const int32_t bound = BindValues(info, -1);
    // Without parameters one set runs as a plain statement, which no
    // failure can follow: the failure comes first.
    if (bound == 0 || (info.Failure.Row >= 0 && command->Params.Count() == 0)) info.Failure.Raise();
    // Further groups of sets run in the same batch, so the call stays all
    // or nothing; each group's count is taken before the next is bound.
    bool counted = false;
    auto unhook = [command] { command->NextBatch = nullptr; };
    if (info.Source && (!info.Source->Done || info.Failure.Row >= 0)) {
      command->NextBatch = [&]() -> int32_t {
        total += affected();
        if (info.Failure.Row >= 0) info.Failure.Raise();
        // The values of the group run go before the next group's are made.
        for (int p = 0; p < command->Params.Count(); ++p) command->Params.GetItem(p)->SetArraySize(1);
        const int32_t sets = NextSets(info);
        counted = sets == 0;
        if (sets == 0) return 0;
        command->FirstSetNumber = info.FirstSet;
        const int32_t next = BindValues(info, -1);
        if (next == 0) info.Failure.Raise();
        return next;
      };
    }
    try {
      RecordSet->ExecCommand(bound, 0);
    } catch (...) {
      unhook();
      throw;
    }
    unhook();
    if (info.Failure.Row >= 0) info.Failure.Raise();
    if (!counted) total += affected();
  } else {
    for (int32_t sets = iterations; sets > 0;) {
      const int32_t run = info.Failure.SetsToRun(sets);
      for (int32_t i = 0; i < run; ++i) {
        BindValues(info, i);
        command->FirstSetNumber = info.FirstSet > 0 ? info.FirstSet + i : 0;
        if (ReturnsRows()) {
          RecordSet->Close();
          RecordSet->Open();
        } else {
          RecordSet->ExecCommand(1, 0);
          total += affected();
        }
      }
      if (info.Failure.Row >= 0) info.Failure.Raise();
      sets = info.Source && !info.Source->Done ? NextSets(info) : 0;
    }
  }
  if (noSets) {
    RowCount = 0;
    RowCountKnown = true;
  } else if (ReturnsRows()) {
    if (!RecordSet->Active) RecordSet->Open();
    // Rows of an earlier statement of the text, whose last statement
    // returned none: the count is the last statement's.
    if (command->RowsFromEarlierStatement()) {
      RowCount = affected();
      if (uncounted) RowCount = -1;
      RowCountKnown = true;
    }
    CheckTypeCasts();
    if (!Description) BuildDescription();
    else FieldCount = static_cast<int32_t>(PyTuple_GET_SIZE(Description.get()));
    visible_.clear();
    for (int i = 0; i < RecordSet->Fields->Count(); ++i) {
      auto* field = static_cast<TCRFieldDesc*>(RecordSet->Fields->Items(i));
      visible_.push_back(field);
    }
    recBuf_ = RecordSet->AllocRecBuf();
  } else {
    RowCount = uncounted ? -1 : total;
    RowCountKnown = true;
    // The connection's last row id changes with every cursor's insert: the
    // cursor keeps the one of its own statement.
    Variant id;
    if ((kind == stInsert || kind == stInsertReturning) && total > 0 && command->GetProp(prLastInsertId, id) &&
        !id.IsEmpty() && !id.IsNull())
      LastInsertId = id.AsInt64();
  }
  if (Connection->NeedsCommitAfterExecute() && Connection->Autocommit) Connection->CommitRetaining();
  State = psExecuted;
}

int32_t TPythonCursor::GetRowCount() {
  if (!ReturnsRows() || RowCountKnown || State < psExecuted) return RowCount;
  Variant fetchAll;
  const uint8_t kind = RecordSet->GetCommand()->SQLType;
  if (RecordSet->GetCommand()->HoldsSeveralStatements()) {
    // No count statement can stand for a text of several: its rows are
    // counted by reading them all (the fetches go on from where they are).
    if (RecordSet->Active) {
      RecordSet->FetchAll();
      RowCount = RecordSet->GetRecordCount();
      RowCountKnown = true;
    }
  } else if (RecordSet->GetProp(prFetchAll, fetchAll) && !fetchAll.IsEmpty() && !fetchAll.IsNull() && fetchAll.AsBoolean()) {
    // Every row is fetched: the count is read again each time.
    if (RecordSet->Active) RowCount = RecordSet->GetRecordCount();
  } else if (kind < stInsert || kind == stSelectNoFrom) {
    RowCount = CountRows();
    RowCountKnown = true;
  } else {
    RowCount = -1;
  }
  return RowCount;
}

// The statement counted by the count record set, with the values of the
// statement's own parameters.
int32_t TPythonCursor::CountRows() {
  CountRecordSet->SetSQL(SQLGenerator->GenerateRecCountSQL(true));
  TParamDescs& params = RecordSet->GetCommand()->Params;
  TParamDescs& countParams = CountRecordSet->GetCommand()->Params;
  for (int i = 0; i < countParams.Count() && i < params.Count(); ++i) {
    TParamDesc* param = countParams.GetItem(i);
    param->Assign(*params.GetItem(i));
    param->SetValue(params.GetItem(i)->GetValue());
  }
  CountRecordSet->Open();
  Variant count;
  try {
    CountRecordSet->SetToBegin();
    uint8_t* buffer = CountRecordSet->AllocRecBuf();
    try {
      CountRecordSet->GetNextRecord(buffer);
      CountRecordSet->GetFieldAsVariant(CountRecordSet->Fields->Items(0), buffer, count, false);
    } catch (...) {
      TData::FreeRecBuf(buffer);
      throw;
    }
    TData::FreeRecBuf(buffer);
  } catch (...) {
    CountRecordSet->Close();
    throw;
  }
  CountRecordSet->Close();
  return count.IsEmpty() || count.IsNull() ? -1 : count.AsInteger();
}

void TPythonCursor::BuildDescription() {
  PyTypeObject* type = ModuleType->DescriptionType->TypeObject();
  TPyRef items = TPyRef::Steal(CheckPy(PyList_New(0)));
  FieldCount = 0;
  for (int i = 0; i < RecordSet->Fields->Count(); ++i) {
    auto* field = static_cast<TCRFieldDesc*>(RecordSet->Fields->Items(i));
    TPyRef item = TPyRef::Steal(CheckPy(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type))));
    FillDescription(item.get(), *field);
    CheckPy(PyList_Append(items.get(), item.get()));
    ++FieldCount;
  }
  Description = TPyRef::Steal(CheckPy(PyList_AsTuple(items.get())));
}

// ---------------------------------------------------------------------------
// Fetching

// The conversion of a mapped value is checked: a value the rule's type
// cannot hold is a DataError naming the column and the value. A fraction
// or a time part dropped is what the cast asks for (int of 2.5, the date
// of a date-time); a text or bytes value is never cut unless the rule gives
// its length.
PyObject* TPythonCursor::MappedFieldValue(TCRFieldDesc* field) {
  const TOnDemandConverter* converter = field->MapConverter;
  const uint16_t destType = converter->DestType;
  // The stored value, as the record set hands it to a converter.
  void* source;
  uint16_t sourceLen = 0;
  std::unique_ptr<void, void (*)(void*)> owned(nullptr, [](void* p) { Marshal::FreeHGlobal(p); });
  if (field->HasParent) {
    bool isNull = true;
    bool nativeBuffer = true;
    RecordSet->GetChildField(field, recBuf_, source, sourceLen, isNull, nativeBuffer);
    if (isNull || !source) return Py_NewRef(Py_None);
    if (!nativeBuffer) owned.reset(source);
  } else {
    source = recBuf_ + field->DataOffset;
    if (field->HasValueLen) sourceLen = ReadUnaligned<uint16_t>(recBuf_ + field->Offset);
  }
  int64_t sourceSize = field->HasValueLen ? sourceLen : std::max<int64_t>(field->Size, field->Length);
  if (IsBlobDataTypeCode(field->DataType)) {
    TBlob* blob = ReadUnaligned<TBlob*>(source);
    sourceSize = blob ? blob->GetSize() : 0;
  }
  std::unique_ptr<void, void (*)(void*)> external(nullptr, [](void* p) { Marshal::FreeHGlobal(p); });
  if (IsDateTimeType(field->DataType)) {
    void* converted = RecordSet->ConvertDateTimeToExternal(source, field->DataType, false, true);
    if (converted != source) external.reset(converted);
    source = converted;
  }
  // Room: for texts and bytes four destination units per source byte; a
  // text length the rule gives counts characters, each up to four bytes.
  const int32_t ruleLength = field->MapRule ? field->MapRule->FieldLength : -1;
  int64_t destLen = field->MapLength;
  if (IsVariableDest(destType) && ruleLength < 0) destLen = std::max<int64_t>(destLen, sourceSize * 4 + 64);
  else if (destType == dtString && ruleLength >= 0) destLen = int64_t{ruleLength} * 4;
  if (destLen > INT32_MAX / 4) throw EPythonClassError("DataError", Format("Field: %s\r\nValue is too long", {field->Name}));
  const size_t room = static_cast<size_t>(RecordSet->GetBufferSize(destType, static_cast<int32_t>(destLen))) + 64;
  if (ValueBuffer.size() < room) ValueBuffer.resize(room);
  TConvertInfo info;
  auto convert = [&](bool ignore) {
    std::fill(ValueBuffer.begin(), ValueBuffer.begin() + 64, uint8_t{0});
    info = TConvertInfo();
    info.StringHeap = RecordSet->StringHeap;
    info.Source = source;
    info.SourceLen = field->HasValueLen ? sourceLen : field->Length;
    info.SourceScale = field->Scale;
    info.Dest = ValueBuffer.data();
    info.DestLen = static_cast<int32_t>(destLen);
    info.DestScale = field->MapScale;
    info.IgnoreConvertErrors = ignore;
    if (field->MapRule) info.Format = field->MapRule->Format;
    info.FormatSettings = &PythonFormatSettings();
    return converter->Converter ? converter->Converter(info) : csInvalidDataMapping;
  };
  TConvertStatus status = convert(false);
  if (status == csFractionTruncated || status == csDataTruncated) {
    convert(true);
    status = csSuccess;
  }
  if (status == csSuccess && destType == dtString && ruleLength >= 0 &&
      Utf8CharCount(reinterpret_cast<const char*>(ValueBuffer.data()), info.DestLen) > ruleLength)
    status = csStringTruncated;
  if (status != csSuccess) {
    const uint8_t index = status < ConvertStatusCount ? status : csInvalidDataMapping;
    std::string text;
    try {
      Variant value;
      RecordSet->GetFieldAsVariant(field, recBuf_, value, false);
      text = VarToStr(value);
    } catch (...) {
      // The message names the column without the value.
    }
    throw EPythonClassError("DataError", "Field: " + field->Name + "\r\n" + Format(ConvertStatusMessages[index], {text}));
  }
  int32_t length = info.DestLen;
  if (destType == dtBytes) length = ConvertedBytes(info);
  if (destType == dtVarBytes) length = ReadUnaligned<uint16_t>(ValueBuffer.data());
  const void* address = destType == dtVarBytes ? ValueBuffer.data() + sizeof(uint16_t) : ValueBuffer.data();
  const uint16_t dataType = destType == dtVarBytes ? dtBytes : destType;
  return NativeToPython(address, Module->GetPythonTypeForDataType(dataType, field->SubDataType), dataType, length);
}

void TPythonCursor::CheckTypeCasts() {
  for (int i = 0; i < RecordSet->Fields->Count(); ++i) {
    auto* field = static_cast<TCRFieldDesc*>(RecordSet->Fields->Items(i));
    if (!field->MapRule || field->MapConverter) continue;
    const TDBTypeInfo* info = Module->GetDBTypeInfos().FindTypeInfo(field->DBType);
    throw EPythonClassError(
        "ProgrammingError",
        Format("the type cast of column `%s` (%s) cannot apply: no conversion from data type %d to data type %d",
               {field->Name, info ? std::string(info->Name) : std::to_string(field->DBType), field->DataType,
                field->MapRule->DataType}));
  }
}

PyObject* TPythonCursor::FieldValue(TCRFieldDesc* field) {
  if (RecordSet->GetNull(field, recBuf_)) return Py_NewRef(Py_None);
  if (field->DataType == dtVariant && !field->MapConverter) {
    // An expression column, or one whose values are not all of its type:
    // each value as its own storage class says, or as the column's type
    // (the sub data type) reads it.
    Variant value;
    RecordSet->GetFieldAsVariant(field, recBuf_, value, false);
    if (field->SubDataType != 0)
      return OwnValueToPython(value, Module->GetPythonTypeForDataType(field->SubDataType, 0));
    return StorageValueToPython(value);
  }
  if (field->MapConverter) return MappedFieldValue(field);
  const void* address;
  int32_t length = 0;
  uint16_t dataType = field->DataType;
  if (IsDateTimeType(field->DataType)) {
    uint16_t len = 0;
    bool isNull = false;
    RecordSet->GetField(field, recBuf_, ValueBuffer.data(), len, false, isNull);
    if (isNull) return Py_NewRef(Py_None);
    address = ValueBuffer.data();
    length = len;
  } else if (field->HasParent) {
    void* value = nullptr;
    uint16_t len = 0;
    bool isNull = true;
    bool nativeBuffer = true;
    RecordSet->GetChildField(field, recBuf_, value, len, isNull, nativeBuffer);
    if (isNull || !value) return Py_NewRef(Py_None);
    address = value;
    length = len;
  } else {
    address = recBuf_ + field->DataOffset;
    if (field->HasValueLen) length = ReadUnaligned<uint16_t>(recBuf_ + field->Offset);
  }
  const TPythonType type = Module->GetPythonTypeForDataType(dataType, field->SubDataType);
  return NativeToPython(address, type, dataType, length);
}

bool TPythonCursor::Fetch(TPythonFetchMode mode, int32_t n) {
  Rows.reset();
  if (!recBuf_) {
    // An execution without parameter sets has no result to read.
    State = psFetched;
    return true;
  }
  TPyRef result;
  TPyRef current;
  int32_t taken = 0;
  const size_t width = visible_.size();
  // The keys of dictionary rows, made once for the rows of this call. A name
  // is decoded as a text value is: one holding a surrogate that is no half
  // of a pair still comes as the str it is.
  std::vector<TPyRef> keys;
  if (RowType == rtDict) {
    keys.reserve(width);
    for (const TCRFieldDesc* field : visible_) keys.push_back(TPyRef::Steal(CheckPy(NewUnicodeFromUtf8(field->Name))));
  }
  while (!RecordSet->GetEOF() && (mode == fmAll || taken < n)) {
    RecordSet->GetNextRecord(recBuf_);
    if (RecordSet->GetEOF()) break;
    if (current) {
      if (!result) result = TPyRef::Steal(CheckPy(PyList_New(0)));
      CheckPy(PyList_Append(result.get(), current.get()));
    }
    const Py_ssize_t slots = static_cast<Py_ssize_t>(width);
    current = TPyRef::Steal(CheckPy(RowType == rtTuple ? PyTuple_New(slots) : RowType == rtList ? PyList_New(slots) : PyDict_New()));
    for (size_t j = 0; j < width; ++j) {
      PyObject* value = FieldValue(visible_[j]);
      if (!value) {
        Rows.reset();
        return false;
      }
      if (RowType == rtTuple) {
        PyTuple_SET_ITEM(current.get(), static_cast<Py_ssize_t>(j), value);
      } else if (RowType == rtList) {
        PyList_SET_ITEM(current.get(), static_cast<Py_ssize_t>(j), value);
      } else {
        TPyRef owned = TPyRef::Steal(value);
        CheckPy(PyDict_SetItem(current.get(), keys[j].get(), owned.get()));
      }
    }
    ++taken;
    ++RowNumber;
  }
  if (current) {
    if (mode == fmOne) {
      result = std::move(current);
    } else {
      if (!result) result = TPyRef::Steal(CheckPy(PyList_New(0)));
      CheckPy(PyList_Append(result.get(), current.get()));
    }
  }
  Rows = std::move(result);
  State = RecordSet->GetEOF() ? psFetched : psFetching;
  return true;
}

bool TPythonCursor::Scroll(int32_t value, bool absolute) {
  const int64_t target = absolute ? value : static_cast<int64_t>(RowNumber) + value;
  if (target < 0) return false;
  if (!recBuf_) return target == 0;
  if (target == 0) {
    RecordSet->SetToBegin();
    RowNumber = 0;
    return true;
  }
  const int32_t count = GetRowCount();
  if (count < 0 || target >= count) return false;
  if (target == count - 1) {
    RecordSet->SetToEnd();
    RecordSet->GetPriorRecord(recBuf_);
    RecordSet->GetPriorRecord(recBuf_);
    RowNumber = count - 1;
    return true;
  }
  int64_t steps = target - RowNumber;
  // The record set stands on the row before the next one to fetch, except
  // after the end, where it stands one further: the step back to the last
  // row is not a row moved over.
  if (RecordSet->GetEOF()) RecordSet->GetPriorRecord(recBuf_);
  for (; steps < 0; ++steps) {
    RecordSet->GetPriorRecord(recBuf_);
    --RowNumber;
  }
  for (; steps > 0; --steps) {
    RecordSet->GetNextRecord(recBuf_);
    ++RowNumber;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The Python type

namespace {

TPythonCursor* NativeOf(PyObject* self) { return AsCursor(self)->Native; }

// The state check of an entry on a cursor that may have lost its native
// object.
TPythonCursor* Checked(PyObject* self, TCursorCheck kind) {
  TPythonCursor* native = NativeOf(self);
  if (!native) {
    ModuleErrorHandler().RaiseError("InterfaceError", "the cursor already closed");
    return nullptr;
  }
  return native->CheckState(kind) ? native : nullptr;
}

PyObject* CursorNew(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  return PyGuard(kCursorErrorClass, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TObjectPtr<TPythonObject> native = ModuleType->CursorType->NewObject(type, args, kwds);
    return native.release()->PyObj;
  });
}

int CursorInit(PyObject* self, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"conn", "name", nullptr};
  PyObject* conn = nullptr;
  PyObject* name = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!|O", const_cast<char**>(keywords),
                                   ModuleType->ConnectionType->TypeObject(), &conn, &name))
    return -1;
  TPyCursorObject* obj = AsCursor(self);
  TPythonCursor* native = obj->Native;
  if (!native || native->State != psNew || native->RecordSet) {
    ReporterOf(native).RaiseError("InterfaceError", "cursor is already initialized");
    return -1;
  }
  TPythonConnection* connection = reinterpret_cast<TPyConnectionObject*>(conn)->Native;
  if (!TPythonConnection::CheckConnection(connection)) return -1;
  return PyGuard(*native->ErrorHandler, kCursorErrorClass, -1, [&] {
    const std::string text = PyObjectToString(name);
    Py_XSETREF(obj->Description, Py_NewRef(Py_None));
    Py_XSETREF(obj->Connection, Py_NewRef(conn));
    obj->ArraySize = 1;
    native->Init(connection, text);
    return 0;
  });
}

void CursorDealloc(PyObject* self) {
  TPyCursorObject* obj = AsCursor(self);
  PyDeallocGuard(self, kCursorErrorClass, [&] {
    if (TPythonCursor* native = std::exchange(obj->Native, nullptr)) {
      TObjectPtr<TPythonObject> owner(native);
      native->PyObj = nullptr;
      if (native->State < psClosing) native->Close();
    }
  });
  Py_CLEAR(obj->Description);
  Py_CLEAR(obj->Connection);
  Py_TYPE(self)->tp_free(self);
}

PyObject* CursorRepr(PyObject* self) {
  TPythonCursor* native = NativeOf(self);
  const TPythonCursorState state = native ? native->State : psClosed;
  return PyUnicode_FromFormat("<cursor object at %p; cursor state: %s>", self,
                              std::string(CursorStateName(state)).c_str());
}

// The parameter sets of executemany, as Python's sqlite3 takes them: a list
// or tuple as it is (read by position), any other iterable as its iterator
// (read as it goes). A str, bytes, a dictionary (each an iterable, but of no
// parameter sets), None and any object that cannot be iterated are refused
// before anything runs. Empty with the exception pending.
TPyRef ParameterSets(TPythonErrorHandler& reporter, PyObject* sets) {
  if (PyList_Check(sets) || PyTuple_Check(sets)) return TPyRef::Borrow(sets);
  const bool iterable = Py_TYPE(sets)->tp_iter != nullptr || PySequence_Check(sets);
  if (!iterable || PyUnicode_Check(sets) || PyBytes_Check(sets) || PyByteArray_Check(sets) ||
      PyMemoryView_Check(sets) || PyDict_Check(sets)) {
    reporter.RaiseError("ProgrammingError",
                        Format("executemany takes an iterable of parameter sets (such as a list of tuples or of "
                               "dictionaries), not %s",
                               {sets == Py_None ? std::string("None") : PythonValueTypeWords(sets)}));
    return TPyRef();
  }
  // An iterator's own failure stays pending as it is.
  return TPyRef::Steal(PyObject_GetIter(sets));
}

// execute, executemany and callproc share this: the text and the
// parameters are checked by the caller. The statement counts as running
// from here to its end: the program's code may run meanwhile (an iterator's
// parameter sets, a sequence's items).
PyObject* ExecuteCore(PyObject* self, TPythonCursor* native, const std::string& text, PyObject* params, bool many) {
  TPyCursorObject* obj = AsCursor(self);
  Py_XSETREF(obj->Description, Py_NewRef(Py_None));
  TPythonConnection* connection = native->Connection;
  const TPythonConnection::TStatementRun run(*connection, native, text);
  // A call that fails before any execution counts no rows either.
  native->RowCount = -1;
  native->RowCountKnown = false;
  return CursorGuard(*native->ErrorHandler, kCursorErrorClass, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    native->Prepare(text);
    if (connection->RunningStatements() > 1 && native->WritesOrEndsTransaction() &&
        !TPythonConnection::CheckConnection(connection, cuWrite, native))
      throw EPythonError();
    // As Python's sqlite3: the transaction begins before the first set is
    // bound, and stays open whatever the statement does.
    if (native->OpensTransaction()) connection->BeginImplicitTransaction();
    TBindInfo info;
    if (params) native->BindParams(info, params, many);
    else if (const int count = native->RecordSet->GetCommand()->Params.Count(); count > 0)
      throw ValueCountError(count, "none given", std::string());
    native->Execute(info);
    if (native->ReturnsRows() && native->Description) Py_XSETREF(obj->Description, Py_NewRef(native->Description.get()));
    return Py_NewRef(self);
  });
}

PyObject* CursorExecute(PyObject* self, PyObject* args) {
  TPythonCursor* native = Checked(self, ckExecute);
  if (!native) return nullptr;
  const Py_ssize_t n = PyTuple_GET_SIZE(args);
  if (n == 0) {
    native->ErrorHandler->RaiseError("ProgrammingError", "no query specified");
    return nullptr;
  }
  PyObject* operation = PyTuple_GET_ITEM(args, 0);
  std::string text;
  if (PyUnicode_Check(operation)) {
    Py_XSETREF(AsCursor(self)->Description, Py_NewRef(Py_None));
    if (!StatementText(*native->ErrorHandler, operation, text)) return nullptr;
  }
  if (text.empty()) {
    native->ErrorHandler->RaiseError("ProgrammingError", "invalid query specified");
    return nullptr;
  }
  TPyRef params;
  if (n == 2) params = TPyRef::Borrow(PyTuple_GET_ITEM(args, 1));
  else if (n > 2) params = TPyRef::Steal(PyTuple_GetSlice(args, 1, n));
  if (n > 2 && !params) return nullptr;
  return ExecuteCore(self, native, text, params.get(), false);
}

PyObject* CursorCallProc(PyObject* self, PyObject* args) {
  TPythonCursor* native = Checked(self, ckExecute);
  if (!native) return nullptr;
  if (PyTuple_GET_SIZE(args) == 0) {
    native->ErrorHandler->RaiseError("ProgrammingError", "no procedure specified");
    return nullptr;
  }
  PyObject* procedure = PyTuple_GET_ITEM(args, 0);
  std::string name;
  if (PyUnicode_Check(procedure)) {
    Py_XSETREF(AsCursor(self)->Description, Py_NewRef(Py_None));
    if (!StatementText(*native->ErrorHandler, procedure, name)) return nullptr;
  }
  if (name.empty()) {
    native->ErrorHandler->RaiseError("ProgrammingError", "invalid procedure specified");
    return nullptr;
  }
  // The call statement is built by the command; nothing runs when it is
  // refused, which the SQL engine always does: a call that cannot be made
  // is reported as not supported.
  return CursorGuard(*native->ErrorHandler, kCursorErrorClass, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    std::string text;
    try {
      text = native->RecordSet->GetCommand()->CreateProcCall(name, false, false);
    } catch (const Exception& e) {
      throw EPythonClassError(TPythonErrorType::ProcedureErrorName, e.Message);
    }
    TPyRef params;
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n == 2) params = TPyRef::Borrow(PyTuple_GET_ITEM(args, 1));
    else if (n > 2) params = TPyRef::Steal(CheckPy(PyTuple_GetSlice(args, 1, n)));
    return ExecuteCore(self, native, text, params.get(), false);
  });
}

PyObject* CursorExecuteMany(PyObject* self, PyObject* args) {
  PyObject* operation;
  PyObject* sets;
  if (!PyArg_ParseTuple(args, "OO", &operation, &sets)) return nullptr;
  TPythonCursor* native = Checked(self, ckExecute);
  if (!native) return nullptr;
  Py_XSETREF(AsCursor(self)->Description, Py_NewRef(Py_None));
  std::string text;
  if (PyUnicode_Check(operation)) {
    if (!StatementText(*native->ErrorHandler, operation, text)) return nullptr;
  } else {
    text = TrimStatement(PyObjectToString(operation));
    if (text.find('\0') != std::string::npos) {
      native->ErrorHandler->RaiseError("ProgrammingError", "the query contains a null character");
      return nullptr;
    }
  }
  if (text.empty()) {
    native->ErrorHandler->RaiseError("ProgrammingError", "cannot execute a cursor with an empty query");
    return nullptr;
  }
  const TPyRef source = ParameterSets(*native->ErrorHandler, sets);
  if (!source) return nullptr;
  return ExecuteCore(self, native, text, source.get(), true);
}

PyObject* CursorClose(PyObject* self, PyObject*) {
  TPythonCursor* native = Checked(self, ckClose);
  if (!native) return nullptr;
  return PyGuard(*native->ErrorHandler, "ProgrammingError", static_cast<PyObject*>(nullptr), [&] {
    AsCursor(self)->Closed = 1;
    native->Close();
    return Py_NewRef(Py_None);
  });
}

PyObject* FetchResult(TPythonCursor* native, TPythonFetchMode mode, int32_t n) {
  bool ok = true;
  PyObject* result = PyGuard(*native->ErrorHandler, kCursorErrorClass, static_cast<PyObject*>(nullptr),
                             [&]() -> PyObject* {
                               ok = native->Fetch(mode, n);
                               if (!ok) return nullptr;
                               if (native->Rows) return Py_NewRef(native->Rows.get());
                               return mode == fmOne ? Py_NewRef(Py_None) : CheckPy(PyList_New(0));
                             });
  return result;
}

PyObject* CursorFetchOne(PyObject* self, PyObject*) {
  TPythonCursor* native = Checked(self, ckFetch);
  return native ? FetchResult(native, fmOne, 1) : nullptr;
}

PyObject* CursorFetchMany(PyObject* self, PyObject* args) {
  int size = 0;
  if (!PyArg_ParseTuple(args, "|i", &size)) {
    ReporterOf(NativeOf(self)).RaisePendingAs("ProgrammingError");
    return nullptr;
  }
  TPythonCursor* native = Checked(self, ckFetch);
  if (!native) return nullptr;
  if (size == 0) {
    TPyCursorObject* obj = AsCursor(self);
    if (obj->ArraySize < 1) obj->ArraySize = 1;
    size = obj->ArraySize;
  }
  if (size < 1) size = 1;
  return FetchResult(native, fmMany, size);
}

PyObject* CursorFetchAll(PyObject* self, PyObject*) {
  TPythonCursor* native = Checked(self, ckFetch);
  return native ? FetchResult(native, fmAll, 0) : nullptr;
}

PyObject* CursorIter(PyObject* self) {
  return Checked(self, ckFetch) ? Py_NewRef(self) : nullptr;
}

// Iteration ends (no object, no exception) when no row comes.
PyObject* CursorIterNext(PyObject* self) {
  TPythonCursor* native = Checked(self, ckFetch);
  if (!native) return nullptr;
  PyObject* row = FetchResult(native, fmOne, 1);
  if (row == Py_None) {
    Py_DECREF(row);
    return nullptr;
  }
  return row;
}

// Only a missing row ends with StopIteration; failures propagate.
PyObject* CursorNext(PyObject* self, PyObject*) {
  TPythonCursor* native = Checked(self, ckFetch);
  if (!native) return nullptr;
  PyObject* row = FetchResult(native, fmOne, 1);
  if (row == Py_None) {
    Py_DECREF(row);
    native->ErrorHandler->SetErrorObject(PyExc_StopIteration, self);
    return nullptr;
  }
  return row;
}

PyObject* CursorScroll(PyObject* self, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"value", "mode", nullptr};
  int value = 0;
  const char* mode = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "i|s", const_cast<char**>(keywords), &value, &mode)) return nullptr;
  TPythonCursor* native = Checked(self, ckFetch);
  if (!native) return nullptr;
  bool absolute = false;
  if (mode && !SameTextAscii(mode, "relative")) {
    if (!SameTextAscii(mode, "absolute")) {
      native->ErrorHandler->RaiseError("ProgrammingError", "invalid scroll mode");
      return nullptr;
    }
    absolute = true;
  }
  return PyGuard(*native->ErrorHandler, kCursorErrorClass, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    if (!native->Scroll(value, absolute)) {
      native->ErrorHandler->RaiseBuiltinError(PyExc_IndexError, "invalid scroll value");
      return nullptr;
    }
    return Py_NewRef(self);
  });
}

PyObject* CursorSetInputSizes(PyObject* self, PyObject* args) {
  TPythonCursor* native = Checked(self, ckSetup);
  if (!native) return nullptr;
  const Py_ssize_t n = PyTuple_GET_SIZE(args);
  if (n == 0) {
    native->InputSizes.reset();
  } else {
    PyObject* first = PyTuple_GET_ITEM(args, 0);
    native->InputSizes = TPyRef::Borrow(PyTuple_Check(first) ? first : args);
  }
  return Py_NewRef(Py_None);
}

PyObject* CursorSetOutputSize(PyObject* self, PyObject* args) {
  int size = 0, column = 0;
  if (!PyArg_ParseTuple(args, "i|i", &size, &column)) return nullptr;
  return Checked(self, ckSetup) ? Py_NewRef(Py_None) : nullptr;
}

PyObject* CursorAddTypeCast(PyObject* self, PyObject* args) {
  TPythonCursor* native = Checked(self, ckSetup);
  return native ? ParseTypeCastArgs(*native, args) : nullptr;
}

PyObject* CursorClearTypeCast(PyObject* self, PyObject*) {
  TPythonCursor* native = Checked(self, ckSetup);
  if (!native) return nullptr;
  native->ClearTypeCast();
  return Py_NewRef(Py_None);
}

// Attributes

PyObject* GetConnectionAttr(PyObject* self, void*) {
  PyObject* conn = AsCursor(self)->Connection;
  return Py_NewRef(conn ? conn : Py_None);
}

PyObject* GetRowNumber(PyObject* self, void*) {
  TPythonCursor* native = NativeOf(self);
  if (!native || native->State == psNew || native->State >= psClosing || AsCursor(self)->Closed)
    return Py_NewRef(Py_None);
  return PyLong_FromLong(native->State >= psFetching ? native->RowNumber : 0);
}

PyObject* GetRowCountAttr(PyObject* self, void*) {
  TPythonCursor* native = NativeOf(self);
  if (!native || native->State >= psClosing) return PyLong_FromLong(-1);
  return PyGuard(*native->ErrorHandler, kCursorErrorClass, static_cast<PyObject*>(nullptr),
                 [&] { return PyLong_FromLong(native->GetRowCount()); });
}

PyObject* GetLastRowIdAttr(PyObject* self, void*) {
  TPythonCursor* native = NativeOf(self);
  if (!native || native->State == psNew || native->State >= psClosing) return Py_NewRef(Py_None);
  return PyGuard(*native->ErrorHandler, kCursorErrorClass, static_cast<PyObject*>(nullptr),
                 [&] { return native->GetLastRowId(); });
}

PyObject* GetRowType(PyObject* self, void*) {
  TPythonCursor* native = NativeOf(self);
  const TPythonRowType rowType = native ? native->RowType : rtTuple;
  switch (rowType) {
    case rtTuple: return Py_NewRef(reinterpret_cast<PyObject*>(&PyTuple_Type));
    case rtList: return Py_NewRef(reinterpret_cast<PyObject*>(&PyList_Type));
    case rtDict: return Py_NewRef(reinterpret_cast<PyObject*>(&PyDict_Type));
    default: ReporterOf(native).RaiseError("ProgrammingError", "invalid row type"); return nullptr;
  }
}

int SetRowType(PyObject* self, PyObject* value, void*) {
  TPythonCursor* native = Checked(self, ckClose);
  if (!native) return -1;
  std::string name;
  if (value && PyType_Check(value)) {
    name = reinterpret_cast<PyTypeObject*>(value)->tp_name;
  } else if (value && PyUnicode_Check(value)) {
    const char* text = PyUnicode_AsUTF8(value);
    if (!text) return -1;
    name = TrimStatement(text);
  }
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (name.empty() || !native->SetRowTypeByName(name)) {
    native->ErrorHandler->RaiseError("ProgrammingError", "invalid row type");
    return -1;
  }
  return 0;
}

}  // namespace

TObjectPtr<TPythonObject> TPythonCursorType::NewObject(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  TObjectPtr<TPythonObject> native = TPythonObjectType::NewObject(type, args, kwds);
  TPyCursorObject* obj = AsCursor(native->PyObj);
  obj->Description = Py_NewRef(Py_None);
  obj->Native = static_cast<TPythonCursor*>(native.get());
  obj->Connection = nullptr;
  obj->ArraySize = 1;
  obj->Closed = 0;
  return native;
}

PyObject* TPythonAccessCursor::GetLastRowId() {
  if (!LastInsertId) return Py_NewRef(Py_None);
  return CheckPy(PyLong_FromLongLong(*LastInsertId));
}

void TPythonAccessCursorType::AddTierMethods() {
  AddMethod("callproc", CursorCallProc, METH_VARARGS, ModuleDocEntry(mdCursorCallProc));
}

bool TPythonCursorType::Initialize(TPythonObjectType* argument) {
  FillTypeObject("cursor", ModuleDocEntry(mdCursor), sizeof(TPyCursorObject));
  AddMethod("setinputsizes", CursorSetInputSizes, METH_VARARGS, ModuleDocEntry(mdCursorSetInputSizes));
  AddMethod("execute", CursorExecute, METH_VARARGS, ModuleDocEntry(mdCursorExecute));
  AddMethod("executemany", CursorExecuteMany, METH_VARARGS, ModuleDocEntry(mdCursorExecuteMany));
  AddMethod("close", CursorClose, METH_NOARGS, ModuleDocEntry(mdCursorClose));
  AddMethod("fetchone", CursorFetchOne, METH_NOARGS, ModuleDocEntry(mdCursorFetchOne));
  AddMethod("fetchmany", CursorFetchMany, METH_VARARGS, ModuleDocEntry(mdCursorFetchMany));
  AddMethod("fetchall", CursorFetchAll, METH_NOARGS, ModuleDocEntry(mdCursorFetchAll));
  AddMethod("next", CursorNext, METH_NOARGS, ModuleDocEntry(mdCursorNext));
  AddMethod("scroll", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(CursorScroll)),
            METH_VARARGS | METH_KEYWORDS, ModuleDocEntry(mdCursorScroll));
  AddMethod("setoutputsize", CursorSetOutputSize, METH_VARARGS, ModuleDocEntry(mdCursorSetOutputSize));
  AddMethod("addtypecast", CursorAddTypeCast, METH_VARARGS, ModuleDocEntry(mdCursorAddTypeCast));
  AddTierMethods();
  AddMethod("cleartypecast", CursorClearTypeCast, METH_NOARGS, ModuleDocEntry(mdCursorClearTypeCast));
  AddMember("arraysize", T_INT, offsetof(TPyCursorObject, ArraySize), 0, ModuleDocEntry(mdCursorArraySize));
  AddMember("description", T_OBJECT, offsetof(TPyCursorObject, Description), READONLY, ModuleDocEntry(mdCursorDescription));
  AddGetSet("connection", GetConnectionAttr, nullptr, ModuleDocEntry(mdCursorConnection));
  AddGetSet("rownumber", GetRowNumber, nullptr, ModuleDocEntry(mdCursorRowNumber));
  AddGetSet("rowcount", GetRowCountAttr, nullptr, ModuleDocEntry(mdCursorRowCount));
  AddGetSet("lastrowid", GetLastRowIdAttr, nullptr, ModuleDocEntry(mdCursorLastRowId));
  AddGetSet("rowtype", GetRowType, SetRowType, ModuleDocEntry(mdCursorRowType));
  PyTypeObject* t = TypeObject_.get();
  t->tp_new = CursorNew;
  t->tp_init = CursorInit;
  t->tp_dealloc = CursorDealloc;
  t->tp_repr = CursorRepr;
  t->tp_iter = CursorIter;
  t->tp_iternext = CursorIterNext;
  return TPythonObjectType::Initialize(argument);
}

}  // namespace ostrix
