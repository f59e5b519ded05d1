/*
 * Builds the Python extension module: its functions, constants, types and exception classes, and
 * the native objects behind them. ModuleInit is the way in: the first successful call creates and
 * keeps one TPythonModuleType, whose type wrappers are made first and initialized by InitTypes.
 * Each call then creates a TPythonModule, and CreateModule fills the new module object's namespace
 * from those wrappers. The module functions reach the wrappers through the global ModuleType, so
 * it has to be set before they can run. Live modules are kept in one list that ModuleInit extends
 * and ModuleFree shortens, and the global Module follows its last entry.
 */
#include "python/module/PythonModule.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/CRConnectionPool.h"
#include "platform/DateUtils.h"
#include "platform/Format.h"
#include "python/PythonConsts.h"
#include "python/StartUp.h"
#include "python/module/PythonBinary.h"
#include "python/module/PythonConnection.h"
#include "python/module/PythonConnectionPool.h"
#include "python/module/PythonCursor.h"
#include "python/module/PythonDateTime.h"
#include "python/module/PythonDbTypes.h"
#include "python/module/PythonDescription.h"
#include "python/module/PythonErrors.h"

namespace ostrix {

// Null until ModuleInit has created a module type. Reset to null when InitTypes fails, so that the
// next import starts over with a new one.
TPythonModuleType* ModuleType = nullptr;
// The newest live module, or null when there is none. ModuleFree moves it back to the previous one
// when the newest goes.
TPythonModule* Module = nullptr;

namespace {

// The live module objects, oldest first; Module is the last.
std::vector<TPythonModule*>& LiveModules() {
  // The pointers do not own the modules: each one belongs to its Python module object and is
  // deleted by ModuleFree. A static local exists from the first call on, whatever the order in
  // which other globals are initialized.
  static std::vector<TPythonModule*> modules;
  return modules;
}

constexpr std::string_view kCrLf = "\r\n";

}  // namespace

// Each style other than psQMark yields "named", so a new style would need its own case here.
std::string_view ParamStyleName(TPythonParamStyle style) { return style == psQMark ? "qmark" : "named"; }

// ---------------------------------------------------------------------------
// Module information

std::string TPythonModuleInfoClass::GetCompactDBMSName() const {
  // Removes space characters and no other white space: "My Base" becomes "MyBase".
  std::string name(GetDBMSName());
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  return name;
}

// Uses the name without spaces because it becomes part of a web address; the titles keep the name
// as it is.
std::string TPythonModuleInfoClass::GetHomepagePath() const { return "python/" + GetCompactDBMSName(); }

std::string TPythonModuleInfoClass::GetProductTitle() const { return "ostrix for " + std::string(GetDBMSName()); }

std::string TPythonModuleInfoClass::GetFullProductTitle() const {
  return GetProductTitle() + " (DB API 2.0 interface)";
}

std::string TPythonModuleInfoClass::GetHomepage() const { return std::string(OSTRIX_HOMEPAGE) + GetHomepagePath(); }

// Joins title, description, version and homepage with blank lines between them and no line end
// after the last. InitMethods stores the result as the module's docstring.
std::string TPythonModuleInfoClass::GetModuleDoc() const {
  std::string doc = GetFullProductTitle();
  doc += kCrLf;
  doc += kCrLf;
  doc += ModuleDocEntry(mdModule);
  doc += kCrLf;
  doc += kCrLf;
  doc += "Version: ";
  doc += GetVersion();
  doc += kCrLf;
  doc += kCrLf;
  doc += "Homepage:";
  doc += kCrLf;
  doc += "    ";
  doc += GetHomepage();
  return doc;
}

// ---------------------------------------------------------------------------
// Module functions

namespace {

// The class under which the guard reports C++ failures in Date and the three FromTicks functions.
// Errors raised by the interpreter itself keep their own class.
constexpr std::string_view kTicksErrorClass = "ProgrammingError";

// A second given as a float: whole seconds (rounded down) and microseconds
// (rounded half to even). A second that no int holds is out of range.
bool SplitSeconds(double second, int& whole, int& microsecond) {
  // Rounding down keeps the fraction from being negative: 12.5 gives 12 and 500000, -0.5 gives -1
  // and 500000.
  const double floor = std::floor(second);
  // The range is tested before the cast, because converting a double that int cannot hold is
  // undefined behaviour; NaN and infinities stop here too. Values such as -1 or 75 pass and are
  // refused by the Python type that receives them.
  if (!std::isfinite(floor) || floor < -2147483648.0 || floor > 2147483647.0) {
    PyErr_SetString(PyExc_ValueError, "second must be in 0..59");
    return false;
  }
  whole = static_cast<int>(floor);
  microsecond = static_cast<int>(std::nearbyint((second - floor) * 1000000.0));
  return true;
}

// Returns a new reference, or nullptr with an exception pending. An out-of-range part, such as
// month 13, therefore surfaces as the ValueError of the datetime type and not as a DB-API class.
PyObject* CallDateTimeType(PyObject* type, PyObject* args) {
  if (!type) {
    PyErr_SetString(PyExc_ImportError, "the datetime module is not available");
    return nullptr;
  }
  return PyObject_Call(type, args, nullptr);
}

// connect(...) is the same as calling the connection type: arguments go on unchanged and the type
// does the checking. kwds may be null, which PyObject_Call accepts.
PyObject* ModuleConnect(PyObject*, PyObject* args, PyObject* kwds) {
  return PyObject_Call(reinterpret_cast<PyObject*>(ModuleType->ConnectionType->TypeObject()), args, kwds);
}

PyObject* ModuleDate(PyObject*, PyObject* args) {
  int year, month, day;
  if (!PyArg_ParseTuple(args, "iii", &year, &month, &day)) return nullptr;
  return PyGuard(kTicksErrorClass, static_cast<PyObject*>(nullptr), [&] { return NewPyDate(year, month, day); });
}

PyObject* ModuleTime(PyObject*, PyObject* args) {
  int hour, minute, whole, microsecond;
  double second;
  PyObject* timezone = nullptr;
  if (!PyArg_ParseTuple(args, "iid|O", &hour, &minute, &second, &timezone)) return nullptr;
  if (!SplitSeconds(second, whole, microsecond)) return nullptr;
  TPythonDateTime_CAPI* dt = PythonDateTime();
  // Without a time zone a shorter tuple is built, since Py_BuildValue fails on a null pointer for
  // "O". An explicit None is an ordinary object and is passed on.
  TPyRef call = TPyRef::Steal(timezone ? Py_BuildValue("(iiiiO)", hour, minute, whole, microsecond, timezone)
                                       : Py_BuildValue("(iiii)", hour, minute, whole, microsecond));
  if (!call) return nullptr;
  return CallDateTimeType(dt ? dt->Time.get() : nullptr, call.get());
}

PyObject* ModuleTimestamp(PyObject*, PyObject* args) {
  int year, month, day, hour = 0, minute = 0, whole, microsecond;
  double second = 0.0;
  PyObject* timezone = nullptr;
  // The time parts are optional and start at zero, so Timestamp(2024, 5, 6) means midnight. The
  // default second 0.0 goes through SplitSeconds like a given one, which also sets whole and
  // microsecond.
  if (!PyArg_ParseTuple(args, "iii|iidO", &year, &month, &day, &hour, &minute, &second, &timezone)) return nullptr;
  if (!SplitSeconds(second, whole, microsecond)) return nullptr;
  TPythonDateTime_CAPI* dt = PythonDateTime();
  TPyRef call = TPyRef::Steal(
      timezone ? Py_BuildValue("(iiiiiiiO)", year, month, day, hour, minute, whole, microsecond, timezone)
               : Py_BuildValue("(iiiiiii)", year, month, day, hour, minute, whole, microsecond));
  if (!call) return nullptr;
  return CallDateTimeType(dt ? dt->DateTime.get() : nullptr, call.get());
}

// The local date and time of a number of seconds since 1970-01-01 00:00 UTC,
// by the time-zone rules of that date.
struct LocalTicks {
  int Year, Month, Day, Hour, Minute, Second, Microsecond;
};

LocalTicks TicksToLocal(double ticks) {
  // Beyond ±1e13 seconds (about 300000 years) no date-time exists.
  if (!std::isfinite(ticks) || std::fabs(ticks) > 1e13)
    throw Exception(Format("%s is not a valid number of seconds", {std::to_string(ticks)}));
  // Floor, not truncation, so that times before 1970 keep a fraction of zero or more: -0.25
  // becomes second -1 with 750000 microseconds.
  auto whole = static_cast<int64_t>(std::floor(ticks));
  int microsecond = static_cast<int>(std::nearbyint((ticks - std::floor(ticks)) * 1000000.0));
  // For example 1.9999996 leaves the fraction 0.9999996, which rounds to 1000000 microseconds; the
  // carry turns this into second 2 and 0 microseconds. It must come before the conversion below so
  // that the minute, hour and date can roll over as well.
  if (microsecond >= 1000000) {  // the fraction rounds up to the next second
    microsecond -= 1000000;
    ++whole;
  }
  const TDateTime local = LocalTimeFromUTC(IncSecond(EncodeDate(1970, 1, 1), whole));
  LocalTicks out{};
  int ms;
  DecodeDateTime(local, out.Year, out.Month, out.Day, out.Hour, out.Minute, out.Second, ms);
  // The fraction was set aside before the conversion, and the decoded ms is ignored because it is
  // coarser than a microsecond.
  out.Microsecond = microsecond;
  return out;
}

// Shared body of the three FromTicks functions; make turns the local parts into the wanted Python
// object.
template <class Make>
PyObject* FromTicks(PyObject* args, Make make) {
  double ticks;
  if (!PyArg_ParseTuple(args, "d", &ticks)) return nullptr;
  // TicksToLocal runs inside the guard, so a number it refuses becomes a ProgrammingError. The
  // argument parsing above stays outside because its failure has already left an exception
  // pending.
  return PyGuard(kTicksErrorClass, static_cast<PyObject*>(nullptr), [&] { return make(TicksToLocal(ticks)); });
}

PyObject* ModuleDateFromTicks(PyObject*, PyObject* args) {
  return FromTicks(args, [](const LocalTicks& t) { return NewPyDate(t.Year, t.Month, t.Day); });
}

PyObject* ModuleTimeFromTicks(PyObject*, PyObject* args) {
  return FromTicks(args, [](const LocalTicks& t) { return NewPyTime(t.Hour, t.Minute, t.Second, t.Microsecond); });
}

PyObject* ModuleTimestampFromTicks(PyObject*, PyObject* args) {
  return FromTicks(args, [](const LocalTicks& t) {
    return NewPyDateTime(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Microsecond);
  });
}

PyObject* ModuleBinary(PyObject*, PyObject* args) {
  return PyObject_Call(reinterpret_cast<PyObject*>(ModuleType->BinaryType->TypeObject()), args, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Module object

TPythonModule::TPythonModule() = default;

TPythonModule::~TPythonModule() {
  // The pool object is released before the pool managers are freed.
  ConnectionPool.reset();
  // ModuleFree takes the module out of the list before deleting it, so the list is empty here when
  // the last one goes. While another module lives, the managers stay for it.
  if (LiveModules().empty()) FreePoolManagers();
  NaN.reset();
  Infinity.reset();
  NegInfinity.reset();
  dateTime_.reset();
  array_.reset();
}

// Sets up the pool managers before CreateModule, which creates the connection_pool object.
void TPythonModule::AfterConstruction() {
  InitPoolManagers();
  CreateModule();
  dateTime_ = AcquirePythonDateTime();
  // A weak reference lets live modules share one array table without keeping it alive. It goes
  // with its last holder, and the next module then makes a new one.
  static std::weak_ptr<TPythonArray_CAPI> sharedArray;
  array_ = sharedArray.lock();
  if (!array_) {
    array_ = std::make_shared<TPythonArray_CAPI>();
    sharedArray = array_;
  }
}

// DBTypeInfos has to be set before CreateModule runs, because AddDbType looks up the name of each
// type code through it.
const TDBTypeInfos& TPythonModule::GetDBTypeInfos() const { return *DBTypeInfos; }

// By default each group is empty, which gives type objects without any codes.
std::vector<uint16_t> TPythonModule::GetDbTypeGroup(int) const { return {}; }

// A code missing from the type table throws. During CreateModule this makes the import fail, so
// the groups may list known codes only.
std::string TPythonModule::GetDbTypeGroupName(uint16_t code) const {
  const TDBTypeInfo* info = GetDBTypeInfos().FindTypeInfo(code);
  if (!info) throw Exception(Format("cannot find type info for %d", {code}));
  return std::string(info->Name);
}

// Needs ModuleType with its types initialized, since each Add step reads from its wrappers. Each C
// API result goes through CheckPy, so the first failure leaves the try block with the
// interpreter's exception pending.
void TPythonModule::CreateModule() {
  PyObj = CheckPy(PyModule_Create2(&ModuleType->ModuleDef, 1013));
  try {
    AddErrors();
    AddDbTypes();
    AddConnectionPool();
    CheckPy(PyModule_AddStringConstant(PyObj, "apilevel", "2.0"));
    CheckPy(PyModule_AddIntConstant(PyObj, "threadsafety", 2));
    CheckPy(PyModule_AddStringConstant(PyObj, "paramstyle", std::string(ParamStyleName(GetParamStyle())).c_str()));
    const std::string version(ModuleType->ClassType().GetModuleInfoClass().GetVersion());
    CheckPy(PyModule_AddStringConstant(PyObj, "version", version.c_str()));
  } catch (...) {
    // The module object goes; its free function finds no native module.
    Py_CLEAR(PyObj);
    // Passed on so that ModuleInit reports the failure and returns nullptr.
    throw;
  }
}

void TPythonModule::AddErrors() {
  // InitTypes must have filled the list by now; an empty one would add no classes and raise no
  // error. PyModule_AddType enters each class under the part of its name after the last dot and
  // takes its own reference, so the borrowed result of ExceptionAt is enough.
  TPythonErrorType& errors = *ModuleType->ErrorType;
  for (int i = 0; i < errors.ExceptionCount(); ++i)
    CheckPy(PyModule_AddType(PyObj, reinterpret_cast<PyTypeObject*>(errors.ExceptionAt(i))));
}

// Publishes one type object under name. Its Values dictionary maps each database type code to the
// name of that type; a code listed twice simply sets the same entry again.
void TPythonModule::AddDbType(const char* name, const std::vector<uint16_t>& codes) {
  TPythonDbTypesType& wrapper = *ModuleType->DbTypesType;
  TPyRef object = TPyRef::Steal(CheckPy(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(wrapper.TypeObject()))));
  // The cast relies on the object having been made by the DbTypesType type object just above.
  auto* dbType = reinterpret_cast<TPyDbTypeObject*>(object.get());
  TPyRef values = TPyRef::Steal(CheckPy(PyDict_New()));
  for (uint16_t code : codes) {
    const std::string name = GetDbTypeGroupName(code);
    TPyRef key = TPyRef::Steal(CheckPy(PyLong_FromLong(code)));
    TPyRef text = TPyRef::Steal(CheckPy(NewUnicodeFromUtf8(name)));
    CheckPy(PyDict_SetItem(values.get(), key.get(), text.get()));
  }
  // release() hands the dictionary's reference to the object, and the macro drops whatever the
  // field held before.
  Py_XSETREF(dbType->Values, values.release());
  // The caller's pointer must not be stored as it is: for the specific type, AddDbTypes passes the
  // characters of a local string.
  dbType->Name = wrapper.KeepName(name);
  CheckPy(PyModule_AddObjectRef(PyObj, name, object.get()));
}

// The numbers 0 to 5 are the agreement with GetDbTypeGroup: strings, binaries, numbers,
// date-times, row ids, and last the module's specific types. Renumbering here without changing the
// groups there would attach codes to the wrong object.
void TPythonModule::AddDbTypes() {
  AddDbType("STRING", GetDbTypeGroup(0));
  AddDbType("BINARY", GetDbTypeGroup(1));
  AddDbType("NUMBER", GetDbTypeGroup(2));
  AddDbType("DATETIME", GetDbTypeGroup(3));
  AddDbType("ROWID", GetDbTypeGroup(4));
  CheckPy(PyModule_AddType(PyObj, ModuleType->BinaryType->TypeObject()));
  const std::string specific(ModuleType->SpecificType->ClassType().GetTypeName());
  AddDbType(specific.c_str(), GetDbTypeGroup(5));
  // The module keeps its own reference to the number objects in its fields, so they survive a
  // script that rebinds or deletes the attribute.
  auto make = [](TPythonSpecialNumberType& type) {
    return TPyRef::Steal(CheckPy(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type.TypeObject()))));
  };
  NaN = make(*ModuleType->NaNType);
  CheckPy(PyModule_AddObjectRef(PyObj, "NaN", NaN.get()));
  Infinity = make(*ModuleType->InfinityType);
  CheckPy(PyModule_AddObjectRef(PyObj, "Infinity", Infinity.get()));
  NegInfinity = make(*ModuleType->NegInfinityType);
}

void TPythonModule::AddConnectionPool() {
  PyObject* type = reinterpret_cast<PyObject*>(ModuleType->ConnectionPoolingType->TypeObject());
  // Held in the field as well as in the namespace, so the destructor can decide when this
  // reference goes.
  ConnectionPool = TPyRef::Steal(CheckPy(PyObject_CallNoArgs(type)));
  CheckPy(PyModule_AddObjectRef(PyObj, "connection_pool", ConnectionPool.get()));
}

// subType is set to 0 on each path. Only text looks at size: 65535 still gives dtString, 65536
// gives dtMemo.
uint16_t TPythonModule::GetDataTypeForPython(TPythonType type, int64_t size, uint16_t& subType) const {
  subType = 0;
  switch (type) {
    case ptLong: return dtInt64;
    case ptFloat: return dtFloat;
    case ptUnicode: return size < 65536 ? dtString : dtMemo;
    case ptBytes: return dtBytes;
    case ptBinary: return dtBlob;
    case ptDate: return dtDate;
    // The type for a time of day comes from GetTimeDataType instead of being fixed here.
    case ptTime: return GetTimeDataType();
    case ptDateTime: return dtTimeStamp;
    case ptBool: return dtBoolean;
    default: return dtUnknown;
  }
}

// Not an exact inverse of GetDataTypeForPython: several database types share one Python type. The
// integer types all give ptLong, and the decimal types dtCurrency, dtBCD and dtFmtBCD give
// ptFloat. The subtype is ignored.
TPythonType TPythonModule::GetPythonTypeForDataType(uint16_t dataType, uint16_t) const {
  switch (dataType) {
    case dtString: case dtExtString: case dtWideString: case dtExtWideString: case dtChar: case dtWideChar:
    case dtMemo: case dtWideMemo: case dtGuid:
      return ptUnicode;
    case dtTinyInt: case dtSmallInt: case dtInteger: case dtInt64: case dtByte: case dtWord: case dtLongWord:
    case dtUInt64:
      return ptLong;
    case dtSingle: case dtFloat: case dtExtended: case dtCurrency: case dtBCD: case dtFmtBCD:
      return ptFloat;
    case dtDate:
      return ptDate;
    case dtTime: case dtPythonTime: case dtPythonTimeStamp:
      return ptTime;
    case dtDateTime: case dtTimeStamp: case dtTimeStampOffset:
      return ptDateTime;
    case dtBoolean:
      return ptBool;
    case dtBytes: case dtVarBytes: case dtBytesByRef: case dtExtVarBytes:
      return ptBytes;
    case dtBlob:
      return ptBinary;
    case dtObject: case dtReserved36: case dtArray: case dtTable: case dtCursor: case dtXML:
      return ptSpecific;
    default:
      return ptUnknown;
  }
}

// Recognizes no object, but still sets subType so that the caller reads a defined value.
uint16_t TPythonModule::GetDataTypeForSpecific(PyObject*, uint16_t& subType) const {
  subType = 0;
  return dtUnknown;
}

// ---------------------------------------------------------------------------
// Module type

const TPythonModuleClass& TPythonModuleTypeClass::GetModuleClass() const { return TPythonModule::Class; }
const TPythonModuleInfoClass& TPythonModuleTypeClass::GetModuleInfoClass() const { return TPythonModuleInfo::Class; }
// A class returned in place of this one must create a wrapper derived from TPythonErrorType, or
// CreateWrapper throws. The binary and db-types getters are bound in the same way to
// TPythonBinaryType and TPythonDbTypesType.
const TPythonObjectTypeClass& TPythonModuleTypeClass::GetErrorTypeClass() const { return TPythonErrorType::Class; }
const TPythonObjectTypeClass& TPythonModuleTypeClass::GetConnectionTypeClass() const {
  return TPythonConnectionType::Class;
}
const TPythonObjectTypeClass& TPythonModuleTypeClass::GetCursorTypeClass() const { return TPythonCursorType::Class; }
const TPythonObjectTypeClass& TPythonModuleTypeClass::GetDescriptionTypeClass() const {
  return TPythonDescriptionType::Class;
}
const TPythonObjectTypeClass& TPythonModuleTypeClass::GetBinaryTypeClass() const { return TPythonBinaryType::Class; }
const TPythonObjectTypeClass& TPythonModuleTypeClass::GetDbTypesTypeClass() const {
  return TPythonDbTypesType::Class;
}
const TPythonObjectTypeClass& TPythonModuleTypeClass::GetConnectionPoolTypeClass() const {
  return TPythonConnectionPoolType::Class;
}
const TPythonObjectTypeClass& TPythonModuleTypeClass::GetConnectionPoolingTypeClass() const {
  return TPythonConnectionPoolingType::Class;
}

TPythonModuleType::TPythonModuleType() = default;
TPythonModuleType::~TPythonModuleType() = default;

namespace {

// Creates a wrapper through its class object and checks that it really is a T. On a mismatch the
// throw happens while wrapper still owns the object, so it is freed; ownership moves to the typed
// pointer only after the check.
template <class T>
TObjectPtr<T> CreateWrapper(const TPythonObjectTypeClass& cls, TPythonModuleType* owner) {
  TObjectPtr<TPythonObjectType> wrapper = cls.Create(owner);
  T* typed = dynamic_cast<T*>(wrapper.get());
  if (!typed) throw Exception(Format("%s is no %s", {cls.ClassName(), T::Class.ClassName()}));
  wrapper.release();
  return TObjectPtr<T>(typed);
}

}  // namespace

// Creates the wrapper objects and the module definition; the wrappers are initialized later, in
// InitTypes. The specific and special number types are fixed, the others come from the class
// getters.
void TPythonModuleType::AfterConstruction() {
  const TPythonModuleTypeClass& cls = ClassType();
  ErrorType = CreateWrapper<TPythonErrorType>(cls.GetErrorTypeClass(), this);
  ConnectionType = CreateWrapper<TPythonObjectType>(cls.GetConnectionTypeClass(), this);
  DescriptionType = CreateWrapper<TPythonObjectType>(cls.GetDescriptionTypeClass(), this);
  CursorType = CreateWrapper<TPythonObjectType>(cls.GetCursorTypeClass(), this);
  BinaryType = CreateWrapper<TPythonBinaryType>(cls.GetBinaryTypeClass(), this);
  DbTypesType = CreateWrapper<TPythonDbTypesType>(cls.GetDbTypesTypeClass(), this);
  SpecificType = CreateWrapper<TPythonSpecificType>(TPythonSpecificType::Class, this);
  NaNType = CreateWrapper<TPythonSpecialNumberType>(TPythonNaNType::Class, this);
  InfinityType = CreateWrapper<TPythonSpecialNumberType>(TPythonInfinityType::Class, this);
  NegInfinityType = CreateWrapper<TPythonSpecialNumberType>(TPythonNegInfinityType::Class, this);
  ConnectionPoolType = CreateWrapper<TPythonObjectType>(cls.GetConnectionPoolTypeClass(), this);
  ConnectionPoolingType = CreateWrapper<TPythonObjectType>(cls.GetConnectionPoolingTypeClass(), this);
  InitMethods();
}

void TPythonModuleType::InitMethods() {
  // ModuleConnect takes a third parameter, so it is cast to the table's function type by way of
  // void (*)(). METH_KEYWORDS makes the interpreter call it with all three arguments; without the
  // flag the call would not match the function.
  AddMethod("connect", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ModuleConnect)),
            METH_VARARGS | METH_KEYWORDS, ModuleDocEntry(mdConnect));
  AddMethod("Date", ModuleDate, METH_VARARGS, ModuleDocEntry(mdDate));
  AddMethod("Time", ModuleTime, METH_VARARGS, ModuleDocEntry(mdTime));
  AddMethod("Timestamp", ModuleTimestamp, METH_VARARGS, ModuleDocEntry(mdTimestamp));
  AddMethod("DateFromTicks", ModuleDateFromTicks, METH_VARARGS, ModuleDocEntry(mdDateFromTicks));
  AddMethod("TimeFromTicks", ModuleTimeFromTicks, METH_VARARGS, ModuleDocEntry(mdTimeFromTicks));
  AddMethod("TimestampFromTicks", ModuleTimestampFromTicks, METH_VARARGS, ModuleDocEntry(mdTimestampFromTicks));
  AddMethod("Binary", ModuleBinary, METH_VARARGS, ModuleDocEntry(mdBinary));

  const TPythonModuleInfoClass& info = ClassType().GetModuleInfoClass();
  // A module without a name, a description or a connect text is refused here, and ModuleInit turns
  // the throw into an ImportError.
  if (info.GetModuleName().empty() || ModuleDocEntry(mdModule).empty() || ModuleDocEntry(mdConnect).empty())
    throw Exception("the TPythonModuleInfo.GetModuleName method must be overriden");
  // ModuleDef stores plain pointers into name_ and doc_, so neither string may change or go away
  // while the definition is in use.
  name_ = std::string(info.GetModuleName());
  doc_ = info.GetModuleDoc();
  ModuleDef = PyModuleDef{};
  ModuleDef.m_base = PyModuleDef_HEAD_INIT;
  ModuleDef.m_name = name_.c_str();
  ModuleDef.m_doc = doc_.c_str();
  ModuleDef.m_size = -1;  // no per-module state
  // Taken after the last AddMethod call above, so that the definition gets the finished table.
  ModuleDef.m_methods = MethodTable();
  ModuleDef.m_free = ModuleFree;
}

// The order matters: ErrorType comes first because ConnectionType receives it as its argument. The
// names are used just for the failure message.
void TPythonModuleType::InitTypes() {
  const std::pair<TPythonObjectType*, const char*> order[] = {
      {ErrorType.get(), "Error"},         {ConnectionType.get(), "connection"},
      {CursorType.get(), "cursor"},       {DescriptionType.get(), "description"},
      {BinaryType.get(), "binary"},       {DbTypesType.get(), "typecast"},
      {SpecificType.get(), "specific"},   {NaNType.get(), "NaN"},
      {InfinityType.get(), "infinity"},   {NegInfinityType.get(), "neginfinity"},
      {ConnectionPoolType.get(), "connection_pool"}, {ConnectionPoolingType.get(), "connection_pool"},
  };
  for (const auto& [wrapper, name] : order) {
    TPythonObjectType* argument = wrapper == ConnectionType.get() ? ErrorType.get() : nullptr;
    if (!wrapper->Initialize(argument)) {
      // The interpreter's exception is dropped because the failure goes on as a C++ exception,
      // whose text ModuleInit puts into an ImportError.
      PyErr_Clear();
      throw Exception(Format("`%s` type object initialization failed", {name}));
    }
  }
}

// ---------------------------------------------------------------------------
// Import

PyObject* ModuleInit(const TPythonModuleTypeClass& moduleTypeClass) {
  try {
    StartUp();
    if (!ModuleType) {
      // The Python tier's converters go to the registry of the framework
      // connection class behind the module's connections, once per process.
      static bool convertersRegistered = false;
      // The flag outlives a failed import, so a second attempt does not register the converters
      // again. It is set after the registration, so one that throws is tried again.
      if (!convertersRegistered) {
        const auto* connectionClass =
            dynamic_cast<const TPythonConnectionClass*>(&moduleTypeClass.GetConnectionTypeClass().GetObjectClass());
        if (TConverterManager* manager = connectionClass ? connectionClass->GetConverterManager() : nullptr)
          moduleTypeClass.GetModuleClass().GetConverterManagerClass().RegisterConverters(*manager);
        convertersRegistered = true;
      }
      TObjectPtr<TPythonModuleType> type = moduleTypeClass.Create();
      // Published before InitTypes so that the global is in place while the types are initialized;
      // the handler below takes it back on failure.
      ModuleType = type.get();
      try {
        ModuleType->InitTypes();
      } catch (...) {
        // Types the interpreter has readied stay referenced by it: the
        // failed module type is kept, unused, for the rest of the process.
        ModuleType = nullptr;
        (void)type.release();
        throw;
      }
      (void)type.release();  // lives until the process ends
    }
    // ModuleType has to be set by now, because CreateModule reads the module definition and the
    // wrappers through it.
    TObjectPtr<TPythonObject> created = moduleTypeClass.GetModuleClass().Create();
    auto* module = static_cast<TPythonModule*>(created.get());
    // Listed only once it is complete, so neither Module nor ModuleFree can find a half-built
    // module.
    LiveModules().push_back(module);
    Module = module;
    (void)created.release();  // freed by ModuleFree with its module object
    // The interpreter receives the reference that PyModule_Create2 returned; the native module
    // keeps a plain pointer.
    return module->PyObj;
  } catch (const EPythonError&) {
    // This handler stands before the others, which would overwrite the exception the interpreter
    // has already set. The generic text is used when none is pending, since returning nullptr
    // without an exception is itself an error to Python.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "ostrix initialization failed");
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_ImportError, "ostrix initialization failed");
  }
  return nullptr;
}

// The m_free function of the module definition, called when a module object is deallocated. An
// object that is not in the list is left alone.
void ModuleFree(void* module) {
  std::vector<TPythonModule*>& live = LiveModules();
  auto it = std::find_if(live.begin(), live.end(), [&](TPythonModule* m) { return m->PyObj == module; });
  if (it == live.end()) return;
  TPythonModule* freed = *it;
  live.erase(it);
  // With modules A and B alive, freeing B makes A current again, and freeing A then leaves null.
  Module = live.empty() ? nullptr : live.back();
  PyDeallocGuard(static_cast<PyObject*>(module), "InternalError", [&] {
    // Cleared first so that the native module no longer points to an object already being
    // deallocated. The owner pointer then deletes the native module at the end of the guarded
    // body, so a failure there is reported and cannot leave this function.
    freed->PyObj = nullptr;
    TObjectPtr<TPythonObject> owner(freed);
  });
}

}  // namespace ostrix
