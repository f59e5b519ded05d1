// Connection strings: "name=value" pairs separated by ";". A builder holds the
// table of keys it accepts, parses a string into its owner's properties and
// writes the owner's non-default properties back into a string.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/CRTypes.h"
#include "base/CRParser.h"
#include "framework/CRProps.h"
#include "platform/ClassDesc.h"
#include "platform/Variant.h"

namespace ostrix {

// Value type of an enumeration key (the others are varInteger, varBoolean and
// varString).
constexpr TVarType varEnumeration = 511;

// Description of an enumeration: its value names, the ordinal being the index.
struct TEnumTypeInfo {
  std::string_view Name;
  std::span<const std::string_view> ValueNames;
};

class EConnectionStringError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EConnectionStringError"; }
};

// One key of a builder.
class TConnectionStringParam {
public:
  uint8_t Group = 0;
  std::string Name;
  std::string UpperName;
  std::vector<std::string> Synonyms;
  std::vector<std::string> UpperSynonyms;
  TPropId Id = 0;
  TVarType ValueType = 0;
  Variant Default;
  const TEnumTypeInfo* EnumTypeInfo = nullptr;
  std::string EnumPrefix;

  // The name upper-cased (ASCII) equals the key's name or a synonym.
  bool IsName(std::string_view upperName) const;
  std::string ValueToString(const Variant& value) const;
  Variant StringToValue(std::string_view text) const;
  int EnumValueByName(std::string_view text) const;
  std::string EnumNameByValue(int ordinal) const;
};

using TGetPropFunc = std::function<Variant(TPropId id)>;
using TSetPropProc = std::function<void(TPropId id, const Variant& value)>;
using TDefaultValueHook = std::function<void(TPropId id, Variant& value)>;
using TTextToValueHook = std::function<std::string(TPropId id, const std::string& text)>;
using TValueToTextHook = std::function<std::string(TPropId id, const std::string& text)>;

class TConnectionStringBuilder;
// Class reference of the builders (virtual constructor over the owner's two
// property callbacks).
class TConnectionStringBuilderClass : public TClassOf<TConnectionStringBuilder, TGetPropFunc, TSetPropProc> {
public:
  using TClassOf::TClassOf;
};

// The lexer that splits a connection string: only the double quote opens a
// string.
class TConnectionStringParser : public TParser {
public:
  explicit TConnectionStringParser(std::string_view text);
  bool IsStringQuote(char c) const override { return c == '"' && QuoteOpensString; }
  // Set by the pair reader: a double quote opens a quoted text only at the
  // start of a name or value, or right after a quoted text (a doubled quote).
  bool QuoteOpensString = true;
};

class TConnectionStringBuilder : public TObject {
public:
  OSTRIX_CLASS(TConnectionStringBuilder, TObject, TConnectionStringBuilderClass)

  // Create through the class reference (TXxx::Class.Create(get, set)):
  // AfterConstruction registers the keys.
  TConnectionStringBuilder(TGetPropFunc getPropFunc, TSetPropProc setPropProc);
  ~TConnectionStringBuilder() override;
  void AfterConstruction() override;

  std::string GetConnectionString();
  void SetConnectionString(const std::string& value);
  void SetNestedBuilderClass(const TConnectionStringBuilderClass* builderClass);
  void FreeNestedBuilder();
  TConnectionStringBuilder* NestedBuilder() const { return nestedBuilder_.get(); }
  const TCRObjectList<TConnectionStringParam>& Params() const { return params_; }

  virtual void Parse(const std::string& text);
  virtual void InitDefaultValues();

  static bool IsQuoted(std::string_view value);
  // Characters that force a written value into quotes.
  static std::string_view GetSpecialChars() { return "\";="; }
  static std::string UnquoteValue(std::string_view value, bool& wasQuoted);

  TDefaultValueHook DefaultValueHook;
  TTextToValueHook TextToValueHook;
  TValueToTextHook ValueToTextHook;

protected:
  virtual void InitParams() = 0;
  virtual bool IsParamIgnored(TPropId) { return false; }
  virtual Variant GetParamValue(const TConnectionStringParam& param);
  virtual void SetParamValue(const TConnectionStringParam& param, const Variant& value);
  virtual std::string ConvertVariantToString(const TConnectionStringParam& param, const Variant& value);
  virtual Variant ConvertStringToVariant(const TConnectionStringParam& param, const std::string& text);
  // Called with every pair read.
  virtual void ProcessPair(const std::string&, const std::string&, bool) {}
  virtual Variant GetDefaultValue(const TConnectionStringParam& param);
  virtual void SetParamString(const TConnectionStringParam& param, const std::string& text);
  // Names accepted and dropped without a key.
  virtual bool IsIgnoredName(const std::string&, const std::string&) { return false; }
  virtual void RemoveIgnoredNames(TStrValueStringList& pairs);
  virtual void GetParamString(std::string& text, const TConnectionStringParam& param);
  virtual void AfterWrite(std::string&) {}

  void AddParam(uint8_t group, std::string_view name, std::initializer_list<std::string_view> synonyms, TPropId id,
                TVarType valueType, const Variant& defaultValue, const TEnumTypeInfo* enumTypeInfo = nullptr,
                std::string_view enumPrefix = {});
  int FindParamByName(uint8_t group, std::string_view name) const;
  int FindParamById(TPropId id) const;
  void ParsePairs(const std::string& text, TStrValueStringList& pairs);
  void ApplyPairs(TStrValueStringList& pairs);
  void WriteParams(std::string& text);
  static void AppendPair(std::string& text, std::string_view name, std::string_view value);

  TGetPropFunc GetPropFunc;
  TSetPropProc SetPropProc;

private:
  TCRObjectList<TConnectionStringParam> params_;
  const TConnectionStringBuilderClass* nestedBuilderClass_ = nullptr;
  TObjectPtr<TConnectionStringBuilder> nestedBuilder_;
};

// The providers' base builder: registers no key, ignores the id -8.
// Descendants declare OSTRIX_CLASS(T, Parent, TClassImpl<T, TCRConnectionStringBuilderClass>).
class TCRConnectionStringBuilder;
class TCRConnectionStringBuilderClass : public TClassImpl<TCRConnectionStringBuilder, TConnectionStringBuilderClass> {
public:
  using TClassImpl::TClassImpl;
};
class TCRConnectionStringBuilder : public TConnectionStringBuilder {
public:
  OSTRIX_CLASS(TCRConnectionStringBuilder, TConnectionStringBuilder, TCRConnectionStringBuilderClass)
  using TConnectionStringBuilder::TConnectionStringBuilder;

protected:
  void InitParams() override {}
  bool IsParamIgnored(TPropId id) override { return id == -8; }
};

}  // namespace ostrix
