// The table of built-in functions: registration, lookup, argument checks and
// the null rules.
#include "jet/JetFunctions.h"

#include "jet/JetCalculator.h"
#include "jet/JetDatabase.h"
#include "jet/JetParser.h"
#include "platform/Unicode.h"

namespace ostrix {

// Keeps the built-in functions as a table of overloads and runs calls against it. Find picks an
// overload from the name and the argument values; Execute then applies the null rule, checks the
// arguments again and asks three groups of bodies until one knows the id. The table and the
// keyword list are global pointers that JetFunctionsInitialize fills and JetFunctionsFinalize
// frees, so lookups belong between those two calls.
TJetFunctions* JetFunctions = nullptr;

namespace {

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpCaseAscii(c);
  return out;
}

// Null passes for every kind, so the null rule decides whether a Null reaches a body. atBoolean
// wants a real Boolean, not a number or text, while atDate also takes whatever CanConvertToDate
// accepts.
bool Fits(TJetArgumentType type, const Variant& v) {
  if (IsNullValue(v)) return true;
  switch (type) {
    case atString: return IsTextValue(v);
    case atOrdinal: return IsIntegerLikeValue(v);
    case atNumeric: return IsNumericValue(v);
    case atBoolean: return FindVarData(v).VType() == varBoolean;
    case atDate: return IsDateValue(v) || CanConvertToDate(v);
    case atAny: return IsTextValue(v) || IsNumericValue(v) || IsDateValue(v);
  }
  return false;
}

}  // namespace

void TJetFunctions::Register(std::string_view name, int32_t id, TJetArgumentTypes argTypes, TJetNullMode nullMode) {
  auto info = std::make_unique<TJetFunctionInfo>();
  info->Name = UpperAscii(name);
  info->Id = id;
  info->ArgCount = static_cast<int32_t>(argTypes.size());
  info->ArgTypes = std::move(argTypes);
  info->NullMode = nullMode;
  // A name with several overloads comes through here once for each, so only its first registration
  // adds the keyword.
  if (JetKeywordLexems && JetKeywordLexems->IndexOf(info->Name) < 0) JetKeywordLexems->Add(info->Name, id);
  // The index holds plain pointers to objects that items_ owns. Growing items_ moves the
  // unique_ptrs but not the objects, so they stay valid. The move below leaves info null and must
  // come last.
  byName_[info->Name].push_back(info.get());
  items_.push_back(std::move(info));
}

const TJetFunctionInfo* TJetFunctions::Find(std::string_view name, std::span<const Variant> args) const {
  auto it = byName_.find(UpperAscii(name));
  if (it == byName_.end()) return nullptr;
  // In the built-in table no two overloads of a name have the same count, so the count picks the
  // overload and the kinds can only reject it: MID with three arguments fits {S, O, O} or nothing.
  for (const TJetFunctionInfo* info : it->second)
    if (info->ArgCount == static_cast<int32_t>(args.size()) && CheckArguments(*info, args)) return info;
  return nullptr;
}

bool TJetFunctions::CheckArguments(const TJetFunctionInfo& info, std::span<const Variant> args) {
  if (static_cast<int32_t>(args.size()) != info.ArgCount) return false;
  for (size_t i = 0; i < args.size(); ++i)
    if (!Fits(info.ArgTypes[i], args[i])) return false;
  return true;
}

void TJetFunctions::Execute(const TJetFunctionInfo& info, std::span<const Variant> args, Variant& result) const {
  // Null is the answer of the early returns below, and of bodies such as YEAR that return true
  // without setting result when the argument is no date. The arguments are read after this, so
  // result must not be one of them.
  result = Variant::Null();
  if (info.NullMode == npFirstArgument && !args.empty() && IsNullValue(args[0])) return;
  // Without arguments the loop finds no Null, so DATE and NOW, registered under this rule, still
  // run.
  if (info.NullMode == npAnyArgument)
    for (const Variant& a : args)
      if (IsNullValue(a)) return;
  if (!CheckArguments(info, args)) throw EJetError("Invalid arguments for function \"%s\"", {info.Name});
  // A group returns false for an id it does not know and the next one is asked, so an id must
  // belong to one group only.
  if (ExecuteJetConvertFunction(info.Id, args, result) || ExecuteJetNumberTextFunction(info.Id, args, result) ||
      ExecuteJetDateFunction(info.Id, args, result))
    return;
  throw EJetError("Unknown function info %d", {info.Id});
}

// ---- the table ----

namespace {

constexpr TJetArgumentType S = atString, O = atOrdinal, N = atNumeric, B = atBoolean, D = atDate, A = atAny;

struct NameId {
  const char* Name;
  int32_t Id;
};

// One line of the table: every argument list under every name.
void Line(TJetFunctions& f, std::initializer_list<NameId> names,
          std::initializer_list<std::initializer_list<TJetArgumentType>> lists, TJetNullMode mode) {
  // FORMAT and FORMAT$ with four lists make eight overloads. A row with {{}} holds one empty list,
  // so each name gets one overload without arguments.
  for (const NameId& n : names)
    for (const auto& list : lists) f.Register(n.Name, n.Id, TJetArgumentTypes(list), mode);
}

void RegisterAll(TJetFunctions& f) {
  const TJetNullMode first = npFirstArgument, any = npAnyArgument, none = npNone;
  Line(f, {{"ABS", 7000}}, {{N}}, first);
  Line(f, {{"ATN", 7001}}, {{N}}, first);
  Line(f, {{"COS", 7002}}, {{N}}, first);
  Line(f, {{"EXP", 7003}}, {{N}}, first);
  Line(f, {{"FIX", 7004}}, {{N}}, first);
  Line(f, {{"INT", 7005}}, {{N}}, first);
  Line(f, {{"LOG", 7006}}, {{N}}, first);
  Line(f, {{"RND", 7007}}, {{N}}, first);
  Line(f, {{"ROUND", 7008}}, {{N}, {N, O}}, first);
  Line(f, {{"SGN", 7009}, {"SIN", 7010}, {"SQR", 7011}, {"TAN", 7012}}, {{N}}, first);
  Line(f, {{"ASC", 7013}, {"ASCW", 7014}, {"ASCB", 7015}}, {{S}}, first);
  Line(f, {{"CHR", 7016}, {"CHR$", 7017}, {"CHRW", 7018}, {"CHRW$", 7019}}, {{O}}, first);
  Line(f, {{"FORMAT", 7020}, {"FORMAT$", 7021}}, {{A}, {A, S}, {A, S, O}, {A, S, O, O}}, none);
  Line(f, {{"GUIDFROMSTRING", 7022}}, {{S}}, none);
  Line(f, {{"HTMLENCODE", 7023}}, {{S}, {S, O}}, none);
  Line(f, {{"INSTR", 7024}}, {{S, S}, {O, S, S}, {O, S, S, O}}, none);
  Line(f, {{"INSTRREV", 7025}}, {{S, S}, {S, S, O}, {S, S, O, O}}, none);
  Line(f, {{"LCASE", 7026}, {"LCASE$", 7027}}, {{S}}, none);
  Line(f, {{"LEFT", 7028}, {"LEFT$", 7029}}, {{S, O}}, none);
  Line(f, {{"LEN", 7030}}, {{S}}, none);
  Line(f, {{"LTRIM", 7031}, {"LTRIM$", 7032}}, {{S}}, none);
  Line(f, {{"MID", 7033}, {"MID$", 7034}}, {{S, O}, {S, O, O}}, none);
  Line(f, {{"PLAINTEXT", 7035}}, {{S}, {S, O}}, none);
  Line(f, {{"REPLACE", 7036}}, {{S, S, S}, {S, S, S, O}, {S, S, S, O, O}, {S, S, S, O, O, O}}, any);
  Line(f, {{"RIGHT", 7037}, {"RIGHT$", 7038}}, {{S, O}}, none);
  Line(f, {{"RTRIM", 7039}, {"RTRIM$", 7040}}, {{S}}, none);
  Line(f, {{"SPACE", 7041}, {"SPACE$", 7042}}, {{O}}, first);
  Line(f, {{"STRCOMP", 7043}}, {{S, S}, {S, S, O}}, none);
  Line(f, {{"STRCONV", 7044}}, {{S, O}, {S, O, O}}, none);
  Line(f, {{"STRINGFROMGUID", 7045}}, {{S}}, none);
  Line(f, {{"STRREVERSE", 7046}}, {{S}}, first);
  Line(f, {{"TRIM", 7047}, {"TRIM$", 7048}}, {{S}}, none);
  Line(f, {{"UCASE", 7049}, {"UCASE$", 7050}}, {{S}}, none);
  Line(f, {{"DATE", 7051}, {"DATE$", 7052}, {"TIME", 7053}, {"TIME$", 7054}, {"NOW", 7055}}, {{}}, any);
  Line(f, {{"YEAR", 7056}, {"MONTH", 7057}, {"DAY", 7058}, {"HOUR", 7059}, {"MINUTE", 7060}, {"SECOND", 7061}},
       {{D}}, none);
  Line(f, {{"WEEKDAY", 7062}}, {{D}, {D, O}}, none);
  Line(f, {{"WEEKDAYNAME", 7063}}, {{O, B, O}}, none);
  Line(f, {{"MONTHNAME", 7064}}, {{O, B}}, none);
  Line(f, {{"DATESERIAL", 7065}, {"TIMESERIAL", 7066}}, {{O, O, O}}, any);
  Line(f, {{"DATEADD", 7067}}, {{S, O, D}}, any);
  Line(f, {{"DATEDIFF", 7068}}, {{S, D, D}, {S, D, D, O}, {S, D, D, O, O}}, any);
  Line(f, {{"DATEPART", 7069}}, {{S, D}, {S, D, O}, {S, D, O, O}}, any);
  Line(f, {{"DATEVALUE", 7070}, {"TIMEVALUE", 7071}}, {{S}}, first);
  Line(f, {{"TIMER", 7072}}, {{}}, any);
  Line(f, {{"ISDATE", 7073}}, {{A}}, none);
  Line(f, {{"HEX", 7089}, {"HEX$", 7090}}, {{N}}, none);
  Line(f, {{"STR", 7093}, {"STR$", 7094}}, {{N}}, first);
  Line(f, {{"VAL", 7095}}, {{S}}, first);
  // Either null rule would answer Null before the body could say True.
  Line(f, {{"ISNULL", 7096}}, {{A}}, none);
  Line(f, {{"NOT", jlxNOT}}, {{A}}, none);
  RegisterJetConvertFunctions(f);
}

}  // namespace

void JetFunctionsInitialize() {
  if (JetFunctions) return;
  auto keywords = std::make_unique<TLexemList>();
  for (NameId w : {NameId{"CREATE", jlxCREATE}, NameId{"ALTER", jlxALTER}, NameId{"DROP", jlxDROP},
                   NameId{"VIRTUAL", jlxVIRTUAL}, NameId{"TABLE", jlxTABLE}, NameId{"VIEW", jlxVIEW}})
    keywords->Add(w.Name, w.Id);
  // The list has to be in place before RegisterAll, because Register adds function names only when
  // JetKeywordLexems is set.
  JetKeywordLexems = keywords.release();
  auto functions = std::make_unique<TJetFunctions>();
  RegisterAll(*functions);
  JetKeywordLexems->Sort();
  JetFunctions = functions.release();
}

// Clearing the pointers lets JetFunctionsInitialize build the table again. Infos returned by Find
// die with the table.
void JetFunctionsFinalize() {
  delete JetKeywordLexems;
  JetKeywordLexems = nullptr;
  delete JetFunctions;
  JetFunctions = nullptr;
}

}  // namespace ostrix
