// SQL functions written in this system's code, registered on a SQLite
// database: TCustomLiteFunctionDesc (one function: name, argument count,
// the conversions between SQLite values and Variants), TLiteFunctionDesc
// (one that calls a scalar or step/final callback), TSQLiteFunctionManager
// (the functions of one connection), and the built-in mathematical
// functions (RegisterMathFunctions).
//
// Implemented in SQLiteFunction.cpp (descriptors, manager, the SQLite
// callbacks) and SQLiteFunctionMath.cpp (the mathematical functions).
//
// Rules the callbacks keep:
// - SQLite finds the descriptor as the function's user data
//   (sqlite3_user_data).
// - No exception leaves a callback: a failure becomes sqlite3_result_error
//   with the exception's message (sqlite3_result_error_nomem when memory
//   runs out), so the statement fails with that message.
// - A descriptor lives while SQLite holds it: every registration hands SQLite
//   a destroy callback, and a descriptor that its manager lets go of while
//   SQLite still holds it (SQLite refuses to drop a function while a
//   statement runs) frees itself when SQLite releases it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ClassDesc.h"
#include "platform/Variant.h"
#include "sqlengine/SQLiteHost.h"

namespace ostrix {

class TLiteFunctionDesc;

// A function's body: the arguments as Variants (SQL NULL as Null) to the
// result. The step routine of an aggregate receives one row's arguments;
// its final routine gives the group's result.
using TLiteFunction = Variant (*)(std::span<const Variant> args);
using TLiteStepFunction = void (*)(std::span<const Variant> args);
using TLiteFinalFunction = Variant (*)();
using TLiteFunctionMethod = std::function<Variant(std::span<const Variant> args)>;
using TLiteStepMethod = std::function<void(std::span<const Variant> args)>;
using TLiteFinalMethod = std::function<Variant()>;

// One SQL function of a connection.
class TCustomLiteFunctionDesc : public TObject {
public:
  OSTRIX_CLASS(TCustomLiteFunctionDesc, TObject, TClassDesc)

  // The text representation is fixed here by the host's text mode:
  // SQLITE_UTF16 in UTF-8 mode, SQLITE_UTF8 in 8-bit mode.
  TCustomLiteFunctionDesc(SQLiteHost* connection, std::string name, int32_t argCount);

  // Registers the function on the host's open database (the result is
  // ignored: a function SQLite refuses is absent).
  void Register();
  // Removes the function from the open database; nothing when the host is
  // not connected.
  void Unregister();

  // SQLite's registration of this function under name with userData; the
  // three are kept for the layouts of SQLite's function context of older
  // libraries and behave alike here.
  virtual void RegisterFunction(const char* name, void* userData) = 0;
  virtual void RegisterFunction387(const char* name, void* userData) = 0;
  virtual void RegisterFunction325(const char* name, void* userData) = 0;
  // The callbacks: a scalar call, one aggregate step, the aggregate's end.
  virtual void CallFunction(sqlite3_context* context, int argCount, sqlite3_value** args) = 0;
  virtual void StepFunction(sqlite3_context* context, int argCount, sqlite3_value** args) = 0;
  virtual void FinalFunction(sqlite3_context* context) = 0;

  // SQLite's values as Variants: integers as Int64, reals as Double, texts
  // by the text mode (UTF-16 with UseUnicode, else UTF-8; 8-bit mode: the
  // bytes unchanged), blobs as byte arrays with bounds 0 .. n - 1, NULL as
  // Null; "Unknown data type" for any other kind.
  void GetArgValues(std::vector<Variant>& values, sqlite3_context* context, int argCount, sqlite3_value** args);
  // A Variant as the function's result: Null as NULL; integer kinds and
  // Boolean (-1, 0) as INTEGER; Single, Double and Currency as REAL; a date
  // as its text; byte arrays and blobs as BLOB (an empty one too, not NULL);
  // everything else (texts, the unsigned 64-bit integer, Empty) as TEXT.
  void SetResultValue(sqlite3_context* context, const Variant& value);

  SQLiteHost* Connection() const { return connection_; }
  const std::string& Name() const { return name_; }
  int32_t ArgCount() const { return argCount_; }
  int32_t TextRepresentation() const { return textRepresentation_; }

  // How many registrations SQLite holds now.
  int SQLiteHolds() const { return holds_; }
  // Hands the descriptor over to SQLite's holds: freed now when SQLite holds
  // none, else when SQLite releases the last.
  static void Retire(TObjectPtr<TCustomLiteFunctionDesc> desc);

protected:
  // SQLite's create-function call with this descriptor's callbacks; the
  // descriptor is held for SQLite until SQLite calls the destroy callback
  // (also when it refuses the registration).
  void CreateFunction(const char* name, void* userData, bool scalar);
  // The flags the function is registered with: the text representation.
  virtual int32_t RegistrationFlags() const { return textRepresentation_; }
  // A text representation other than the host's (before registering).
  void SetTextRepresentation(int32_t value) { textRepresentation_ = value; }

private:
  static void ReleaseHold(void* userData) noexcept;

  SQLiteHost* connection_;
  std::string name_;
  int32_t argCount_;
  int32_t textRepresentation_;
  int holds_ = 0;
  bool retired_ = false;
};

class TLiteFunctionDescClass
    : public TClassOf<TLiteFunctionDesc, SQLiteHost*, std::string, int32_t, TLiteFunctionMethod> {
public:
  using TClassOf::TClassOf;
};

// A function that calls its callbacks: a scalar function when the scalar
// function or method is set, else an aggregate of step and final.
class TLiteFunctionDesc : public TCustomLiteFunctionDesc {
public:
  OSTRIX_CLASS(TLiteFunctionDesc, TCustomLiteFunctionDesc, TClassImpl<TLiteFunctionDesc, TLiteFunctionDescClass>)

  // The scalar method is scalarMethod; every other callback stays unset.
  TLiteFunctionDesc(SQLiteHost* connection, std::string name, int32_t argCount, TLiteFunctionMethod scalarMethod);

  void RegisterFunction(const char* name, void* userData) override;
  void RegisterFunction387(const char* name, void* userData) override;
  void RegisterFunction325(const char* name, void* userData) override;
  // The arguments as Variants, the scalar method (or function), its result.
  void CallFunction(sqlite3_context* context, int argCount, sqlite3_value** args) override;
  // The arguments as Variants to the step method (or routine); no result.
  void StepFunction(sqlite3_context* context, int argCount, sqlite3_value** args) override;
  // The final method (or function) and its result.
  void FinalFunction(sqlite3_context* context) override;

  bool IsScalar() const { return ScalarFunction != nullptr || static_cast<bool>(ScalarMethod); }

  TLiteFunction ScalarFunction = nullptr;
  TLiteStepFunction StepRoutine = nullptr;
  TLiteFinalFunction FinalRoutine = nullptr;
  TLiteStepMethod StepMethod;
  TLiteFinalMethod FinalMethod;
  TLiteFunctionMethod ScalarMethod;
};

class TSQLiteFunctionManager;
// The class reference of function managers: a connection creates its manager
// from the class it names.
class TSQLiteFunctionManagerClass : public TClassOf<TSQLiteFunctionManager, SQLiteHost*> {
public:
  using TClassOf::TClassOf;
};

// The functions of one connection, registered on its database while it is
// connected. The manager owns the descriptors (a descriptor SQLite still
// holds when it leaves the list lives on until SQLite releases it, and keeps
// using its host: the host closes its database before it goes).
class TSQLiteFunctionManager : public TObject {
public:
  OSTRIX_CLASS(TSQLiteFunctionManager, TObject, TClassImpl<TSQLiteFunctionManager, TSQLiteFunctionManagerClass>)

  explicit TSQLiteFunctionManager(SQLiteHost* connection) : connection_(connection) {}
  // UnregisterAll.
  ~TSQLiteFunctionManager() override;

  // The descriptor class RegisterFunction creates: TLiteFunctionDesc.
  virtual const TLiteFunctionDescClass& GetFunctionDescClass() const;

  // A new descriptor of GetFunctionDescClass, added with AddFunction.
  void RegisterFunction(std::string_view name, int32_t argCount, TLiteFunctionMethod scalarMethod);
  // Removes the descriptor of the same name and argument count, then
  // registers desc (when connected) and keeps it.
  void AddFunction(TObjectPtr<TCustomLiteFunctionDesc> desc);
  // Unregisters desc and lets it go.
  void RemoveFunction(TCustomLiteFunctionDesc* desc);
  // The descriptor whose name equals name byte for byte (case-sensitive) and
  // whose argument count is argCount; nullptr when none.
  TCustomLiteFunctionDesc* FindFunction(std::string_view name, int32_t argCount) const;
  // Registers every descriptor in list order on the open database; nothing
  // when not connected.
  void RegisterAll();
  // Unregisters every descriptor (when connected), then lets them all go.
  void UnregisterAll();

  int Count() const { return static_cast<int>(items_.size()); }
  TCustomLiteFunctionDesc* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
  SQLiteHost* Connection() const { return connection_; }

private:
  SQLiteHost* connection_;
  std::vector<TObjectPtr<TCustomLiteFunctionDesc>> items_;
};

// The 22 mathematical functions, registered on manager in this order: COS,
// SIN, TAN, COT, ACOS, ASIN, ATAN, ATAN2, DEGREES, RADIANS, TRUNCATE, ROUND,
// CEILING, FLOOR, MOD, POWER, SQRT, SIGN, RAND, EXP, LOG, LOG10. They shadow
// SQLite's functions of the same name and argument count. Every one gives
// Null when an argument is Null; numeric arguments convert to double by the
// Variant rules. Where they go beyond plain math routines:
// - TRUNCATE(x, d), ROUND(x, d): x * 10^d cut toward zero, or rounded to the
//   nearest with halves to even, then divided by 10^d; x itself when
//   x * 10^d is not finite or lies beyond the 64-bit integers; 0 when 10^d
//   is 0.
// - CEILING, FLOOR: a 64-bit integer; the double itself beyond that range.
// - MOD(a, b): integers (and texts holding one) give the integer remainder
//   with the sign of a; any other number gives the floating-point remainder;
//   b = 0 fails with "Division by zero".
// - SIGN: -1, 0 or 1 by x rounded to the nearest integer, halves to even.
// - RAND: a pseudo-random double in [0, 1).
void RegisterMathFunctions(TSQLiteFunctionManager& manager);


}  // namespace ostrix
