// The Python tier's connection-string keys, with the Access keys nested, and
// the quoting of keyword texts.
#include "python/PythonConnectionString.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "provider/AccessProps.h"
#include "tools/PropOwner.h"

namespace ostrix {
namespace {

using Owner = testing::PropOwner;

// Parses texts with the Access builder, which is created over the owner's get and set accessors,
// so that parsed keys land in owner.props, where Prop reads them. The owner is declared first
// because the builder is created from it; it is also destroyed after it.
struct PythonConnectionStringTest : ::testing::Test {
  Owner owner;
  TObjectPtr<TConnectionStringBuilder> builder =
      TPythonAccessConnectionStringBuilder::Class.Create(owner.Get(), owner.Set());

  void Parse(const std::string& text) { builder->SetConnectionString(text); }
  // Only Exception is turned into text; another type would escape and fail the test.
  std::string ParseError(const std::string& text) {
    try {
      Parse(text);
    } catch (const Exception& e) {
      return e.Message;
    }
    return "no error";
  }
  const Variant& Prop(TPropId id) { return owner.props.at(id); }
};

// The text names the database alone, yet the other properties are present too: parsing also writes
// the defaults of keys that the text leaves out.
TEST_F(PythonConnectionStringTest, EveryKeyStartsFromItsDefault) {
  Parse("Database=x.mdb");
  EXPECT_FALSE(Prop(cpDisablePooling).AsBoolean());
  EXPECT_EQ(Prop(cpPoolId).AsInteger(), 0);
  EXPECT_TRUE(Prop(cpAutocommit).AsBoolean());
  EXPECT_EQ(Prop(prTimeKind).AsInteger(), tkLocal);
  EXPECT_EQ(Prop(prDatabase).AsString(), "x.mdb");
  EXPECT_FALSE(Prop(prReadOnly).AsBoolean());
}

TEST_F(PythonConnectionStringTest, NamesAndSynonymsReachTheSameProperty) {
  struct Case {
    const char* text;
    TPropId id;
    int expected;
  } cases[] = {
      {"disable_pooling=True", cpDisablePooling, 1}, {"DisablePooling=True", cpDisablePooling, 1},
      {"DISABLEPOOLING=true", cpDisablePooling, 1},  {"pool_id=7", cpPoolId, 7},
      {"PoolId=3;Database=x.mdb", cpPoolId, 3},      {"TimeKind=UTC", prTimeKind, tkUTC},
      {"TimeKind=tkUTC", prTimeKind, tkUTC},         {"timekind=Local", prTimeKind, tkLocal},
      {"Autocommit=False", cpAutocommit, 0},         {"Read Only=True", prReadOnly, 1},
      {"Character Set=acCP1251", prCharset, 24},
  };
  for (const Case& c : cases) {
    // Without the clearing, a value left by the previous case could make a key that was not
    // applied look right.
    owner.props.clear();
    Parse(c.text);
    const Variant& v = Prop(c.id);
    // Booleans are compared as 0 or 1, so one integer column serves both kinds: "Read Only=True"
    // expects 1, "pool_id=7" expects 7.
    EXPECT_EQ(v.VType() == varBoolean ? int(v.AsBoolean()) : v.AsInteger(), c.expected) << c.text;
  }
  Parse("PoolId=3;Database=x.mdb");
  EXPECT_EQ(Prop(prDatabase).AsString(), "x.mdb");
}

TEST_F(PythonConnectionStringTest, EmptyDatabaseAndUserAreAcceptedOtherUsersAreUnknown) {
  // Sets a name first, so that the empty Database= below has something to overwrite.
  Parse("Database=a.mdb");
  // An empty Database= is the Access key (keys are applied before ignored
  // names are dropped), USER= is dropped.
  Parse("USER=;Database=;PASSWORD=;dsn=");
  EXPECT_EQ(Prop(prDatabase).AsString(), "");
  // The same key that was dropped when empty is refused once it has a value.
  EXPECT_EQ(ParseError("USER=admin"), "Connection parameter name is unknown: USER");
  EXPECT_EQ(ParseError("Database=x.mdb;Server=host"), "Connection parameter name is unknown: Server");
}

// The second text doesn't mention Autocommit. Parsing resets it to the default rather than keeping
// the False of the first text.
TEST_F(PythonConnectionStringTest, ANewTextTurnsAutocommitBackOn) {
  Parse("Autocommit=False;Database=x.mdb");
  EXPECT_FALSE(Prop(cpAutocommit).AsBoolean());
  Parse("Database=x.mdb;PoolId=1");
  EXPECT_TRUE(Prop(cpAutocommit).AsBoolean());
  EXPECT_EQ(Prop(cpPoolId).AsInteger(), 1);
}

// Synonyms come back in one spelling: pool_id=2 is written as PoolId=2 and tkUTC as UTC.
// Autocommit stands at its default and is left out.
TEST_F(PythonConnectionStringTest, WrittenBackWithTheNonDefaultKeys) {
  Parse("Database=x.mdb;pool_id=2;TimeKind=tkUTC;Charset=acUNICODE");
  const std::string text = builder->GetConnectionString();
  EXPECT_NE(text.find("PoolId=2"), std::string::npos) << text;
  EXPECT_NE(text.find("TimeKind=UTC"), std::string::npos) << text;
  EXPECT_NE(text.find("Charset=acUNICODE"), std::string::npos) << text;
  EXPECT_NE(text.find("Database=x.mdb"), std::string::npos) << text;
  EXPECT_EQ(text.find("Autocommit"), std::string::npos) << text;
}

// The values hold separators, quotes or text that looks like another key. Each must come back
// unchanged, and the ReadOnly=True after it shows that the parser goes on correctly behind the
// closing quote.
TEST_F(PythonConnectionStringTest, AQuotedTextReachesOneKey) {
  const std::string values[] = {
      "a;ReadOnly=True=b.accdb", "x.mdb;ReadOnly=False", "\"x\";ReadOnly=True;\"y\"", "a\"b", "=", ";", "\"\"",
      "plain.accdb",
  };
  for (const std::string& value : values) {
    owner.props.clear();
    Parse("Database=" + QuoteConnectionStringText(value) + ";ReadOnly=True");
    EXPECT_EQ(Prop(prDatabase).AsString(), value);
    EXPECT_TRUE(Prop(prReadOnly).AsBoolean()) << value;
  }
}

// Quotes are not taken off a name as they are off a value. The whole quoted text is looked up and
// refused, so its ReadOnly part sets nothing.
TEST_F(PythonConnectionStringTest, AQuotedNameIsAnUnknownKey) {
  const std::string name = QuoteConnectionStringText("a;ReadOnly");
  EXPECT_EQ(name, "\"a;ReadOnly\"");
  EXPECT_EQ(ParseError(name + "=True"), "Connection parameter name is unknown: \"a;ReadOnly\"");
}

// Spaces, colons and backslashes need no quoting, while an equals sign or a quote does. Inner
// quotes are doubled, so a"b becomes "a""b".
TEST(QuoteConnectionStringText, PlainTextsStayAsTheyAre) {
  EXPECT_EQ(QuoteConnectionStringText("x.accdb"), "x.accdb");
  EXPECT_EQ(QuoteConnectionStringText("C:\\data\\Sales 1.accdb"), "C:\\data\\Sales 1.accdb");
  EXPECT_EQ(QuoteConnectionStringText("a=b"), "\"a=b\"");
  EXPECT_EQ(QuoteConnectionStringText("a\"b"), "\"a\"\"b\"");
}

// Without a nested builder there is nobody to accept ReadOnly, so the key raises. Autocommit
// support belongs to the base class already.
TEST(PythonConnectionStringBuilder, TheBaseBuilderHasNoAccessKeys) {
  Owner owner;
  TObjectPtr<TConnectionStringBuilder> builder =
      TPythonConnectionStringBuilder::Class.Create(owner.Get(), owner.Set());
  EXPECT_EQ(builder->NestedBuilder(), nullptr);
  EXPECT_THROW(builder->SetConnectionString("ReadOnly=True"), Exception);
  EXPECT_TRUE(TPythonConnectionStringBuilder::Class.SupportsAutocommit());
}

}  // namespace
}  // namespace ostrix
