/*
 * Feeds connection strings to a builder and checks what arrives in the property owner behind its
 * get and set callbacks. Small builder classes register their keys through AddParam, and the
 * fixture ties one builder to one owner, so values read from text land in owner.props and are read
 * from there again for writing. SetConnectionString ignores text equal to the current string and
 * otherwise starts from the defaults, so tests that apply pairs on top of earlier ones call the
 * builder's Parse. The last tests chain a nested builder behind an outer one and check
 * construction without a callback.
 */
#include "framework/CRConnectionString.h"

#include <gtest/gtest.h>

#include <map>

#include "tools/PropOwner.h"

namespace ostrix {
namespace {

constexpr TPropId prPort = 1000;
constexpr TPropId prExtra = 1001;
constexpr TPropId prIgnored = -8;
constexpr TPropId prShadowed = 1002;

// The position is the ordinal: entry 0 belongs to tkLocal and entry 1 to tkUTC, and the parsing
// tests expect exactly these numbers.
constexpr std::string_view kTimeKindNames[] = {"tkLocal", "tkUTC"};
constexpr TEnumTypeInfo kTimeKindInfo{"TTimeKind", kTimeKindNames};

class TestBuilder : public TCRConnectionStringBuilder {
public:
  OSTRIX_CLASS(TestBuilder, TCRConnectionStringBuilder, TClassImpl<TestBuilder, TCRConnectionStringBuilderClass>)
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;
  using TConnectionStringBuilder::Params;

protected:
  // The first argument is the group: TimeKind (3) is applied and written before Database (2), and
  // that before the keys of group 1. The order of the calls matters too, because
  // ValueToStringMessages takes the first four parameters by index.
  void InitParams() override {
    TCRConnectionStringBuilder::InitParams();
    AddParam(2, "Database", {"Data Source"}, prDatabase, varString, Variant(""));
    AddParam(1, "ReadOnly", {}, prReadOnly, varBoolean, Variant(false));
    // The "tk" prefix is optional in the text and left out on writing: "tkutc" and "utc" both give
    // 1, and 1 is written as "UTC".
    AddParam(3, "TimeKind", {}, prTimeKind, varEnumeration, Variant(int32_t(tkLocal)), &kTimeKindInfo, "tk");
    AddParam(1, "Port", {}, prPort, varInteger, Variant(int32_t(0)));
    AddParam(1, "Hidden", {}, prIgnored, varString, Variant(""));
  }
};

class NestedKeys : public TCRConnectionStringBuilder {
public:
  OSTRIX_CLASS(NestedKeys, TCRConnectionStringBuilder, TClassImpl<NestedKeys, TCRConnectionStringBuilderClass>)
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

protected:
  void InitParams() override {
    AddParam(0, "Extra", {}, prExtra, varString, Variant::Null());
    AddParam(0, "ReadOnly", {}, prShadowed, varBoolean, Variant(false));  // the outer key takes the pair
  }
  // Lets a pair named Skip pass without the unknown-name error, although no builder registers that
  // key.
  bool IsIgnoredName(const std::string& name, const std::string&) override { return name == "Skip"; }
};

class OuterBuilder : public TCRConnectionStringBuilder {
public:
  OSTRIX_CLASS(OuterBuilder, TCRConnectionStringBuilder, TClassImpl<OuterBuilder, TCRConnectionStringBuilderClass>)
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;
  // The nested class is set as part of construction, so NestedBuilder() already answers when
  // Create returns.
  void AfterConstruction() override {
    TCRConnectionStringBuilder::AfterConstruction();
    SetNestedBuilderClass(&NestedKeys::Class);
  }

protected:
  // NestedKeys registers the same key under another id, so the owner shows which of the two
  // builders took the pair.
  void InitParams() override { AddParam(1, "ReadOnly", {}, prReadOnly, varBoolean, Variant(false)); }
};

using Owner = testing::PropOwner;

struct Fixture : ::testing::Test {
  Owner owner;
  // Must stay below owner: members are initialised in order of declaration, and Create is handed
  // the owner's callbacks.
  TObjectPtr<TConnectionStringBuilder> builder = TestBuilder::Class.Create(owner.Get(), owner.Set());

  // Goes through SetConnectionString and not the builder's own Parse, so keys absent from the text
  // return to their defaults.
  void Parse(const std::string& text) { builder->SetConnectionString(text); }
  std::string Str(TPropId id) { return VarToStr(owner.props[id]); }
  // Returns a text even on success, so a case that wrongly passes shows up as an ordinary
  // mismatch.
  std::string ParseError(const std::string& text) {
    try {
      builder->Parse(text);
    } catch (const Exception& e) {
      return e.Message;
    }
    return "no error";
  }
};

using ConnectionStringTest = Fixture;

TEST_F(ConnectionStringTest, PairsAndTheirValues) {
  Parse("Database = C:\\a b\\x.mdb ; ReadOnly=true");
  EXPECT_EQ(Str(prDatabase), "C:\\a b\\x.mdb");
  EXPECT_EQ(owner.props[prReadOnly].VType(), varBoolean);
  EXPECT_TRUE(owner.props[prReadOnly].AsBoolean());

  // Empty pairs, synonyms, quotes with ";" "=" and doubled quotes inside.
  Parse(";;data source=\" a;b=\"\"c\"\" \";;");
  // Blanks just inside the quotes are trimmed as well, and each doubled quote becomes one.
  EXPECT_EQ(Str(prDatabase), "a;b=\"c\"");
  Parse("Database=\"x");  // only begins with a quote: stays as written
  EXPECT_EQ(Str(prDatabase), "\"x");

  // Booleans, integers and enumerations.
  for (auto [text, expected] : {std::pair{"1", true}, {"0", false}, {"TRUE", true}, {"false", false}}) {
    builder->Parse(std::string("ReadOnly=") + text);
    EXPECT_EQ(owner.props[prReadOnly].AsBoolean(), expected) << text;
  }
  builder->Parse("Port=-42");
  EXPECT_EQ(owner.props[prPort].AsInteger(), -42);
  // "Moon" comes right after "utc", so its 0 can't be left over from the step before: an unknown
  // name ends as 0 without an error.
  for (auto [text, expected] : {std::pair{"UTC", 1}, {"tkutc", 1}, {"Local", 0}, {"utc", 1}, {"Moon", 0}}) {
    builder->Parse(std::string("TimeKind=") + text);
    EXPECT_EQ(owner.props[prTimeKind].AsInteger(), expected) << text;
  }
}

TEST_F(ConnectionStringTest, ValuesReachTheOwnerExactlyAsWritten) {
  // Words such as or/and/not and a "/*" inside a path stay as they are, and
  // the pairs after them are still read.
  Parse("Database=/data/or/and not/x.accdb;ReadOnly=1");
  EXPECT_EQ(Str(prDatabase), "/data/or/and not/x.accdb");
  EXPECT_TRUE(owner.props[prReadOnly].AsBoolean());
  Parse("Database=/data/*x/db.accdb;Port=7");
  EXPECT_EQ(Str(prDatabase), "/data/*x/db.accdb");
  EXPECT_EQ(owner.props[prPort].AsInteger(), 7);
  Parse("Database='it''s' // here");
  EXPECT_EQ(Str(prDatabase), "'it''s' // here");
  // A double quote inside an unquoted value is a character of the value; it
  // is written back quoted and read again unchanged.
  Parse("Database=/d/a\"b.mdb;Port=7");
  EXPECT_EQ(Str(prDatabase), "/d/a\"b.mdb");
  EXPECT_EQ(owner.props[prPort].AsInteger(), 7);
  // The value holds a quote, so it is wrapped in quotes and the inner one doubled. ReadOnly and
  // TimeKind have their default values and are left out.
  EXPECT_EQ(builder->GetConnectionString(), "Database=\"/d/a\"\"b.mdb\";Port=7");
  Parse(builder->GetConnectionString());
  EXPECT_EQ(Str(prDatabase), "/d/a\"b.mdb");
}

TEST_F(ConnectionStringTest, KeyWithoutValue) {
  // A name without "=" gets an empty value and does not swallow the next pair.
  builder->Parse("Database;ReadOnly=true");
  EXPECT_EQ(Str(prDatabase), "");
  EXPECT_TRUE(owner.props[prReadOnly].AsBoolean());
  builder->Parse("ReadOnly=0;Database");
  EXPECT_EQ(Str(prDatabase), "");
  // The missing value becomes an empty string, which a string key accepts but an integer key can't
  // convert.
  EXPECT_EQ(ParseError("Port;Database=x"), "'' is not a valid integer value");
}

TEST_F(ConnectionStringTest, SyntaxAndConversionErrors) {
  // Names are compared without case, and the message quotes the second spelling. With two unknown
  // names the first is reported. The last text is split into two literals because "b" would
  // otherwise be read as part of the hexadecimal escape.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {" = x", "Connection parameter name missing"},
      {"Database=a;database=b", "Connection parameter can't be added twice: database"},
      {"Database=a;Foo=1;Bar=2", "Connection parameter name is unknown: Foo"},
      {"Port=abc", "'abc' is not a valid integer value"},
      {"ReadOnly=yes", "'yes' is not a valid boolean value"},
      {"Database=a\x01" "b", "Parser: The unknown symbol $01  '\x01'"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.text), c.message) << c.text;
  // Keys applied before the failing pair keep their values.
  EXPECT_THROW(builder->SetConnectionString("Database=kept;Port=x"), EConvertError);
  // Database is in group 2 and Port in group 1, so Database was already set when the conversion of
  // "x" failed.
  EXPECT_EQ(Str(prDatabase), "kept");
  // A synonym of a name in the text is no duplicate.
  builder->Parse("Database=a;Data Source=b");
  // Both names lead to prDatabase, and the pair that comes later in the text wins.
  EXPECT_EQ(Str(prDatabase), "b");
}

TEST_F(ConnectionStringTest, ValueToStringMessages) {
  // The cast is needed because Params is made public only by the using declaration in TestBuilder.
  const auto& params = static_cast<TestBuilder&>(*builder).Params();
  const TConnectionStringParam& database = *params[0];
  const TConnectionStringParam& readOnly = *params[1];
  const TConnectionStringParam& timeKind = *params[2];
  const TConnectionStringParam& port = *params[3];
  auto message = [](const TConnectionStringParam& p, const Variant& v) {
    try {
      return p.ValueToString(v);
    } catch (const Exception& e) {
      return "error: " + e.Message;
    }
  };
  EXPECT_EQ(message(database, Variant()), "error: Value can't be Empty");
  EXPECT_EQ(message(database, Variant::Null()), "error: Value can't be Null");
  EXPECT_EQ(message(port, Variant(1.5)), "error: Could not convert into ordinal value");
  // An integer 1 is refused here, although the text "1" is a valid boolean when parsed.
  EXPECT_EQ(message(readOnly, Variant(int32_t(1))), "error: Could not convert into boolean value");
  EXPECT_EQ(message(timeKind, Variant(1.0)), "error: Could not convert into enumeration");
  EXPECT_EQ(message(port, Variant(int16_t(12))), "12");
  // A string is passed through for an integer key without a check that it holds a number.
  EXPECT_EQ(message(port, Variant("text")), "text");
  EXPECT_EQ(message(readOnly, Variant(true)), "True");
  EXPECT_EQ(message(timeKind, Variant(uint8_t(1))), "UTC");
  EXPECT_EQ(message(database, Variant(int32_t(5))), "5");
  // Built by hand without a builder, with a type that neither direction of the conversion handles.
  TConnectionStringParam odd;
  odd.ValueType = varDouble;
  EXPECT_EQ(message(odd, Variant(1)), "error: Unknown parameter type");
  try {
    odd.StringToValue("1");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Unknown parameter type");
  }
}

TEST_F(ConnectionStringTest, WritingAndRoundTrip) {
  builder->InitDefaultValues();
  EXPECT_EQ(builder->GetConnectionString(), "");
  Parse("Port=8;ReadOnly=True;Data Source=\" a \"\"b\"\";c= \";TimeKind=utc;Hidden=z");
  EXPECT_EQ(owner.props.count(prIgnored), 0u);  // an ignored key is neither set nor written
  std::string written = builder->GetConnectionString();
  // Highest group first, registered names, special characters quoted.
  EXPECT_EQ(written, "TimeKind=UTC;Database=\"a \"\"b\"\";c=\";ReadOnly=True;Port=8");
  std::map<TPropId, Variant> before = owner.props;

  // A separate owner, so its values can only have come from the written text.
  Owner other;
  TObjectPtr<TConnectionStringBuilder> second = TestBuilder::Class.Create(other.Get(), other.Set());
  second->SetConnectionString(written);
  for (TPropId id : {prDatabase, prReadOnly, prTimeKind, prPort}) EXPECT_EQ(VarToStr(other.props[id]), VarToStr(before[id])) << id;
  EXPECT_EQ(second->GetConnectionString(), written);

  // Keys are applied group by group, the highest first, pairs of a group in text order.
  owner.order.clear();
  builder->Parse("Port=1;ReadOnly=1;Database=x;TimeKind=UTC");
  // Port and ReadOnly share group 1 and keep their order in the text, though ReadOnly was
  // registered first.
  EXPECT_EQ(owner.order, (std::vector<TPropId>{prTimeKind, prDatabase, prPort, prReadOnly}));

  // The same string again changes nothing; a new one starts from the defaults.
  owner.order.clear();
  builder->SetConnectionString(builder->GetConnectionString());
  EXPECT_TRUE(owner.order.empty());
  builder->SetConnectionString("Port=3");
  EXPECT_EQ(builder->GetConnectionString(), "Port=3");
  // It was true after the Parse above, so false shows that the defaults were restored.
  EXPECT_FALSE(owner.props[prReadOnly].AsBoolean());
}

TEST(ConnectionStringNestedTest, NestedBuilderSharesTheText) {
  Owner owner;
  TObjectPtr<TConnectionStringBuilder> builder = OuterBuilder::Class.Create(owner.Get(), owner.Set());
  ASSERT_NE(builder->NestedBuilder(), nullptr);
  // Extra is unknown to the outer builder and goes on to the nested one, ReadOnly stops at the
  // outer one, and Skip is dropped by IsIgnoredName.
  builder->SetConnectionString("Extra=e;ReadOnly=true;Skip=1");
  EXPECT_EQ(VarToStr(owner.props[prExtra]), "e");
  EXPECT_TRUE(owner.props[prReadOnly].AsBoolean());
  EXPECT_FALSE(owner.props[prShadowed].AsBoolean());  // default only
  EXPECT_EQ(builder->GetConnectionString(), "ReadOnly=True;Extra=e");
  builder->SetNestedBuilderClass(nullptr);
  try {
    builder->Parse("Extra=e");
    FAIL();
  } catch (const EConnectionStringError& e) {
    EXPECT_EQ(e.Message, "Connection parameter name is unknown: Extra");
  }
}

TEST(ConnectionStringNestedTest, NullCallbackFailsTheConsistencyCheck) {
  Owner owner;
  EXPECT_THROW(TestBuilder::Class.Create(owner.Get(), nullptr), EAssertionFailed);
}

}  // namespace
}  // namespace ostrix
