/*
 * Turns a connection string of name=value pairs separated by semicolons into property settings,
 * and property values back into such a string, guided by a table of parameter descriptions filled
 * through AddParam. Reading runs from Parse to ParsePairs, which splits the text into a list, and
 * on to ApplyPairs, which converts the values and passes them to SetPropProc by id. Writing asks
 * GetPropFunc for the current values and appends those that differ from their defaults. The values
 * themselves live behind these two callbacks, not in the builder. An optional nested builder uses
 * the same callbacks and takes the names the outer builder leaves over.
 */
#include "framework/CRConnectionString.h"

#include "base/CRFunctions.h"
#include "platform/Format.h"
#include "platform/NumText.h"
#include "platform/Unicode.h"

#define OSTRIX_UNIT "CRConnectionString"

namespace ostrix {

namespace {

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpCaseAscii(c);
  return r;
}

// Booleans count as ordinals, so a Boolean value is accepted for an integer or enumeration
// parameter as well.
bool IsOrdinalVariant(const Variant& v) {
  return VarTypeIsInteger(v.VType()) || v.VType() == varBoolean;
}

}  // namespace

// ---- TConnectionStringParam

bool TConnectionStringParam::IsName(std::string_view upperName) const {
  // The comparison is exact, so the caller must pass the name already upper-cased, as
  // FindParamByName does.
  if (upperName == UpperName) return true;
  for (const std::string& s : UpperSynonyms)
    if (upperName == s) return true;
  return false;
}

int TConnectionStringParam::EnumValueByName(std::string_view text) const {
  if (!EnumTypeInfo) return -1;
  auto lookup = [this](std::string_view name) {
    for (size_t i = 0; i < EnumTypeInfo->ValueNames.size(); ++i)
      if (CompareNamesAscii(EnumTypeInfo->ValueNames[i], name) == 0) return static_cast<int>(i);
    return -1;
  };
  // The bare text is tried before the prefixed one, so both spellings work: with prefix "ab", the
  // text "One" misses at first and then matches "abOne". The result is -1 when neither matches.
  int result = lookup(text);
  if (result < 0 && !EnumPrefix.empty()) result = lookup(EnumPrefix + std::string(text));
  return result;
}

std::string TConnectionStringParam::EnumNameByValue(int ordinal) const {
  // An ordinal outside the list of names gives an empty string, not an exception.
  if (!EnumTypeInfo || ordinal < 0 || static_cast<size_t>(ordinal) >= EnumTypeInfo->ValueNames.size())
    return std::string();
  std::string name(EnumTypeInfo->ValueNames[static_cast<size_t>(ordinal)]);
  // The short name written here is found again by the second lookup in EnumValueByName, which puts
  // the prefix back.
  if (!EnumPrefix.empty() && name.compare(0, EnumPrefix.size(), EnumPrefix) == 0) name.erase(0, EnumPrefix.size());
  return name;
}

Variant TConnectionStringParam::StringToValue(std::string_view text) const {
  switch (ValueType) {
    case varInteger:
      return Variant(StrToInt(text));
    case varBoolean:
      return Variant(StrToBool(text));
    case varString:
      return Variant(text);
    case varEnumeration: {
      int ordinal = EnumValueByName(text);
      // An unknown enumeration name raises no error; the parameter falls back to its Default.
      return ordinal < 0 ? Default : Variant(static_cast<int32_t>(ordinal));
    }
    default:
      throw Exception("Unknown parameter type");
  }
}

std::string TConnectionStringParam::ValueToString(const Variant& value) const {
  if (value.IsEmpty()) throw Exception("Value can't be Empty");
  if (value.IsNull()) throw Exception("Value can't be Null");
  if (value.VType() == varUnknown) throw Exception("Value can't be Unknown");
  // The parameter type is checked before the string shortcut below, so an unsupported type fails
  // even when the value is already text.
  switch (ValueType) {
    case varInteger:
    case varBoolean:
    case varString:
    case varEnumeration:
      break;
    default:
      throw Exception("Unknown parameter type");
  }
  // Text passes through unconverted and unchecked whatever the parameter type, so an integer
  // parameter holding the string "abc" yields "abc".
  if (VarIsStr(value)) return value.AsString();
  switch (ValueType) {
    case varInteger:
      if (!IsOrdinalVariant(value)) throw Exception("Could not convert into ordinal value");
      return IntToStr(value.AsInteger());
    case varBoolean:
      if (value.VType() != varBoolean) throw Exception("Could not convert into boolean value");
      return value.AsBoolean() ? "True" : "False";
    case varEnumeration:
      if (!IsOrdinalVariant(value)) throw Exception("Could not convert into enumeration");
      return EnumNameByValue(value.AsInteger());
    default:
      return VarToStr(value);
  }
}

// ---- TConnectionStringParser

TConnectionStringParser::TConnectionStringParser(std::string_view text) : TParser(text) {
  // Blanks must arrive as tokens because ParsePairs joins tokens back together; without them "User
  // Name" would become "UserName". The quotes are kept so that UnquoteValue can tell a quoted
  // value from a plain one.
  OmitBlanks = false;
  KeepQuotes = true;
  InlineCommentsOff = true;
  // A value reaches the owner exactly as written: no keyword is upper-cased
  // and no "/*" starts a comment that would hide the following pairs.
  NoKeywordLookup = true;
  CommentBegin.clear();
}

// ---- TConnectionStringBuilder

TConnectionStringBuilder::TConnectionStringBuilder(TGetPropFunc getPropFunc, TSetPropProc setPropProc)
    : GetPropFunc(std::move(getPropFunc)), SetPropProc(std::move(setPropProc)) {
  OSTRIX_ASSERT(GetPropFunc && SetPropProc);
}

TConnectionStringBuilder::~TConnectionStringBuilder() { FreeNestedBuilder(); }

void TConnectionStringBuilder::AfterConstruction() { InitParams(); }

// The group must lie between 0 and 4, the range that ApplyPairs and WriteParams walk through. A
// higher group would be neither read nor written.
void TConnectionStringBuilder::AddParam(uint8_t group, std::string_view name,
                                        std::initializer_list<std::string_view> synonyms, TPropId id,
                                        TVarType valueType, const Variant& defaultValue,
                                        const TEnumTypeInfo* enumTypeInfo, std::string_view enumPrefix) {
  auto param = std::make_unique<TConnectionStringParam>();
  param->Group = group;
  param->Name = std::string(name);
  param->UpperName = UpperAscii(name);
  for (std::string_view s : synonyms) {
    param->Synonyms.emplace_back(s);
    param->UpperSynonyms.push_back(UpperAscii(s));
  }
  param->Id = id;
  param->ValueType = valueType;
  param->Default = defaultValue;
  param->EnumTypeInfo = enumTypeInfo;
  param->EnumPrefix = std::string(enumPrefix);
  // Adding an id that is already in the table replaces its entry in place, so a later call can
  // redefine a parameter while its position, and with it the writing order within a group, stays
  // the same.
  int index = FindParamById(id);
  if (index >= 0)
    params_.SetItem(index, std::move(param));
  else
    params_.Add(std::move(param));
}

int TConnectionStringBuilder::FindParamByName(uint8_t group, std::string_view name) const {
  std::string upper = UpperAscii(name);
  for (int i = 0; i < params_.Count(); ++i) {
    const TConnectionStringParam* p = params_[i];
    // If two parameters of one group share a name or synonym, the one earlier in the table wins.
    if (p->Group == group && p->IsName(upper)) return i;
  }
  return -1;
}

int TConnectionStringBuilder::FindParamById(TPropId id) const {
  for (int i = params_.Count() - 1; i >= 0; --i)
    if (params_[i]->Id == id) return i;
  return -1;
}

Variant TConnectionStringBuilder::GetParamValue(const TConnectionStringParam& param) { return GetPropFunc(param.Id); }

void TConnectionStringBuilder::SetParamValue(const TConnectionStringParam& param, const Variant& value) {
  SetPropProc(param.Id, value);
}

std::string TConnectionStringBuilder::ConvertVariantToString(const TConnectionStringParam& param,
                                                             const Variant& value) {
  std::string text = param.ValueToString(value);
  // The hook sees the finished text here, while ConvertStringToVariant runs its hook before the
  // conversion, so the two hooks can undo each other.
  if (ValueToTextHook) text = ValueToTextHook(param.Id, text);
  return text;
}

Variant TConnectionStringBuilder::ConvertStringToVariant(const TConnectionStringParam& param,
                                                         const std::string& text) {
  if (TextToValueHook) return param.StringToValue(TextToValueHook(param.Id, text));
  return param.StringToValue(text);
}

Variant TConnectionStringBuilder::GetDefaultValue(const TConnectionStringParam& param) {
  Variant value = param.Default;
  if (DefaultValueHook) DefaultValueHook(param.Id, value);
  return value;
}

void TConnectionStringBuilder::SetParamString(const TConnectionStringParam& param, const std::string& text) {
  SetParamValue(param, ConvertStringToVariant(param, text));
}

bool TConnectionStringBuilder::IsQuoted(std::string_view value) {
  return value.size() > 1 && value.front() == '"' && value.back() == '"';
}

std::string TConnectionStringBuilder::UnquoteValue(std::string_view value, bool& wasQuoted) {
  wasQuoted = false;
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  wasQuoted = true;
  // Blanks just inside the quotes are dropped too.
  std::string_view inner = Trim(value.substr(1, value.size() - 2));
  std::string result;
  result.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    result += inner[i];
    // A doubled quote stands for one: for a""b the first quote is copied and the second skipped,
    // giving a"b. A single inner quote is kept as it is.
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return result;
}

void TConnectionStringBuilder::ParsePairs(const std::string& text, TStrValueStringList& pairs) {
  TConnectionStringParser parser(Trim(text));
  std::string token;
  // A double quote inside an unquoted name or value is an ordinary character,
  // so a path such as /d/a"b.mdb does not swallow the pairs after it.
  auto next = [&](const std::string& sofar, int previous) {
    // A quote may open a string at the start of a name or value, or directly after another string.
    // The second case lets adjacent quoted pieces such as "a""b;c" stay one value, so the
    // semicolon inside does not end it.
    parser.QuoteOpensString = previous == lxString || Trim(sofar).empty();
    return parser.GetNext(token);
  };
  for (;;) {
    std::string name;
    int code = next(name, lxEnd);
    while (code != lxEnd && code != lxEqual && code != lxSemicolon) {
      name += token;
      code = next(name, code);
    }
    name = std::string(Trim(name));
    // An empty name is an error only before an equals sign; stray semicolons, as in "a=1;;b=2",
    // are skipped.
    if (code == lxEqual && name.empty()) throw EConnectionStringError("Connection parameter name missing");
    if (!name.empty()) {
      // A name without "=" has an empty value; the next pair stays a pair.
      std::string value;
      if (code == lxEqual) {
        code = next(value, code);
        // An equals sign does not end a value, so "a=b=c" gives the name a and the value b=c.
        while (code != lxEnd && code != lxSemicolon) {
          value += token;
          code = next(value, code);
        }
      }
      bool wasQuoted;
      value = UnquoteValue(Trim(value), wasQuoted);
      ProcessPair(name, value, wasQuoted);
      // The check compares names as written, not parameters. A name and its synonym are therefore
      // both accepted, and ApplyPairs sets the parameter twice, the later pair winning.
      if (pairs.IndexOf(name) >= 0)
        throw EConnectionStringError(Format("Connection parameter can't be added twice: %s", {name}));
      pairs.Add(name, value);
    }
    if (code == lxEnd) break;
  }
}

void TConnectionStringBuilder::ApplyPairs(TStrValueStringList& pairs) {
  // Higher groups are applied first, whatever the order in the text: with A in group 0 and B in
  // group 4, "A=1;B=2" sets B before A. A name known in several groups goes to the highest one,
  // since its pair is then gone from the list.
  for (int group = 4; group >= 0; --group) {
    int i = 0;
    while (i < pairs.Count()) {
      int index = FindParamByName(static_cast<uint8_t>(group), pairs.Keys(i));
      if (index < 0) {
        ++i;
        continue;
      }
      const TConnectionStringParam& param = *params_[index];
      if (!IsParamIgnored(param.Id)) SetParamString(param, pairs.Values(i));
      // The pair of an ignored parameter is removed as well, without being set, so that Parse does
      // not report it as unknown. The index stays put because the next pair moves into this place.
      pairs.Delete(i);
    }
  }
}

void TConnectionStringBuilder::RemoveIgnoredNames(TStrValueStringList& pairs) {
  int i = 0;
  while (i < pairs.Count()) {
    if (IsIgnoredName(pairs.Keys(i), pairs.Values(i)))
      pairs.Delete(i);
    else
      ++i;
  }
}

void TConnectionStringBuilder::Parse(const std::string& text) {
  TStrValueStringList pairs;
  // The whole text is split before any pair is applied, so a missing or repeated name raises its
  // exception before ApplyPairs has set anything.
  ParsePairs(text, pairs);
  ApplyPairs(pairs);
  if (nestedBuilder_) nestedBuilder_->ApplyPairs(pairs);
  RemoveIgnoredNames(pairs);
  if (nestedBuilder_) nestedBuilder_->RemoveIgnoredNames(pairs);
  // By now the known pairs have been applied, and they stay applied when this exception is raised.
  // Only the first unknown name is reported.
  if (pairs.Count() > 0)
    throw EConnectionStringError(Format("Connection parameter name is unknown: %s", {pairs.Keys(0)}));
}

void TConnectionStringBuilder::InitDefaultValues() {
  for (const auto& param : params_) {
    Variant d = GetDefaultValue(*param);
    // A Null default means there is none, and the property keeps its present value.
    if (!IsParamIgnored(param->Id) && !d.IsNull()) SetParamValue(*param, d);
  }
}

void TConnectionStringBuilder::AppendPair(std::string& text, std::string_view name, std::string_view value) {
  std::string written;
  // With the semicolon among the special characters, the value a;"b is written as "a;""b", which
  // UnquoteValue turns back into a;"b.
  if (!IsQuoted(value) && value.find_first_of(GetSpecialChars()) != std::string_view::npos) {
    written = "\"";
    for (char c : value) {
      written += c;
      if (c == '"') written += '"';
    }
    written += '"';
  } else {
    written = std::string(value);
  }
  if (!text.empty()) text += ';';
  text.append(name);
  text += '=';
  text += written;
}

void TConnectionStringBuilder::GetParamString(std::string& text, const TConnectionStringParam& param) {
  Variant value = GetParamValue(param);
  if (value.IsNull()) return;
  // For a parameter that is not a string, empty text counts as not set. Without this test it would
  // be written as a name with nothing after the equals sign.
  if (param.ValueType != varString && VarIsStr(value) && value.AsString().empty()) return;
  std::string s = ConvertVariantToString(param, value);
  // Texts are compared, not variants, so the string "5" equals an integer default of 5 and is left
  // out. Default must be Null or a value that ValueToString accepts, otherwise this line raises.
  if (!param.Default.IsNull() && s == ConvertVariantToString(param, param.Default)) return;
  AppendPair(text, param.Name, s);
}

void TConnectionStringBuilder::WriteParams(std::string& text) {
  for (int group = 4; group >= 0; --group)
    for (const auto& param : params_)
      if (param->Group == group && !IsParamIgnored(param->Id)) GetParamString(text, *param);
}

std::string TConnectionStringBuilder::GetConnectionString() {
  std::string text;
  WriteParams(text);
  if (nestedBuilder_) nestedBuilder_->WriteParams(text);
  // AfterWrite runs once both builders have written their parameters, so it receives the joined
  // text.
  AfterWrite(text);
  if (nestedBuilder_) nestedBuilder_->AfterWrite(text);
  return text;
}

void TConnectionStringBuilder::SetConnectionString(const std::string& value) {
  // Setting the text that the current values already produce does nothing, so SetPropProc is not
  // called.
  if (value == GetConnectionString()) return;
  // Defaults come before parsing so that a setting missing from the new text does not keep its old
  // value. The nested builder goes first; where both describe the same id, the outer default
  // stands.
  if (nestedBuilder_) nestedBuilder_->InitDefaultValues();
  InitDefaultValues();
  Parse(value);
}

void TConnectionStringBuilder::SetNestedBuilderClass(const TConnectionStringBuilderClass* builderClass) {
  FreeNestedBuilder();
  nestedBuilderClass_ = builderClass;
  if (!builderClass) return;
  nestedBuilder_ = builderClass->Create(GetPropFunc, SetPropProc);
  // The hooks are copied at this moment, so they must be assigned before this call; a hook changed
  // later does not reach the nested builder.
  nestedBuilder_->DefaultValueHook = DefaultValueHook;
  nestedBuilder_->TextToValueHook = TextToValueHook;
  nestedBuilder_->ValueToTextHook = ValueToTextHook;
}

void TConnectionStringBuilder::FreeNestedBuilder() { nestedBuilder_.reset(); }

}  // namespace ostrix
