// The Access built-in functions: the table of overloads (name, id, argument
// kinds, null rule), finding and running them for the expression calculator,
// and calling them from SQL. Bodies: JetFunctionsText.cpp (numbers and text)
// and JetFunctionsDate.cpp (dates, tests, NOT); the SQL side:
// JetFunctionsSQLite.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/DateUtils.h"
#include "platform/Variant.h"

namespace ostrix {

enum TJetArgumentType : uint8_t { atString = 0, atOrdinal = 1, atNumeric = 2, atBoolean = 3, atDate = 4, atAny = 5 };
using TJetArgumentTypes = std::vector<TJetArgumentType>;

// When a call gives Null without running its body: the first argument Null
// or Empty; any argument Null or Empty; never (the body sees the Nulls).
enum TJetNullMode : uint8_t { npFirstArgument = 0, npAnyArgument = 1, npNone = 2 };

// One overload of a built-in function.
struct TJetFunctionInfo {
  std::string Name;  // upper case
  int32_t Id = 0;
  int32_t ArgCount = 0;
  TJetArgumentTypes ArgTypes;
  TJetNullMode NullMode = npNone;
};

class TJetFunctions {
public:
  // Appends an overload; a name new to JetKeywordLexems is added there with
  // the id, so that the lexer knows it.
  void Register(std::string_view name, int32_t id, TJetArgumentTypes argTypes, TJetNullMode nullMode);
  // The first overload, in registration order, of that name (ASCII letters
  // without regard to case) with as many arguments, whose kinds accept Args;
  // nullptr when none does.
  const TJetFunctionInfo* Find(std::string_view name, std::span<const Variant> args) const;
  // Whether every argument fits the kind at its place (Null and Empty fit
  // every kind).
  static bool CheckArguments(const TJetFunctionInfo& info, std::span<const Variant> args);
  // Applies the null rule, checks the arguments ("Invalid arguments for
  // function \"%s\"") and runs the body.
  void Execute(const TJetFunctionInfo& info, std::span<const Variant> args, Variant& result) const;

  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  const TJetFunctionInfo& GetItem(int32_t index) const { return *items_.at(static_cast<size_t>(index)); }

private:
  std::vector<std::unique_ptr<TJetFunctionInfo>> items_;
  std::unordered_map<std::string, std::vector<const TJetFunctionInfo*>> byName_;  // by upper-case name
};

// The table of every overload (116 under 90 names), built with
// JetKeywordLexems at start-up and freed at shut-down.
extern TJetFunctions* JetFunctions;
void JetFunctionsInitialize();
void JetFunctionsFinalize();

// The bodies by function id; false for an id they do not know.
bool ExecuteJetNumberTextFunction(int32_t id, std::span<const Variant> args, Variant& result);
bool ExecuteJetDateFunction(int32_t id, std::span<const Variant> args, Variant& result);
// Format and the conversions Nz, CCur, CDbl, CLng, CInt, CSng, CStr, CDate
// and CBool (JetFunctionsConvert.cpp): their overloads, and their bodies.
void RegisterJetConvertFunctions(TJetFunctions& functions);
bool ExecuteJetConvertFunction(int32_t id, std::span<const Variant> args, Variant& result);

// Access's reading and writing of values, which the conversions and the
// operators of saved queries in SQL share (JetFunctionsConvert.cpp).
// The text without leading and trailing blanks and control characters.
std::string JetTrimmed(const std::string& s);
// A date text (ReadDateText) as a date-time; a number is none here.
bool JetDateOfText(const std::string& text, TDateTime& dt);
// A finite number in C notation, blanks around it allowed.
bool JetNumberOfText(const std::string& text, double& value);
// A number as Access writes it in text: whole numbers without a fraction,
// others with up to 15 significant digits.
std::string JetNumberText(double x);
// Rounds to the nearest whole number, a tie to the even one (as Access's
// conversions to integers do).
double JetRoundEven(double x);
[[noreturn]] void JetTypeMismatch();  // "Type mismatch"
[[noreturn]] void JetOverflow();      // "Overflow"

}  // namespace ostrix
