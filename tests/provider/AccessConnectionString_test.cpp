/*
 * Checks the Access connection string builder in both directions against a plain property bag. The
 * builder gets the owner's getter and setter when it is created: SetConnectionString parses a text
 * and stores each value in owner.props, and GetConnectionString reads the same properties to write
 * a text. The fixture shares one owner and one builder within a test, so a later Parse overwrites
 * what an earlier one stored. The last test nests the Access keys in another builder and expects
 * one string to serve both sets of keys.
 */
#include "provider/AccessConnectionString.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tools/PropOwner.h"

namespace ostrix {
namespace {

using Owner = testing::PropOwner;

struct AccessConnectionStringTest : ::testing::Test {
  Owner owner;
  // Must stay below owner: members are initialized in declaration order, and this initializer
  // already calls owner.Get() and owner.Set().
  TObjectPtr<TConnectionStringBuilder> builder = TAccessConnectionStringBuilder::Class.Create(owner.Get(), owner.Set());

  void Parse(const std::string& text) { builder->SetConnectionString(text); }
  // at() throws for a property that was never stored, so read this only after a Parse or after
  // setting prCharset.
  int Charset() { return owner.props.at(prCharset).AsInteger(); }
};

TEST_F(AccessConnectionStringTest, KeysReachTheirProperties) {
  Parse("Database=C:\\data\\Sales.accdb;ReadOnly=True");
  EXPECT_EQ(owner.props.at(prDatabase).AsString(), "C:\\data\\Sales.accdb");
  EXPECT_TRUE(owner.props.at(prReadOnly).AsBoolean());
  // The keys not given get their defaults.
  EXPECT_FALSE(owner.props.at(prExclusiveLock).AsBoolean());
  EXPECT_EQ(owner.props.at(prCharset).VType(), varInteger);
  EXPECT_EQ(Charset(), acDefault);

  // Spells the keys differently on purpose: lower case, a space inside "Read Only", 1 for true,
  // and quotes that keep the semicolon inside the database name. ReadOnly was True before, so this
  // also proves that a second parse replaces old values.
  Parse("exclusivelock=1;Read Only=false;Database=\"a;b.mdb\"");
  EXPECT_TRUE(owner.props.at(prExclusiveLock).AsBoolean());
  EXPECT_FALSE(owner.props.at(prReadOnly).AsBoolean());
  EXPECT_EQ(owner.props.at(prDatabase).AsString(), "a;b.mdb");

  // Every key of the builder is in write group 2.
  ASSERT_EQ(builder->Params().Count(), 4);
  for (const auto& param : builder->Params()) EXPECT_EQ(param->Group, 2) << param->Name;

  // Caught by hand because the message is checked too: it must name the rejected key as typed.
  try {
    Parse("Database=x;Data Source=y");
    FAIL() << "no error";
  } catch (const EConnectionStringError& e) {
    EXPECT_EQ(e.Message, "Connection parameter name is unknown: Data Source");
  }
}

// An unknown name yields acDefault, not an error. The cases share one builder, so "cp1251" must
// bring the 25 left by the case before it back to the default.
TEST_F(AccessConnectionStringTest, CharsetNames) {
  struct Case {
    const char* text;
    int ordinal;
  } cases[] = {
      {"Character Set=acCP1251", 24},
      {"Charset=acCP1252", 25},
      {"charset=ACcp1252", 25},        // names match in any letter case
      {"Charset=cp1251", acDefault},   // no prefix is added: not a name
      {"Charset=1251", acDefault},
      {"Charset=", acDefault},
      {"Charset=kcISO8859_13", 42},    // the one value spelled with "kc"
      {"Charset=acISO8859_13", acDefault},
      {"Charset=acUNICODE", 1},
      {"Charset=acGB18030", 59},
  };
  for (const Case& c : cases) {
    Parse(c.text);
    EXPECT_EQ(Charset(), c.ordinal) << c.text;
  }
}

TEST_F(AccessConnectionStringTest, WrittenBack) {
  Parse("");
  EXPECT_EQ(builder->GetConnectionString(), "");  // defaults are not written

  // Set directly, without the parser, so the text can only come from reading the property back.
  owner.props[prCharset] = Variant(int32_t(acUNICODE));
  EXPECT_EQ(builder->GetConnectionString(), "Charset=acUNICODE");

  // In registration order; every name reads back to its ordinal.
  for (int ordinal = 1; ordinal < AccessCharSetCount; ++ordinal) {
    // The writer has its own owner while Parse fills the fixture's, so the ordinal compared below
    // can only have travelled through the text. The loop starts at 1 because the default charset
    // is not written.
    Owner other;
    other.props = {{prDatabase, Variant("/d/x.mdb")},
                   {prExclusiveLock, Variant(true)},
                   {prCharset, Variant(int32_t(ordinal))},
                   {prReadOnly, Variant(true)}};
    auto writer = TAccessConnectionStringBuilder::Class.Create(other.Get(), other.Set());
    const std::string text = writer->GetConnectionString();
    const std::string name(AccessCharSetTypeInfo.ValueNames[static_cast<size_t>(ordinal)]);
    EXPECT_EQ(text, "Database=/d/x.mdb;ExclusiveLock=True;Charset=" + name + ";ReadOnly=True");
    Parse(text);
    EXPECT_EQ(Charset(), ordinal) << text;
  }
}

// The keys also serve as the nested keys of another builder.
class OuterKeys : public TCRConnectionStringBuilder {
public:
  OSTRIX_CLASS(OuterKeys, TCRConnectionStringBuilder, TClassImpl<OuterKeys, TCRConnectionStringBuilderClass>)
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;
  void AfterConstruction() override {
    TCRConnectionStringBuilder::AfterConstruction();
    SetNestedBuilderClass(&TAccessConnectionStringBuilder::Class);
  }

protected:
  void InitParams() override { AddParam(0, "Autocommit", {}, prAutoCommit, varBoolean, Variant(true)); }
};

// Both builders store into the same owner. On writing, the outer key comes first, "Character Set"
// turns into "Charset", and the nested keys still at their defaults are left out.
TEST(AccessConnectionStringNested, ParsedAndWrittenWithTheOuterKeys) {
  Owner owner;
  auto builder = OuterKeys::Class.Create(owner.Get(), owner.Set());
  builder->SetConnectionString("Autocommit=False;Database=/d/x.accdb;Character Set=acLATIN1");
  EXPECT_FALSE(owner.props.at(prAutoCommit).AsBoolean());
  EXPECT_EQ(owner.props.at(prDatabase).AsString(), "/d/x.accdb");
  EXPECT_EQ(owner.props.at(prCharset).AsInteger(), acLATIN1);
  EXPECT_EQ(builder->GetConnectionString(), "Autocommit=False;Database=/d/x.accdb;Charset=acLATIN1");
}

}  // namespace
}  // namespace ostrix
