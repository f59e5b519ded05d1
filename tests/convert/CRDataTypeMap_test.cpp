/*
 * Checks the conversion layer bottom up: status texts and size rules, the registries that find a
 * converter for a pair of types, the database type mapping rules, then the converters from text,
 * bytes, Variants and GUIDs with their shared routines. A converter takes a TConvertInfo that
 * describes source and destination, writes the destination, updates the lengths in it and returns
 * a TConvertStatus. Small helpers build that structure, and a buffer prefilled with a marker byte
 * shows what was written. The usual pattern under test is that a failing value leaves the
 * destination alone, while IgnoreConvertErrors stores a substitute and still returns the error
 * status.
 */
#include "convert/CRDataTypeMap.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <source_location>

#include "base/MemUtils.h"
#include "platform/Format.h"

namespace ostrix {
namespace {

// ---------------------------------------------------------------------------
// Statuses, size rules, unit globals

TEST(CRDataTypeMap, StatusMessages) {
  // A status code is the index into this array, so the order of the texts is part of the contract:
  // entry 10 must stay the text of csValueOutOfRange and entry 17 that of csInvalidNumericValue.
  // Inserting a message in the middle would shift the codes behind it.
  const std::array<std::string_view, 18> expected{
      "",
      "Binary value is too long: %s",
      "String value is too long: %s",
      "Date or time value was truncated: %s",
      "Fractional part was truncated: %s",
      "Invalid binary value: %s",
      "Invalid blob value: %s",
      "Value can't be converted: %s",
      "%s has invalid scale",
      "Value is too long: %s",
      "Value is out of range: %s",
      "%s is an invalid boolean value",
      "%s is an invalid GUID value",
      "%s is an invalid Interval value",
      "%s is an invalid date or time value",
      "%s is an invalid SQLTimeStamp value",
      "%s is an invalid integer value",
      "%s is an invalid numeric value",
  };
  EXPECT_EQ(ConvertStatusMessages, expected);
  EXPECT_EQ(csInvalidNumericValue, 17);
  EXPECT_EQ(Format(ConvertStatusMessages[csValueOutOfRange], {"300"}), "Value is out of range: 300");
}

// A size rule turns a source length into a destination length. Halving drops the odd unit, so 7
// gives 3. A negative length goes through its bit pattern: -2 is 0xFFFFFFFE, and one shift to the
// right leaves 0x7FFFFFFF.
TEST(CRDataTypeMap, SizeRules) {
  EXPECT_EQ(TSizeConverters::SameSize(7), 7);
  EXPECT_EQ(TSizeConverters::DoubleSize(7), 14);
  EXPECT_EQ(TSizeConverters::HalfSize(7), 3);
  EXPECT_EQ(TSizeConverters::HalfSize(-2), 0x7FFFFFFF);  // shifted as unsigned
  EXPECT_EQ(TSizeConverters::ZeroSize(99), 0);
  // The result ignores the argument, because braced GUID text has a fixed length: 32 hex digits, 4
  // dashes and 2 braces make 38.
  EXPECT_EQ(TSizeConverters::GuidTextSize(1), 38);
}

// Nothing here calls an initialiser, so the globals must already be built when the test body
// starts.
TEST(CRDataTypeMap, StartUpBuildsGlobals) {
  ASSERT_NE(DBTypeInfos, nullptr);
  EXPECT_EQ(InternalFormatSettings.DecimalSeparator, '.');
  EXPECT_EQ(InternalFormatSettings.TimeSeparator, ':');
  EXPECT_EQ(InternalFormatSettings.TimeAMString, "AM");
  EXPECT_TRUE(InternalFormatSettings.LongDateFormat.empty());  // not copied
}

// ---------------------------------------------------------------------------
// Registry

TEST(CRDataTypeMap, ConverterHash) {
  // The mixing formula checked below would give 0 for two zero codes, yet the hash must be 42, and
  // the stored form of it 43.
  EXPECT_EQ(ConverterHash(0, 0), 42);
  EXPECT_EQ(StoredConverterHash(0, 0), 43);
  // Worked through for (26, 7): 26 ^ 7 is 29, then 56, 1664, 3584 and 106496 are mixed in, which
  // ends at 108709. The shifts differ for the two codes, so swapping source and destination
  // changes the hash.
  EXPECT_EQ(ConverterHash(26, 7), 26 ^ 7 ^ (7 << 3) ^ (26 << 6) ^ (7 << 9) ^ (26 << 12));
  // With both codes at their largest value the stored hash must still have its top bit clear, so
  // it stays non-negative when held as a signed 32-bit number.
  EXPECT_EQ(StoredConverterHash(0xFFFF, 0xFFFF) & 0x80000000, 0);
}

// Slot counts are powers of two with spare room. In these cases the request fills at most three
// quarters of the slots: 3 fits into 4, but 4 needs 8, and 7 needs 16 because three quarters of 8
// is 6.
TEST(CRDataTypeMap, DictionaryCapacityAndGrowth) {
  struct Case {
    int32_t requested, slots;
  };
  for (Case c : {Case{3, 4}, Case{7, 16}, Case{256, 512}, Case{1024, 2048}, Case{4, 8}}) {
    TOnDemandConverterDictionary d(c.requested);
    EXPECT_EQ(d.Capacity(), c.slots) << c.requested;
  }
  TOnDemandConverterDictionary d(256);
  // The converter pointers are null because only the key, the pair of type codes, matters to the
  // table.
  for (int i = 0; i < 256; ++i) d.Add(std::make_unique<TOnDemandConverter>(i, 1, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(d.Capacity(), 512);
  // With a requested capacity of 256, the table holds 256 entries in 512 slots and the next one
  // doubles it to 1024. The lookups that follow prove that the entries were placed again under the
  // new slot count; an entry left at its old position could no longer be found.
  d.Add(std::make_unique<TOnDemandConverter>(999, 1, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(d.Capacity(), 1024);
  EXPECT_EQ(d.Count(), 257);
  for (int i = 0; i < 256; ++i) ASSERT_NE(d.Find(static_cast<uint16_t>(i), 1), nullptr) << i;
  EXPECT_EQ(d.Find(1, 2), nullptr);

  EXPECT_THROW(d.SetCapacity(100), EDataTypeMappingError);  // below the count
  try {
    TOnDemandConverterDictionary bad(-1);
    FAIL();
  } catch (const EDataTypeMappingError& e) {
    EXPECT_STREQ(e.what(), "List capacity out of bounds");
  }
  // A dictionary made without a capacity has no slots at all, so Find has to answer null before it
  // probes anything.
  TOnDemandConverterDictionary empty;
  EXPECT_EQ(empty.Capacity(), 0);
  EXPECT_EQ(empty.Find(0, 0), nullptr);
}

// Covers what a fresh manager offers and how a registration behaves: a base manager reports
// provider 0 and empties the date format it is handed, a pair is found in the direction it was
// added, and adding the same pair again throws.
TEST(CRDataTypeMap, ManagerPairsAndDuplicates) {
  TConverterManager m;
  EXPECT_EQ(m.GetDBProvider(), 0);
  std::string f = "x";
  m.GetDateFormat(f);
  EXPECT_EQ(f, "");
  EXPECT_EQ(m.OnDemandConverters().Capacity(), 2048);
  EXPECT_EQ(m.FetchConverters().Capacity(), 512);

  // (Date, Time) is no built-in pair.
  m.AddOnDemandConverter(dtDate, dtTime, TDataConverters::StringToTinyInt, TDataConverters::StringToBoolean,
                         TSizeConverters::SameSize);
  const TOnDemandConverter* c = m.GetOnDemandConverter(dtDate, dtTime);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Converter, &TDataConverters::StringToTinyInt);
  EXPECT_EQ(c->SizeConverter, &TSizeConverters::SameSize);
  // AddOnDemandConverter was called without a size rule for the reverse direction, so that field
  // defaults to null.
  EXPECT_EQ(c->BackSizeConverter, nullptr);
  EXPECT_EQ(m.GetOnDemandConverter(dtTime, dtDate), nullptr);  // no reverse search
  try {
    m.AddOnDemandConverter(dtDate, dtTime, nullptr, nullptr);
    FAIL();
  } catch (const EDataTypeMappingError& e) {
    EXPECT_STREQ(e.what(), "List does not allow duplicates");
  }
  // The refused duplicate must not have been counted: 756 built-ins and one own pair make 757.
  EXPECT_EQ(m.OnDemandConverters().Count(), 757);  // the 756 built-in registrations and this one
}

// Every manager reads the same built-in registrations, while what one
// manager adds, made by the manager or handed over whole, stays its own and
// goes with Clear; a built-in pair stays a duplicate in every manager.
TEST(CRDataTypeMap, ManagersShareTheBuiltInsOnly) {
  TConverterManager first;
  auto second = std::make_unique<TConverterManager>();
  int pairs = 0;
  // Type codes 0 to 39 span the built-in pairs, which the total of 756 below confirms. A new
  // built-in type with a code of 40 or more would need a wider loop.
  for (uint16_t a = 0; a < 40; ++a)
    for (uint16_t b = 0; b < 40; ++b) {
      const TOnDemandConverter* c = first.GetOnDemandConverter(a, b);
      // This compares addresses, not contents, so equal copies held by each manager would fail
      // here.
      ASSERT_EQ(c, second->GetOnDemandConverter(a, b)) << a << " -> " << b;
      if (!c) continue;
      ++pairs;
      EXPECT_EQ(c->SourceType, a);
      EXPECT_EQ(c->DestType, b);
    }
  EXPECT_EQ(pairs, 756);
  EXPECT_THROW(first.AddOnDemandConverter(dtString, dtInteger, nullptr, nullptr), EDataTypeMappingError);
  // The refused add must not have put the new, empty converter in place of the built-in one.
  EXPECT_EQ(first.GetOnDemandConverter(dtString, dtInteger), second->GetOnDemandConverter(dtString, dtInteger));

  first.AddOnDemandConverter(dtDate, dtTime, TDataConverters::StringToTinyInt, nullptr);
  first.AddFetchConverter(601, dtInteger);
  // What the first manager registered stays invisible to the second, for on-demand and for fetch
  // converters alike.
  EXPECT_EQ(second->GetOnDemandConverter(dtDate, dtTime), nullptr);
  EXPECT_EQ(second->GetFetchConverter(601, -1, -1, dtInteger), nullptr);
  second.reset();  // the built-ins outlive any manager
  EXPECT_NE(first.GetOnDemandConverter(dtString, dtInteger), nullptr);

  // A failed add keeps nothing of the converter it made.
  EXPECT_THROW(first.AddFetchConverter(601, dtInteger), EDataTypeMappingError);
  EXPECT_EQ(first.FetchConverters().Count(), 1);

  TOnDemandConverterDictionary d(4);
  // The table is filled in three ways: from loose values, from an object it takes over, and by
  // AddShared, which enters an object that belongs elsewhere. The two throwing adds then cross the
  // first two ways, so a key counts as taken however it was entered.
  d.Add(1, 2, TDataConverters::StringToTinyInt, nullptr, nullptr, nullptr);
  d.Add(std::make_unique<TOnDemandConverter>(3, 4, nullptr, nullptr, nullptr, nullptr));
  d.AddShared(*first.GetOnDemandConverter(dtString, dtInteger));
  EXPECT_THROW(d.Add(std::make_unique<TOnDemandConverter>(1, 2, nullptr, nullptr, nullptr, nullptr)),
               EDataTypeMappingError);
  EXPECT_THROW(d.Add(3, 4, nullptr, nullptr, nullptr, nullptr), EDataTypeMappingError);
  EXPECT_EQ(d.Count(), 3);
  EXPECT_EQ(d.Find(1, 2)->Converter, &TDataConverters::StringToTinyInt);
  EXPECT_NE(d.Find(3, 4), nullptr);
  // The shared entry must come back as the very same object, not as a copy of it.
  EXPECT_EQ(d.Find(dtString, dtInteger), first.GetOnDemandConverter(dtString, dtInteger));
  d.Clear();
  EXPECT_EQ(d.Count(), 0);
  EXPECT_EQ(d.Find(1, 2), nullptr);
  d.Add(1, 2, nullptr, nullptr, nullptr, nullptr);  // the key is free again
  EXPECT_EQ(d.Find(1, 2)->Converter, nullptr);
}

// A fetch converter is keyed by database type, limits for length and scale, and the requested
// type. A limit of -1 leaves that side open, and when several entries match, the order of adding
// decides.
TEST(CRDataTypeMap, FetchConverterRanges) {
  TConverterManager m;
  // No fetch type is given, so the requested type dtString also serves as the type to fetch. The
  // next entry names dtMemo for lengths from 65536 upwards: length 10 therefore yields dtString
  // and 70000 yields dtMemo.
  m.AddFetchConverter(601, 0, 65535, -1, -1, dtString);
  m.AddFetchConverter(601, 65536, -1, -1, -1, dtString, dtMemo, nullptr, nullptr);
  m.AddFetchConverter(602, dtInteger);
  EXPECT_EQ(m.GetFetchConverter(601, 10, -1, dtString)->FetchDataType, dtString);
  EXPECT_EQ(m.GetFetchConverter(601, 70000, -1, dtString)->FetchDataType, dtMemo);
  // A length of -1 means unknown and rules out neither range, so both entries match here.
  EXPECT_EQ(m.GetFetchConverter(601, -1, -1, dtString)->FetchDataType, dtString);  // first added wins
  EXPECT_EQ(m.GetFetchConverter(601, 10, -1, dtInteger), nullptr);
  EXPECT_EQ(m.GetFetchConverter(602, 4, 2, dtInteger)->DBLengthMin, -1);
  EXPECT_THROW(m.AddFetchConverter(601, 0, 65535, -1, -1, dtString), EDataTypeMappingError);
  m.AddFetchConverter(601, 0, 65534, -1, -1, dtString);  // other limits: a new key
  // FindExact compares the limits themselves, unlike GetFetchConverter, which tests whether a
  // length and a scale lie inside them. That is why 0..65534 can stand beside 0..65535.
  EXPECT_NE(m.FetchConverters().FindExact(601, 0, 65534, -1, -1, dtString), nullptr);
}

// ---------------------------------------------------------------------------
// Type infos and mapping rules

class TTestMapRules;
// Supplies the class object for the test rules with a working converter manager, which the base
// class lacks: asking that one raises an assertion, as BaseRulesHaveNoManager shows.
class TTestMapRulesClass : public TClassImpl<TTestMapRules, TCRMapRulesClass> {
public:
  using TClassImpl::TClassImpl;
  TConverterManager* GetConverterManager() const override {
    // One manager is built on the first call and then shared by all rules of this class. Anything
    // a test registered in it would remain for later tests in the same process.
    static TConverterManager manager;
    return &manager;
  }
};
// ClassType must be overridden together with Class. Virtual calls through the instance reach the
// class object this way, and without the override they would end at the base class and its
// asserting GetConverterManager.
class TTestMapRules : public TCRMapRules {
public:
  static constexpr TTestMapRulesClass Class{"TTestMapRules", &TCRMapRules::Class};
  const TCRMapRulesClass& ClassType() const override { return Class; }
};

class MapRules : public ::testing::Test {
protected:
  // Codes that no unit registers at start-up.
  void SetUp() override {
    // The two flags say whether the type may carry a length and a scale: 9001 takes a length only,
    // 9003 neither, 9004 both. The registry is global while the fixture is made anew for each
    // test, so a later SetUp adds codes that are already present, which must be harmless.
    DBTypeInfos->Add(9001, "Short Text", true, false);
    DBTypeInfos->Add(9003, "Integer", false, false);
    DBTypeInfos->Add(9004, "Decimal", true, true);
  }
  TObjectPtr<TCRMapRules> rules = TTestMapRules::Class.Create();
};

// Walks through the reasons for refusing a rule. The checks depend on the type's flags, and a rule
// that names a field may leave the database type open.
TEST_F(MapRules, TypeChecksAndMessages) {
  // Adding a known code again changes nothing: the first name stays.
  DBTypeInfos->Add(9001, "Other name", false, false);
  EXPECT_EQ(DBTypeInfos->FindTypeInfo(9001)->Name, "Short Text");
  EXPECT_TRUE(rules->Enabled);

  struct Case {
    const char* field;
    uint16_t dbType;
    int32_t lenMin, scaleMin;
    const char* message;  // nullptr: accepted
  };
  // The first two rows differ only in the field name. With type 0, a rule needs a field to match
  // on, so the empty name is an error and "Name" is not.
  const Case cases[] = {
      {"Name", 0, -1, -1, nullptr},
      {"", 0, -1, -1, "Database type is not defined"},
      {"", 1234, -1, -1, "Unsupported database type: 1234"},
      {"", 9003, 10, -1, "Length can't be specified for the \"Integer\" database type"},
      {"", 9001, -1, 2, "Scale can't be specified for the \"Short Text\" database type"},
      {"", 9004, 10, 2, nullptr},
  };
  for (const Case& c : cases) {
    if (c.message) {
      try {
        rules->AddRule(c.field, c.dbType, c.lenMin, -1, c.scaleMin, -1, dtString, -1, -1, false, "");
        ADD_FAILURE() << c.message;
      } catch (const EInvalidDBTypeMapping& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    } else {
      EXPECT_NE(rules->AddRule(c.field, c.dbType, c.lenMin, -1, c.scaleMin, -1, dtString, -1, -1, false, ""),
                nullptr);
    }
  }
  // Only the two accepted rows may be in the list; a rule that failed its check must not be left
  // behind by the exception.
  EXPECT_EQ(rules->Count(), 2);
  // With this switch on, an invalid rule is dropped quietly: AddRule returns null in place of
  // throwing, so callers have to check the result.
  rules->DropInvalidRules = true;
  EXPECT_EQ(rules->AddRule("", 1234, -1, -1, -1, -1, dtString, -1, -1, false, ""), nullptr);
  EXPECT_EQ(rules->Count(), 2);
}

// The order of the rules is significant, since a lookup returns the first match. The rule called
// empty has the limits 10..5, which no known length can satisfy.
TEST_F(MapRules, Lookups) {
  TCRMapRule* byName = rules->AddRule("Price", 9001, -1, -1, -1, -1, dtInteger, -1, -1, true, "");
  TCRMapRule* anyType = rules->AddRule("Other", 0, -1, -1, -1, -1, dtFloat, -1, -1, false, "");
  TCRMapRule* empty = rules->AddRule("", 9001, 10, 5, -1, -1, dtString, -1, -1, false, "");
  TCRMapRule* ranged = rules->AddRule("", 9001, 1, 20, -1, -1, dtWideString, -1, -1, false, "");
  EXPECT_EQ(byName->DataType, dtInteger);
  EXPECT_TRUE(byName->IgnoreErrors);
  // Field names compare without regard to case, but the database type of the rule must match too,
  // unless it is 0 as in anyType.
  EXPECT_EQ(rules->FindRuleByFieldName("PRICE", 9001, 10, -1), byName);
  EXPECT_EQ(rules->FindRuleByFieldName("price", 9003, 10, -1), nullptr);
  EXPECT_EQ(rules->FindRuleByFieldName("other", 9003, 10, -1), anyType);
  EXPECT_EQ(rules->FindRuleByDBType(9001, 10, -1), byName);  // field name is not looked at
  // The order is now anyType, empty, ranged, byName. For type 9001 and length 10 the lookup passes
  // over anyType, whose type is 0, and over empty, since 10 exceeds its upper limit 5, and stops
  // at ranged with 1..20.
  rules->Move(0, 3);
  EXPECT_EQ(rules->FindRuleByDBType(9001, 10, -1), ranged);  // 10..5 matches no length
  EXPECT_EQ(rules->FindRuleByDBType(9001, -1, -1), empty);   // but matches an unknown length
  // The unknown length skips the length limits, and scale 3 passes because both scale limits are
  // -1.
  EXPECT_TRUE(TCRMapRules::RuleMatches(empty, 9001, -1, 3));
  EXPECT_FALSE(TCRMapRules::RuleMatches(empty, 9001, 7, -1));

  // A date rule without a format keeps an empty one, while a given format is stored as it is.
  TCRMapRule* dated = rules->AddRule("D", 0, -1, -1, -1, -1, dtDate, -1, -1, false, "");
  EXPECT_EQ(dated->Format, "");
  TCRMapRule* given = rules->AddRule("E", 0, -1, -1, -1, -1, dtDate, -1, -1, false, "dd.mm.yyyy");
  EXPECT_EQ(given->Format, "dd.mm.yyyy");
  // The copy lives on the stack and belongs to no rule list, so AssignTo must work on a target
  // without an owner.
  TCRMapRule copy;
  given->AssignTo(&copy);
  EXPECT_EQ(copy.DataType, dtDate);
  EXPECT_EQ(copy.FieldName, "E");
}

// Only a derived class can name a manager. The base raises an assertion whose unit name and line
// number are fixed values that callers can see, so both are pinned here.
TEST(CRDataTypeMap, BaseRulesHaveNoManager) {
  TObjectPtr<TCRMapRules> rules = TCRMapRules::Class.Create();
  try {
    rules->ClassType().GetConverterManager();
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Unit, "CRDataTypeMap");
    EXPECT_EQ(e.Line, 1688);
  }
}

// ---------------------------------------------------------------------------
// Converters from text

constexpr uint8_t kUnwritten = 0xAB;

// A destination buffer prefilled with a marker byte, so that a test can tell what was written from
// what was left alone. It is aligned to 8 and large enough for the widest value stored in it.
struct Dest {
  alignas(8) uint8_t bytes[64];
  Dest() { std::memset(bytes, kUnwritten, sizeof bytes); }
  template <class T>
  T As() const {
    // Reads the start of the buffer as T without needing an object of that type there, since the
    // converters wrote plain bytes.
    return ReadUnaligned<T>(bytes);
  }
  // Checks the first n bytes against the marker. A converter that happened to write 0xAB would go
  // unnoticed, so expected values should avoid that byte.
  bool Untouched(size_t n) const {
    for (size_t i = 0; i < n; ++i)
      if (bytes[i] != kUnwritten) return false;
    return true;
  }
};

// Builds the argument of a converter. SourceLen and DestLen are also outputs, so a test that looks
// at the resulting lengths has to keep the structure and call the converter itself. Fields not set
// here keep their defaults, and tests fill in offsets, formats or the string heap afterwards.
TConvertInfo Info(const void* source, int32_t sourceLen, void* dest, int32_t destLen = 0, bool ignore = false) {
  TConvertInfo ci;
  // Source is declared as a pointer to non-const data, so literals and constant arrays need the
  // cast.
  ci.Source = const_cast<void*>(source);
  ci.SourceLen = sourceLen;
  ci.Dest = dest;
  ci.DestLen = destLen;
  ci.IgnoreConvertErrors = ignore;
  return ci;
}

// Runs one converter on 8-bit text and returns just the status. The local string keeps the source
// alive during the call; the updated lengths are lost with ci, so tests of lengths use Info
// directly.
TConvertStatus FromText(TConvertProc proc, std::string_view text, Dest& d, bool ignore = false, int32_t destLen = 0,
                        int32_t destScale = 0) {
  std::string s(text);
  TConvertInfo ci = Info(s.data(), static_cast<int32_t>(s.size()), d.bytes, destLen, ignore);
  ci.DestScale = destScale;
  return proc(ci);
}

// One row of a table of conversions from 8-bit text: the converter, the
// text, whether conversion errors are ignored, the status it returns, the
// value it leaves in the destination (none: the destination is untouched),
// and the destination's length and scale.
template <class D>
struct FromTextRow {
  TConvertProc Proc;
  const char* Text;
  bool Ignore;
  TConvertStatus Status;
  std::optional<D> Value;
  int32_t DestLen = 0;
  int32_t DestScale = 0;
};

// Runs every row on a fresh destination; same compares what a row left with
// its value. A failure names the table's line and the text.
template <class D, class Same = std::equal_to<>>
void ExpectFromText(std::initializer_list<FromTextRow<D>> rows, Same same = {},
                    std::source_location where = std::source_location::current()) {
  // The default argument of where is evaluated at the call, so the trace points to the table in
  // the test and not to this helper.
  const ::testing::ScopedTrace trace(where.file_name(), static_cast<int>(where.line()), "text table");
  for (const FromTextRow<D>& r : rows) {
    Dest d;
    EXPECT_EQ(FromText(r.Proc, r.Text, d, r.Ignore, r.DestLen, r.DestScale), r.Status) << r.Text;
    // A row without a value demands that the destination kept its marker over the full width of D,
    // so a partial write fails as well.
    if (!r.Value) {
      EXPECT_TRUE(d.Untouched(sizeof(D))) << r.Text;
    } else {
      EXPECT_TRUE(same(d.As<D>(), *r.Value)) << r.Text << " left " << ::testing::PrintToString(d.As<D>());
    }
  }
}

// Compares two numbers by their text, so values that are equal but stored with a different
// precision or layout count as the same.
bool SameBcdText(const TBcd& a, const TBcd& b) { return BcdToStr(a) == BcdToStr(b); }

// Covers the integer parsers: surrounding blanks, the prefixes for hexadecimal, binary and octal,
// exponents, and the substitutes written when errors are ignored. An overflow usually clamps to
// the nearest limit.
TEST(TextConverters, Integers) {
  struct Case {
    TConvertProc proc;
    const char* text;
    bool ignore;
    TConvertStatus status;
    int64_t value;  // kNone: destination untouched
  };
  // INT64_MIN itself is an expected result in the table, so its neighbour marks the rows that must
  // write nothing.
  constexpr int64_t kNone = INT64_MIN + 1;
  // Some rows fix a priority. "300.5" into a byte-sized integer is out of range first and gives
  // 127, not a truncated fraction. "1e30" exceeds even 64 bits and gives 0, not the limit 127 that
  // "200" gives. "$FFFFFFFF" is 4294967295 and too large for 32 bits, whereas sixteen F digits are
  // taken as the bit pattern of a 64-bit value and give -1.
  const Case cases[] = {
      {TDataConverters::StringToInteger, " \t42 ", false, csSuccess, 42},
      {TDataConverters::StringToInteger, "0x1F", false, csSuccess, 31},
      {TDataConverters::StringToInteger, "$FFFFFFFF", false, csValueOutOfRange, kNone},
      {TDataConverters::StringToInteger, "$FFFFFFFF", true, csValueOutOfRange, 2147483647},
      {TDataConverters::StringToInteger, "%101", false, csSuccess, 5},
      {TDataConverters::StringToInteger, "&17", false, csSuccess, 15},
      {TDataConverters::StringToInteger, "1e3", false, csSuccess, 1000},
      {TDataConverters::StringToInteger, "12.0", false, csSuccess, 12},
      {TDataConverters::StringToTinyInt, "200", false, csValueOutOfRange, kNone},
      {TDataConverters::StringToTinyInt, "200", true, csValueOutOfRange, 127},
      {TDataConverters::StringToTinyInt, "-200", true, csValueOutOfRange, -128},
      {TDataConverters::StringToTinyInt, "300.5", true, csValueOutOfRange, 127},
      {TDataConverters::StringToTinyInt, "1e30", true, csValueOutOfRange, 0},
      {TDataConverters::StringToTinyInt, "abc", true, csInvalidIntegerValue, 0},
      {TDataConverters::StringToTinyInt, "abc", false, csInvalidIntegerValue, kNone},
      {TDataConverters::StringToByte, "-5", true, csValueOutOfRange, 0},
      {TDataConverters::StringToSmallInt, "12.7", false, csFractionTruncated, kNone},
      {TDataConverters::StringToSmallInt, "-12.7", true, csFractionTruncated, -12},
      {TDataConverters::StringToWord, "65535", false, csSuccess, 65535},
      {TDataConverters::StringToLongWord, "4294967295", false, csSuccess, 4294967295},
      {TDataConverters::StringToInt64, "9223372036854775807", false, csSuccess, INT64_MAX},
      {TDataConverters::StringToInt64, "-9223372036854775808", false, csSuccess, INT64_MIN},
      {TDataConverters::StringToInt64, "9223372036854775808", true, csValueOutOfRange, 0},
      {TDataConverters::StringToInt64, "$FFFFFFFFFFFFFFFF", false, csSuccess, -1},
      {TDataConverters::ExtStringToInteger, "7", false, csSuccess, 7},
  };
  for (const Case& c : cases) {
    Dest d;
    std::string text = c.text;
    const char* heapLike = text.c_str();
    TConvertInfo ci = Info(text.data(), static_cast<int32_t>(text.size()), d.bytes, 0, c.ignore);
    // The Ext form expects the address of a pointer to the text, not the text itself, hence one
    // more level of indirection.
    if (c.proc == TDataConverters::ExtStringToInteger) ci.Source = &heapLike;
    EXPECT_EQ(c.proc(ci), c.status) << c.text;
    // The number of bytes the converter may write, used both to read the value back and to look at
    // the byte behind it.
    int width = 8;
    if (c.proc == TDataConverters::StringToTinyInt || c.proc == TDataConverters::StringToByte) width = 1;
    if (c.proc == TDataConverters::StringToSmallInt || c.proc == TDataConverters::StringToWord) width = 2;
    if (c.proc == TDataConverters::StringToInteger || c.proc == TDataConverters::StringToLongWord ||
        c.proc == TDataConverters::ExtStringToInteger)
      width = 4;
    if (c.value == kNone) {
      EXPECT_TRUE(d.Untouched(8)) << c.text;
      continue;
    }
    int64_t got = 0;
    // Reading back needs the signedness of the destination: the bytes FF FF are 65535 as a word
    // but -1 as a small integer.
    switch (width) {
      case 1: got = c.proc == TDataConverters::StringToByte ? d.As<uint8_t>() : d.As<int8_t>(); break;
      case 2: got = c.proc == TDataConverters::StringToWord ? d.As<uint16_t>() : d.As<int16_t>(); break;
      case 4: got = c.proc == TDataConverters::StringToLongWord ? d.As<uint32_t>() : d.As<int32_t>(); break;
      default: got = d.As<int64_t>();
    }
    EXPECT_EQ(got, c.value) << c.text;
    EXPECT_EQ(d.bytes[width], kUnwritten) << c.text;  // only the destination's width
  }
}

// The upper half of the unsigned range must be reachable, also through an exponent: 1e19 is beyond
// INT64_MAX, about 9.22e18, but below UINT64_MAX. A minus sign is accepted only while the value is
// zero.
TEST(TextConverters, UInt64) {
  ExpectFromText<uint64_t>({
      {TDataConverters::StringToUInt64, "18446744073709551615", false, csSuccess, UINT64_MAX},
      {TDataConverters::StringToUInt64, "1e19", false, csSuccess, 10000000000000000000ull},
      {TDataConverters::StringToUInt64, "-0", false, csSuccess, 0},
      {TDataConverters::StringToUInt64, "-1", false, csValueOutOfRange, std::nullopt},
  });
}

// The decimal separator is a point whatever the locale, so "1,5" is no number. In the table of
// singles, 3.4028235e38 lies slightly above FLT_MAX, about 3.40282347e38, but rounds to it and is
// accepted; 3.4028236e38 lies more than half a step above and is out of range.
TEST(TextConverters, FloatsAndBoolean) {
  ExpectFromText<double>({
      {TDataConverters::StringToFloat, "-2.5E-3", false, csSuccess, -0.0025},
      {TDataConverters::StringToFloat, "1,5", false, csInvalidNumericValue, std::nullopt},
      {TDataConverters::StringToExtended, "1,5", true, csInvalidNumericValue, 0.0},
      {TDataConverters::StringToFloat, "inf", false, csSuccess, std::numeric_limits<double>::infinity()},
  });
  // Every finite single is accepted, up to the single maximum.
  ExpectFromText<float>({
      {TDataConverters::StringToSingle, "3.41e38", false, csValueOutOfRange, std::nullopt},
      {TDataConverters::StringToSingle, "-3.41e38", true, csValueOutOfRange, -FLT_MAX},
      {TDataConverters::StringToSingle, "3.402e38", false, csSuccess, 3.402e38f},
      {TDataConverters::StringToSingle, "-3.4028235e38", false, csSuccess, -FLT_MAX},
      {TDataConverters::StringToSingle, "-3.4028236e38", true, csValueOutOfRange, -FLT_MAX},
      {TDataConverters::StringToSingle, "1.5", false, csSuccess, 1.5f},
  });

  // A boolean takes two bytes, with 0xFFFF for true. Besides the words, numeric text counts: "2.5"
  // is true and "0.0" is false. Words such as "yes" are refused.
  struct Case {
    const char* text;
    TConvertStatus status;
    uint16_t value;
  };
  for (Case c : {Case{"TRUE", csSuccess, 0xFFFF}, Case{" false ", csSuccess, 0}, Case{"1", csSuccess, 0xFFFF},
                 Case{"0.0", csSuccess, 0}, Case{"2.5", csSuccess, 0xFFFF}, Case{"yes", csInvalidBooleanValue, 0},
                 Case{"on", csInvalidBooleanValue, 0}}) {
    Dest b;
    // Errors are ignored here, so a refused word also leaves a defined value, false, that can be
    // compared.
    EXPECT_EQ(FromText(TDataConverters::StringToBoolean, c.text, b, true), c.status) << c.text;
    EXPECT_EQ(b.As<uint16_t>(), c.value) << c.text;
  }
}

// StringToBCD stores a 64-bit integer scaled by 10000: "12.5" becomes 125000, and "1.23456" is cut
// to 12345. For both BCD kinds DestLen holds the precision and DestScale the scale, and both at 0
// set no limit.
TEST(TextConverters, BcdKinds) {
  ExpectFromText<int64_t>({
      {TDataConverters::StringToBCD, "12.5", false, csSuccess, 125000},
      {TDataConverters::StringToBCD, "abc", true, csInvalidNumericValue, 0},
      {TDataConverters::StringToBCD, "1.23456", false, csFractionTruncated, std::nullopt},
      {TDataConverters::StringToBCD, "1.23456", true, csFractionTruncated, 12345},
      {TDataConverters::StringToBCD, "1.5", false, csInvalidValueScale, std::nullopt, 10, 0},
      {TDataConverters::StringToBCD, "-1.5", true, csInvalidValueScale, -10000, 10, 0},
      {TDataConverters::StringToBCD, "1e20", true, csValueOutOfRange, INT64_MAX},
  });
  // With precision 4 and scale 1 the largest value is 999.9, which replaces 12345.6. Surplus
  // fraction digits are cut and not rounded, so -123.45 becomes -123.4.
  ExpectFromText<TBcd>(
      {
          {TDataConverters::StringToFmtBCD, "12345.6", true, csValueOutOfRange, StrToBcd("999.9"), 4, 1},
          {TDataConverters::StringToFmtBCD, "-123.45", true, csInvalidValueScale, StrToBcd("-123.4"), 4, 1},
          {TDataConverters::StringToFmtBCD, "123.456789", false, csSuccess, StrToBcd("123.456789")},  // no limits
          {TDataConverters::StringToFmtBCD, "1.25", false, csInvalidValueScale, std::nullopt, 10, 1},
      },
      SameBcdText);
}

TEST(TextConverters, DatesAndTimes) {
  // A date is stored as a count of days and a time as milliseconds since midnight: 10:20:30 is
  // 37230 seconds, or 37230000. A date with time combines the two in a double, days times 86400000
  // plus the milliseconds.
  const int32_t day = DateTimeToTimeStamp(EncodeDate(2024, 5, 1)).Date;
  ExpectFromText<int32_t>({
      {TDataConverters::StringToDate, "2024-05-01", false, csSuccess, day},
      {TDataConverters::StringToDate, "2024-05-01 10:30", false, csDataTruncated, day},  // written all the same
      {TDataConverters::StringToDate, "2024-05-01 00:00:00", false, csSuccess, day},
      {TDataConverters::StringToDate, "no date", false, csInvalidDateTimeValue, std::nullopt},
      {TDataConverters::StringToDate, "no date", true, csInvalidDateTimeValue, 693594},
      {TDataConverters::StringToTime, "10:20:30", false, csSuccess, (10 * 3600 + 20 * 60 + 30) * 1000},
  });
  ExpectFromText<double>({
      {TDataConverters::StringToDateTime, "2024-05-01 12:00:00", false, csSuccess, day * 86400000.0 + 12 * 3600000.0},
      {TDataConverters::StringToDateTime, "x", true, csInvalidDateTimeValue, 693594 * 86400000.0},
  });

  // A format of the mapping rule replaces the default order and separator.
  Dest d;
  {
    std::string text = "01.05.2024";
    TConvertInfo ci = Info(text.data(), 10, d.bytes);
    // The format decides the order as well as the separator: "01.05.2024" is the first of May
    // here. The length of 10 is that of the text.
    ci.Format = "dd.mm.yyyy";
    EXPECT_EQ(TDataConverters::StringToDate(ci), csSuccess);
    EXPECT_EQ(d.As<int32_t>(), day);
  }

  // StringToTimeStamp reads with the formats of FormatSettings (the process
  // defaults, or others); the date separator follows the format.
  struct StampCase {
    const char* ShortDateFormat;  // nullptr: the defaults
    const char* Text;
  };
  const StampCase stampCases[] = {{nullptr, "2024-05-01 10:20:30"}, {"dd.mm.yyyy", "01.05.2024 10:20:30"}};
  for (const StampCase& c : stampCases) {
    TFormatSettings fs = DefaultFormatSettings();
    if (c.ShortDateFormat) {
      fs.ShortDateFormat = c.ShortDateFormat;
      fs.LongTimeFormat = "hh:nn:ss";
    }
    std::string text = c.Text;
    Dest stamp;
    TConvertInfo ci = Info(text.data(), static_cast<int32_t>(text.size()), stamp.bytes);
    ci.FormatSettings = &fs;
    EXPECT_EQ(TDataConverters::StringToTimeStamp(ci), csSuccess) << c.Text;
    EXPECT_EQ(CompareSQLTimeStamps(stamp.As<TSQLTimeStamp>(), TSQLTimeStamp{2024, 5, 1, 10, 20, 30, 0}), 0) << c.Text;
  }
  Dest o;
  {
    std::string text = "2024-05-01 10:20:30.25";
    TConvertInfo ci = Info(text.data(), static_cast<int32_t>(text.size()), o.bytes);
    // The format names no fraction, yet ".25" is accepted and stored as 250000, counted in
    // millionths of a second. Text without a zone leaves both zone fields at 0.
    ci.Format = "yyyy-mm-dd hh:nn:ss";
    EXPECT_EQ(TDataConverters::StringToTimeStampOffset(ci), csSuccess);
    TSQLTimeStampOffset ts = o.As<TSQLTimeStampOffset>();
    EXPECT_EQ(ts.Day, 1);
    EXPECT_EQ(ts.Minute, 20);
    EXPECT_EQ(ts.Fractions, 250000u);
    EXPECT_EQ(ts.TimeZoneHour, 0);
    EXPECT_EQ(ts.TimeZoneMinute, 0);
  }
  Dest bad;
  EXPECT_EQ(FromText(TDataConverters::StringToTimeStampOffset, "garbage", bad, true),
            csInvalidDateTimeValue);
  // Ignored garbage leaves the substitute date, which lies in 1899, rather than an all-zero
  // structure.
  EXPECT_EQ(bad.As<TSQLTimeStampOffset>().Year, 1899);
}

// Covers plain text copies between 8-bit and UTF-16 buffers: how the lengths are measured,
// reported and limited, and what a cut keeps.
TEST(TextConverters, TextCopies) {
  // SourceLen -1 measures a zero-terminated text.
  char out[16];
  const char* abc = "abc";
  TConvertInfo ci = Info(abc, -1, out, 16);
  EXPECT_EQ(TDataConverters::StringToString(ci), csSuccess);
  EXPECT_STREQ(out, "abc");
  // Both lengths are outputs: the measured source length replaces the -1, and DestLen changes from
  // the room available to the length written.
  EXPECT_EQ(ci.SourceLen, 3);
  EXPECT_EQ(ci.DestLen, 3);

  // Truncation: nothing written, or the cut text with the same status.
  const char* ten = "0123456789";
  std::memset(out, 'x', sizeof out);
  // DestLen counts text without its terminator. A limit of 4 keeps four characters and the closing
  // zero goes into the fifth byte, so a buffer needs room for one unit more than DestLen.
  ci = Info(ten, 10, out, 4);
  EXPECT_EQ(TDataConverters::StringToString(ci), csStringTruncated);
  EXPECT_EQ(out[0], 'x');
  ci = Info(ten, 10, out, 4, true);
  EXPECT_EQ(TDataConverters::StringToString(ci), csStringTruncated);
  EXPECT_STREQ(out, "0123");
  EXPECT_EQ(ci.DestLen, 4);

  // A cut never splits a UTF-8 character.
  const std::u16string cyr = u"абвгдежзий";
  // The ten Cyrillic letters take two bytes each. Nine bytes therefore hold four letters, or 8
  // bytes, and the ninth stays unused.
  ci = Info(cyr.data(), 10, out, 9, true);
  EXPECT_EQ(TDataConverters::WideStringToString(ci), csStringTruncated);
  EXPECT_EQ(std::string(out), "абвг");
  EXPECT_EQ(ci.DestLen, 8);
  // Ten units do not fit into 10 here, because the limit counts UTF-8 bytes and the text needs 20.
  ci = Info(cyr.data(), 10, out, 10);
  EXPECT_EQ(TDataConverters::WideStringToString(ci), csStringTruncated);

  // SourceOffset of WideStringToString counts UTF-8 bytes.
  ci = Info(cyr.data(), 2, out, 16);
  // Two letters make four bytes; skipping two leaves the second letter, and SourceLen reports the
  // two bytes that remained.
  ci.SourceOffset = 2;
  EXPECT_EQ(TDataConverters::WideStringToString(ci), csSuccess);
  EXPECT_EQ(std::string(out), "б");
  EXPECT_EQ(ci.SourceLen, 2);

  // An unpaired surrogate keeps its unit, in the three bytes UTF-8 would
  // give it.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  ci = Info(lone, 3, out, 16);
  EXPECT_EQ(TDataConverters::WideStringToString(ci), csSuccess);
  // The literal is split because a hex escape takes every hex digit that follows: without the gap,
  // the letter b would become part of the last escape.
  EXPECT_EQ(std::string(out), "a\xED\xA0\x80" "b");

  // 8-bit to UTF-16 counts UTF-16 units.
  char16_t wide[8];
  const char* e = "\xC3\xA9";
  ci = Info(e, 2, wide, 8);
  EXPECT_EQ(TDataConverters::StringToWideString(ci), csSuccess);
  EXPECT_EQ(wide[0], u'é');
  EXPECT_EQ(wide[1], 0);
  // The two bytes of the source became one UTF-16 unit, and SourceLen now reports that count.
  EXPECT_EQ(ci.SourceLen, 1);
  ci = Info(u"xyz", -1, wide, 8);
  EXPECT_EQ(TDataConverters::WideStringToWideString(ci), csSuccess);
  EXPECT_EQ(ci.SourceLen, 3);
  EXPECT_EQ(std::u16string(wide), u"xyz");
}

// Every writer of 8-bit text cuts before a UTF-8 character it cannot hold
// whole: "été" (5 bytes) into 4 bytes keeps "ét", into 1 byte keeps nothing.
TEST(TextConverters, CutsNeverSplitUtf8) {
  const std::string ete = "\xC3\xA9t\xC3\xA9";
  const std::u16string eteWide = u"\u00E9t\u00E9";
  TSharedObjectRef<TVariantObject> var(NewSharedObject<TVariantObject>());
  var->Value = Variant(std::string_view(ete));
  // Variant converters expect the address of a pointer to the variant object, so the table stores
  // &varSlot and the object must outlive the loop.
  TVariantObject* varSlot = var.get();
  struct Case {
    const char* name;
    TConvertProc proc;
    const void* source;
    int32_t sourceLen;
    bool heap;  // an ExtString destination
  };
  const Case cases[] = {
      {"StringToString", TDataConverters::StringToString, ete.data(), 5, false},
      {"StringToExtString", TDataConverters::StringToExtString, ete.data(), 5, true},
      {"WideStringToString", TDataConverters::WideStringToString, eteWide.data(), 3, false},
      {"WideStringToExtString", TDataConverters::WideStringToExtString, eteWide.data(), 3, true},
      {"VariantToString", TDataConverters::VariantToString, &varSlot, 0, false},
      {"VariantToExtString", TDataConverters::VariantToExtString, &varSlot, 0, true},
      {"BytesToString", TDataConverters::BytesToString, ete.data(), 5, false},
  };
  for (const Case& c : cases)
    for (auto [room, kept] : {std::pair<int32_t, const char*>{4, "\xC3\xA9t"}, {1, ""}, {2, "\xC3\xA9"}}) {
      TStringHeap heap;
      char out[16];
      std::memset(out, 'x', sizeof out);
      void* slot = nullptr;
      // A plain destination receives the text itself, an ExtString destination a pointer to a
      // buffer from the string heap. The slot starts out null, so there is no earlier buffer to
      // release.
      TConvertInfo ci = Info(c.source, c.sourceLen, c.heap ? static_cast<void*>(&slot) : out, room, true);
      ci.StringHeap = &heap;
      EXPECT_EQ(c.proc(ci), csStringTruncated) << c.name << " " << room;
      const char* written = c.heap ? static_cast<const char*>(slot) : out;
      // Even when nothing fits, as with one byte for a two-byte character, the slot must receive a
      // buffer holding the empty text and not stay null.
      ASSERT_NE(written, nullptr) << c.name;
      EXPECT_STREQ(written, kept) << c.name << " " << room;
      EXPECT_EQ(ci.DestLen, static_cast<int32_t>(std::strlen(kept))) << c.name << " " << room;
      // The buffer passes to the holder of the slot, so it has to be given back before the heap
      // goes out of scope.
      if (slot) heap.DisposeBuf(slot);
    }
  // The same for an 8-bit memo.
  TSharedObjectRef<TBlob> memo(NewSharedObject<TBlob>(false));
  TBlob* memoSlot = memo.get();
  TConvertInfo ci = Info(ete.data(), 5, &memoSlot, 4, true);
  EXPECT_EQ(TDataConverters::StringToMemo(ci), csStringTruncated);
  EXPECT_EQ(memo->GetAsString(), "\xC3\xA9t");
  // The memo still holds the result of the previous conversion. That the same text comes out again
  // shows that it was replaced and not appended to.
  ci = Info(eteWide.data(), 3, &memoSlot, 4, true);
  EXPECT_EQ(TDataConverters::WideStringToMemo(ci), csStringTruncated);
  EXPECT_EQ(memo->GetAsString(), "\xC3\xA9t");
}

// Follows the ownership of heap buffers: a converter that stores into a slot takes a new buffer
// and gives up the slot's reference to the old one.
TEST(TextConverters, HeapDestinations) {
  TStringHeap heap;
  void* slot = heap.AllocStr("previous");
  void* old = slot;
  heap.AddRef(old);  // a second holder, to watch the release
  const char* text = "new";
  TConvertInfo ci = Info(text, 3, &slot, 100);
  ci.StringHeap = &heap;
  // The first two characters of the old content are carried over, so "previous" and "new" give
  // "prnew". DestLen counts the kept part too, 2 + 3 = 5.
  ci.DestOffset = 2;
  EXPECT_EQ(TDataConverters::StringToExtString(ci), csSuccess);
  EXPECT_NE(slot, old);
  EXPECT_STREQ(static_cast<const char*>(slot), "prnew");
  EXPECT_EQ(ci.DestLen, 5);
  // The slot's reference is gone and the one added by the test remains. A second release would
  // have freed the buffer while the test still held it.
  EXPECT_EQ(TStringHeap::BufRefCount(old), TStringHeap::RefOne);  // released once
  heap.DisposeBuf(old);

  void* wide = nullptr;
  ci = Info(text, 3, &wide, 100);
  ci.StringHeap = &heap;
  EXPECT_EQ(TDataConverters::StringToExtWideString(ci), csSuccess);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(wide)), u"new");

  // The ExtString source reads through its pointer variable.
  char out[8];
  ci = Info(&slot, 5, out, 8);
  EXPECT_EQ(TDataConverters::ExtStringToString(ci), csSuccess);
  EXPECT_STREQ(out, "prnew");
  heap.DisposeBuf(slot);
  heap.DisposeBuf(wide);
}

// Covers the binary destinations. Fixed bytes receive the raw data, UTF-16 text included at two
// bytes a unit in little-endian order, and a VarBytes value starts with a 16-bit length word.
TEST(TextConverters, Bytes) {
  Dest d;
  TConvertInfo ci = Info(u"abc", 3, d.bytes, 6);
  EXPECT_EQ(TDataConverters::WideStringToBytes(ci), csSuccess);
  EXPECT_EQ(std::memcmp(d.bytes, "a\0b\0c\0", 6), 0);
  EXPECT_EQ(ci.DestLen, 6);
  Dest u;
  // Three units need 6 bytes, so 5 are too few, and without the ignore flag not even the part that
  // fits is written.
  ci = Info(u"abc", 3, u.bytes, 5);
  EXPECT_EQ(TDataConverters::WideStringToBytes(ci), csBinaryTruncated);
  EXPECT_TRUE(u.Untouched(6));

  const char* ten = "0123456789";
  ci = Info(ten, 10, u.bytes, 4, true);
  EXPECT_EQ(TDataConverters::StringToBytes(ci), csBinaryTruncated);
  EXPECT_EQ(std::memcmp(u.bytes, "0123", 4), 0);
  EXPECT_EQ(u.bytes[4], kUnwritten);
  EXPECT_EQ(ci.DestLen, 4);

  Dest v;
  ci = Info(ten, 10, v.bytes, 20);
  // Skipping 7 of 10 characters leaves "789": the length word becomes 3 and the data starts at
  // offset 2.
  ci.SourceOffset = 7;
  EXPECT_EQ(TDataConverters::StringToVarBytes(ci), csSuccess);
  EXPECT_EQ(v.As<uint16_t>(), 3);
  EXPECT_EQ(std::memcmp(v.bytes + 2, "789", 3), 0);
  EXPECT_EQ(ci.SourceLen, 3);

  TStringHeap heap;
  void* slot = nullptr;
  ci = Info(ten, 4, &slot, 10);
  ci.StringHeap = &heap;
  EXPECT_EQ(TDataConverters::StringToExtVarBytes(ci), csSuccess);
  EXPECT_EQ(ReadUnaligned<uint16_t>(slot), 4);  // the length word
  EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(slot) + 2, "0123", 4), 0);
  heap.DisposeBuf(slot);
}

// GUID text is brought to one form, 38 characters with braces, whether or not the source had
// braces or blanks around it. StringToGuid works with a DestLen of 0 and sets it to 38.
TEST(TextConverters, Guids) {
  char out[40];
  Dest d;
  const std::string bare = "00112233-4455-6677-8899-AABBCCDDEEFF";
  TConvertInfo ci = Info(bare.data(), static_cast<int32_t>(bare.size()), out, 0);
  EXPECT_EQ(TDataConverters::StringToGuid(ci), csSuccess);
  EXPECT_STREQ(out, "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(ci.DestLen, 38);
  EXPECT_EQ(FromText(TDataConverters::StringToGuid, "xyz", d), csInvalidGUIDValue);
  // The 38 characters and the terminator make the 39 bytes that must be unchanged.
  EXPECT_TRUE(d.Untouched(39));
  ci = Info("xyz", 3, out, 0, true);
  EXPECT_EQ(TDataConverters::StringToGuid(ci), csInvalidGUIDValue);
  EXPECT_STREQ(out, "{00000000-0000-0000-0000-000000000000}");
  ci = Info(u" {00112233-4455-6677-8899-AABBCCDDEEFF} ", 40, out, 0);
  EXPECT_EQ(TDataConverters::WideStringToGuid(ci), csSuccess);
  EXPECT_EQ(ci.SourceLen, 38);

  // GUID text to bytes: text order, whole GUIDs only, room for 16 bytes.
  const std::string braced = "{" + bare + "}";
  uint8_t bytes[16];
  // The bytes follow the order of the text, with no swapping within the leading groups: byte i is
  // i times 0x11, from 00 up to FF.
  EXPECT_EQ(TDataConverters::GuidTextToBytes(braced.c_str(), 38, bytes, 16, false), csSuccess);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], i * 0x11) << i;
  std::memset(bytes, 0xAB, 16);
  // The first two digits are valid, but nothing may be written before the whole text has been
  // checked, so byte 0 keeps its marker.
  EXPECT_EQ(TDataConverters::GuidTextToBytes("{0011zz33-4455-6677-8899-AABBCCDDEEFF}", 38, bytes, 16, false),
            csInvalidGUIDValue);
  EXPECT_EQ(bytes[0], 0xAB);
  EXPECT_EQ(TDataConverters::GuidTextToBytes("{0011", 5, bytes, 16, true), csInvalidGUIDValue);
  EXPECT_EQ(bytes[0], 0);
  std::memset(bytes, 0xAB, 16);
  EXPECT_EQ(TDataConverters::GuidTextToBytes(braced.c_str(), 38, bytes, 8, false), csBinaryTruncated);
  EXPECT_EQ(bytes[0], 0xAB);
  // A shortened GUID would be a wrong one, so with errors ignored the available 8 bytes are set to
  // zero, not to the first half. Byte 7 would otherwise hold 0x77, and byte 8 lies outside the
  // destination.
  EXPECT_EQ(TDataConverters::GuidTextToBytes(braced.c_str(), 38, bytes, 8, true), csBinaryTruncated);
  EXPECT_EQ(bytes[7], 0);
  EXPECT_EQ(bytes[8], 0xAB);
}

TEST(TextConverters, WideTextParsesLikeUtf8) {
  Dest a, b;
  TConvertInfo ci = Info(u" 42 ", 4, a.bytes);
  EXPECT_EQ(TDataConverters::WideStringToInteger(ci), csSuccess);
  EXPECT_EQ(a.As<int32_t>(), 42);
  ci = Info(u"12.5", 4, b.bytes, 0, true);
  EXPECT_EQ(TDataConverters::WideStringToInteger(ci), csFractionTruncated);
  EXPECT_EQ(b.As<int32_t>(), 12);
  // Number parsing does not measure a source of length -1, unlike the text copies, which take it
  // as zero-terminated.
  ci = Info(u"12.5", -1, b.bytes);  // -1 reads as the empty text
  EXPECT_EQ(TDataConverters::WideStringToInteger(ci), csInvalidIntegerValue);
}


// Covers memos, blobs and Variants as destinations. A blob is marked as 8-bit or UTF-16, and the
// converters must keep that mark in step with the content they store.
TEST(TextConverters, LargeObjectsAndVariants) {
  TSharedObjectRef<TBlob> blob(NewSharedObject<TBlob>(true));  // an empty UTF-16 blob
  TBlob* slot = blob.get();
  const char* text = "hello world";
  TConvertInfo ci = Info(text, 11, &slot, 0);
  EXPECT_EQ(TDataConverters::StringToMemo(ci), csSuccess);  // DestLen 0: no limit
  // The blob started as an empty UTF-16 one, and storing 8-bit text in it switches the mark. With
  // content of the other kind inside, the wide converter further down asserts until Clear is
  // called.
  EXPECT_FALSE(blob->IsUnicode);
  EXPECT_EQ(blob->GetAsString(), "hello world");
  EXPECT_EQ(ci.DestLen, 11);
  ci = Info(text, 11, &slot, 5);
  EXPECT_EQ(TDataConverters::StringToMemo(ci), csStringTruncated);
  EXPECT_EQ(blob->GetAsString(), "hello world");  // untouched
  ci = Info(text, 11, &slot, 5, true);
  EXPECT_EQ(TDataConverters::StringToMemo(ci), csStringTruncated);
  EXPECT_EQ(blob->GetAsString(), "hello");  // cleared first, then cut

  // Non-ASCII UTF-16 text stored in an 8-bit memo as UTF-8.
  ci = Info(u"é!", 2, &slot, 0);
  EXPECT_EQ(TDataConverters::WideStringToMemo(ci), csSuccess);
  // The accented letter takes two bytes in UTF-8 and the exclamation mark one, so the size is 3.
  EXPECT_EQ(ci.DestLen, 3);
  EXPECT_EQ(blob->GetSize(), 3u);
  // A wide memo needs an empty or UTF-16 blob.
  ci = Info(u"ab", 2, &slot, 0);
  EXPECT_THROW(TDataConverters::WideStringToWideMemo(ci), EAssertionFailed);
  blob->Clear();
  ci = Info(u"ab", 2, &slot, 0);
  EXPECT_EQ(TDataConverters::WideStringToWideMemo(ci), csSuccess);
  EXPECT_TRUE(blob->IsUnicode);
  EXPECT_EQ(blob->GetSize(), 4u);
  EXPECT_EQ(blob->GetAsWideString(), u"ab");

  TSharedObjectRef<TBlob> raw(NewSharedObject<TBlob>(false));
  TBlob* rawSlot = raw.get();
  ci = Info(u"ab", 2, &rawSlot, 0);
  EXPECT_EQ(TDataConverters::WideStringToBlob(ci), csSuccess);
  // Unlike a wide memo, a plain blob takes the UTF-16 bytes as raw data and stays marked as not
  // Unicode.
  EXPECT_FALSE(raw->IsUnicode);
  EXPECT_EQ(raw->GetAsBytes(), (std::vector<uint8_t>{'a', 0, 'b', 0}));

  TBlob* none = nullptr;
  ci = Info(text, 3, &none, 0);
  // The blob must exist before the call; the converter fills it but does not create one for a null
  // slot.
  EXPECT_THROW(TDataConverters::StringToMemo(ci), EAssertionFailed);

  TSharedObjectRef<TVariantObject> var(NewSharedObject<TVariantObject>());
  TVariantObject* varSlot = var.get();
  ci = Info(" 12 ", 4, &varSlot);
  EXPECT_EQ(TDataConverters::StringToVariant(ci), csSuccess);
  EXPECT_EQ(var->Value.VType(), varString);
  // The text is stored as it is: not trimmed and not turned into a number, although it would parse
  // as 12.
  EXPECT_EQ(var->Value.AsString(), " 12 ");
  ci = Info(u"x", 1, &varSlot);
  EXPECT_EQ(TDataConverters::WideStringToVariant(ci), csSuccess);
  EXPECT_EQ(var->Value.VType(), varOleStr);
}


// ---------------------------------------------------------------------------
// Converters from byte arrays

TEST(ByteConverters, FixedWidthImages) {
  const uint8_t four[] = {1, 2, 3, 4};
  Dest d;
  TConvertInfo ci = Info(four, 4, d.bytes);
  EXPECT_EQ(TDataConverters::BytesToInteger(ci), csSuccess);
  EXPECT_EQ(d.As<int32_t>(), 0x04030201);
  Dest u;
  ci = Info(four, 0, u.bytes);
  EXPECT_EQ(TDataConverters::BytesToInteger(ci), csInvalidBinaryValue);  // empty is a mismatch
  ci = Info(four, 3, u.bytes);
  EXPECT_EQ(TDataConverters::BytesToInteger(ci), csInvalidBinaryValue);
  EXPECT_TRUE(u.Untouched(4));
  // Ignoring the error copies the three bytes there are and leaves the fourth as it was. The
  // status still reports the mismatch, and the caller must not take the result for a full value.
  ci = Info(four, 3, u.bytes, 0, true);
  EXPECT_EQ(TDataConverters::BytesToInteger(ci), csInvalidBinaryValue);
  EXPECT_EQ(u.bytes[2], 3);
  EXPECT_EQ(u.bytes[3], kUnwritten);

  // A VarBytes source carries its length word; above 32767 it counts as negative.
  const uint8_t var[] = {2, 0, 0x34, 0x12};
  // The passed SourceLen of 0 is not used: the length comes from the leading word, 2 here, and is
  // written back. In the next source the word is 0x8002, which counts as negative and is refused.
  ci = Info(var, 0, d.bytes);
  EXPECT_EQ(TDataConverters::VarBytesToSmallInt(ci), csSuccess);
  EXPECT_EQ(d.As<int16_t>(), 0x1234);
  EXPECT_EQ(ci.SourceLen, 2);
  const uint8_t big[] = {0x02, 0x80, 0, 0};
  ci = Info(big, 0, u.bytes);
  EXPECT_EQ(TDataConverters::VarBytesToSmallInt(ci), csInvalidBinaryValue);

  const uint8_t one[] = {1, 0};
  ci = Info(one, 2, d.bytes);
  EXPECT_EQ(TDataConverters::BytesToBoolean(ci), csSuccess);
  // Any nonzero source value becomes the one form of true, so the 1 in the source is not simply
  // copied.
  EXPECT_EQ(d.As<uint16_t>(), 0xFFFF);

  const int32_t minusOne = -1;
  ci = Info(&minusOne, 4, d.bytes);
  // A stored date needs a check beyond its size: a negative day count is invalid and is replaced
  // by day 693594.
  EXPECT_EQ(TDataConverters::BytesToDate(ci), csInvalidDateTimeValue);
  ci = Info(&minusOne, 4, d.bytes, 0, true);
  EXPECT_EQ(TDataConverters::BytesToDate(ci), csInvalidDateTimeValue);
  EXPECT_EQ(d.As<int32_t>(), 693594);

  TSQLTimeStamp bad{2023, 13, 1, 0, 0, 0, 0};
  ci = Info(&bad, 16, d.bytes, 0, true);
  EXPECT_EQ(TDataConverters::BytesToTimeStamp(ci), csInvalidSQLTimeStampValue);
  EXPECT_EQ(d.As<TSQLTimeStamp>().Year, 1899);
  // The zone minute 75 is invalid and is reset to 0, while the hour 40 stays as it was. The status
  // tells that the value needed a correction.
  TSQLTimeStampOffset off{2024, 2, 29, 1, 2, 3, 0, 40, 75};
  ci = Info(&off, 20, d.bytes, 0, true);
  EXPECT_EQ(TDataConverters::BytesToTimeStampOffset(ci), csInvalidSQLTimeStampValue);
  EXPECT_EQ(d.As<TSQLTimeStampOffset>().TimeZoneMinute, 0);
  EXPECT_EQ(d.As<TSQLTimeStampOffset>().TimeZoneHour, 40);
}

TEST(ByteConverters, TextAndBytes) {
  const uint8_t ab00[] = {0x41, 0x42, 0, 0};
  char out[16];
  TConvertInfo ci = Info(ab00, 4, out, 16);
  EXPECT_EQ(TDataConverters::BytesToString(ci), csSuccess);
  EXPECT_STREQ(out, "AB");
  // Two zero bytes at the end of a Bytes source count as padding and are dropped, whereas a
  // VarBytes source states its own length and keeps all 4.
  EXPECT_EQ(ci.DestLen, 2);
  const uint8_t var[] = {4, 0, 0x41, 0x42, 0, 0};
  ci = Info(var, 0, out, 16);
  EXPECT_EQ(TDataConverters::VarBytesToString(ci), csSuccess);
  EXPECT_EQ(ci.DestLen, 4);

  char16_t wide[8];
  const uint8_t w[] = {0x41, 0, 0x42, 0, 0, 0};
  ci = Info(w, 6, wide, 8);
  EXPECT_EQ(TDataConverters::BytesToWideString(ci), csSuccess);
  EXPECT_EQ(std::u16string(wide), u"AB");
  // Three bytes are one and a half units, and the half counts as a whole one, so both letters come
  // through.
  ci = Info(w, 3, wide, 8);
  EXPECT_EQ(TDataConverters::BytesToWideString(ci), csSuccess);
  EXPECT_EQ(std::u16string(wide), u"AB");

  const char* ten = "0123456789";
  Dest u;
  ci = Info(ten, 10, u.bytes, 4);
  EXPECT_EQ(TDataConverters::BytesToVarBytes(ci), csBinaryTruncated);
  // Neither the length word nor the data may be written: 2 + 4 bytes.
  EXPECT_TRUE(u.Untouched(6));
  ci = Info(ten, 10, u.bytes, 4, true);
  EXPECT_EQ(TDataConverters::BytesToVarBytes(ci), csBinaryTruncated);
  EXPECT_EQ(u.As<uint16_t>(), 4);
  EXPECT_EQ(ci.DestLen, 4);

  // A by-reference destination replaces (and releases) its previous buffer.
  TStringHeap heap;
  void* slot = heap.AllocStr("xyz");
  void* old = slot;
  heap.AddRef(old);
  // Both sides are given by reference, so the source is the address of a pointer as well.
  const char* src = ten;
  ci = Info(&src, 3, &slot, 10);
  ci.StringHeap = &heap;
  // One byte of the old content, 'x', is kept in front of the three copied ones.
  ci.DestOffset = 1;
  EXPECT_EQ(TDataConverters::BytesByRefToBytesByRef(ci), csSuccess);
  EXPECT_EQ(std::memcmp(slot, "x012", 4), 0);
  EXPECT_EQ(TStringHeap::BufRefCount(old), TStringHeap::RefOne);
  heap.DisposeBuf(old);
  heap.DisposeBuf(slot);

  TSharedObjectRef<TBlob> blob(NewSharedObject<TBlob>(false));
  TBlob* blobSlot = blob.get();
  ci = Info(ten, 10, &blobSlot, 0);
  EXPECT_EQ(TDataConverters::BytesToMemo(ci), csSuccess);
  EXPECT_EQ(blob->GetAsString(), "0123456789");
  ci = Info(ten, 2, &blobSlot, 0);
  // The offset writes into the existing content: "01" replaces positions 5 and 6 and the tail
  // "789" survives.
  ci.DestOffset = 5;
  EXPECT_EQ(TDataConverters::BytesToMemo(ci), csSuccess);  // not emptied first
  EXPECT_EQ(blob->GetAsString(), "0123401789");

  TSharedObjectRef<TVariantObject> var2(NewSharedObject<TVariantObject>());
  TVariantObject* varSlot = var2.get();
  ci = Info(ten, 0, &varSlot);
  EXPECT_EQ(TDataConverters::BytesToVariant(ci), csSuccess);
  EXPECT_EQ(var2->Value.VType(), varByteArray);
  // No source bytes give an empty array, not a Null: bounds 0 to -1. Three bytes give the bounds 0
  // to 2.
  EXPECT_EQ(VarArrayHighBound(var2->Value), -1);
  ci = Info(ten, 3, &varSlot);
  EXPECT_EQ(TDataConverters::BytesToVariant(ci), csSuccess);
  EXPECT_EQ(VarArrayHighBound(var2->Value), 2);
  EXPECT_EQ(static_cast<const uint8_t*>(VarArrayData(var2->Value))[2], '2');
}

// The way back from 16 bytes to text, in the same byte order. Any other length is an error, and
// the all-zero GUID is just its substitute.
TEST(ByteConverters, Guids) {
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i * 0x11);
  char out[40];
  TConvertInfo ci = Info(bytes, 16, out, 38);
  EXPECT_EQ(TDataConverters::BytesToGuid(ci), csSuccess);
  EXPECT_STREQ(out, "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  ci = Info(bytes, 15, out, 38);
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(TDataConverters::BytesToGuid(ci), csInvalidGUIDValue);
  EXPECT_EQ(out[0], 'x');
  ci = Info(bytes, 15, out, 38, true);
  EXPECT_EQ(TDataConverters::BytesToGuid(ci), csInvalidGUIDValue);  // the substitute is no success
  EXPECT_STREQ(out, "{00000000-0000-0000-0000-000000000000}");
}


// ---------------------------------------------------------------------------
// Converters from Variants and GUIDs

struct VariantSource {
  // The slot is initialised from obj, so obj has to be declared first.
  TSharedObjectRef<TVariantObject> obj{NewSharedObject<TVariantObject>()};
  TVariantObject* slot = obj.get();
  explicit VariantSource(Variant v) { obj->Value = std::move(v); }
};

// Runs a Variant converter the way FromText runs a text one. The source object lives in this
// function, which keeps it alive until the converter returns.
TConvertStatus FromVariant(TConvertProc proc, Variant v, Dest& d, bool ignore = false, int32_t destLen = 0,
                           int32_t destScale = 0) {
  VariantSource src(std::move(v));
  TConvertInfo ci = Info(&src.slot, 0, d.bytes, destLen, ignore);
  ci.DestScale = destScale;
  return proc(ci);
}

// The numeric and date converters for Variants follow the text converters with some differences of
// their own. Failing calls go to u, which must stay untouched, and writing calls to d.
TEST(VariantConverters, NumbersAndDates) {
  Dest d, u;
  EXPECT_EQ(FromVariant(TDataConverters::VariantToTinyInt, Variant(300), u), csValueOutOfRange);
  EXPECT_TRUE(u.Untouched(1));
  EXPECT_EQ(FromVariant(TDataConverters::VariantToTinyInt, Variant(300), d, true), csValueOutOfRange);
  EXPECT_EQ(d.As<int8_t>(), 127);
  EXPECT_EQ(FromVariant(TDataConverters::VariantToTinyInt, Variant(-300), d, true), csValueOutOfRange);
  EXPECT_EQ(d.As<int8_t>(), -128);
  EXPECT_EQ(FromVariant(TDataConverters::VariantToInteger, Variant("abc"), u), csInvalidIntegerValue);
  EXPECT_TRUE(u.Untouched(4));
  EXPECT_EQ(FromVariant(TDataConverters::VariantToInteger, Variant("abc"), d, true), csInvalidIntegerValue);
  EXPECT_EQ(d.As<int32_t>(), 0);
  EXPECT_EQ(FromVariant(TDataConverters::VariantToFloat, Variant(" 2.5 "), d), csSuccess);
  EXPECT_EQ(d.As<double>(), 2.5);
  {
    Dest w;
    EXPECT_EQ(FromVariant(TDataConverters::VariantToSingle, Variant(1e300), w), csValueOutOfRange);
    EXPECT_TRUE(w.Untouched(4));
  }
  EXPECT_EQ(FromVariant(TDataConverters::VariantToSingle, Variant(3.402e38), d), csSuccess);
  EXPECT_EQ(d.As<float>(), 3.402e38f);
  EXPECT_EQ(FromVariant(TDataConverters::VariantToSingle, Variant(-1e300), d, true), csValueOutOfRange);
  EXPECT_EQ(d.As<float>(), -FLT_MAX);
  // Not-a-number has a representation in a single and passes unchanged, while no integer can hold
  // it, so there it is an invalid value.
  EXPECT_EQ(FromVariant(TDataConverters::VariantToSingle, Variant(std::nan("")), d), csSuccess);
  EXPECT_TRUE(std::isnan(d.As<float>()));
  EXPECT_EQ(FromVariant(TDataConverters::VariantToInteger, Variant(std::nan("")), d, true), csInvalidIntegerValue);
  // A double beyond the 64-bit range is reported as an invalid integer here, not as out of range
  // as in the text converters.
  EXPECT_EQ(FromVariant(TDataConverters::VariantToInt64, Variant(1e300), d, true), csInvalidIntegerValue);
  EXPECT_EQ(FromVariant(TDataConverters::VariantToUInt64, Variant(-1e300), d, true), csInvalidIntegerValue);
  EXPECT_EQ(FromVariant(TDataConverters::VariantToBoolean, Variant(true), d), csSuccess);
  EXPECT_EQ(d.As<uint16_t>(), 0xFFFF);

  EXPECT_EQ(FromVariant(TDataConverters::VariantToBCD, Variant(1.23456), u), csFractionTruncated);
  EXPECT_EQ(FromVariant(TDataConverters::VariantToBCD, Variant(1.5), u, false, 10, 0), csInvalidValueScale);
  EXPECT_TRUE(u.Untouched(8));
  EXPECT_EQ(FromVariant(TDataConverters::VariantToBCD, Variant(1.5), d, true, 10, 0), csInvalidValueScale);
  EXPECT_EQ(d.As<int64_t>(), 10000);
  EXPECT_EQ(FromVariant(TDataConverters::VariantToBCD, Variant(-1.5), d, false, 10, 0), csSuccess);
  EXPECT_EQ(d.As<int64_t>(), -15000);
  EXPECT_EQ(FromVariant(TDataConverters::VariantToBCD, Variant(1.5), d), csSuccess);
  EXPECT_EQ(d.As<int64_t>(), 15000);
  EXPECT_EQ(FromVariant(TDataConverters::VariantToFmtBCD, Variant(12.25), d, false, 5, 2), csSuccess);
  EXPECT_EQ(BcdToStr(d.As<TBcd>()), "12.25");

  const TDateTime noon = EncodeDateTime(2024, 5, 1, 12, 0, 0, 0);
  // Here the truncated date is written only when errors are ignored; StringToDate writes it in
  // either case.
  EXPECT_EQ(FromVariant(TDataConverters::VariantToDate, VarFromDateTime(noon), u), csDataTruncated);
  EXPECT_TRUE(u.Untouched(4));
  EXPECT_EQ(FromVariant(TDataConverters::VariantToDate, VarFromDateTime(noon), d, true), csDataTruncated);
  EXPECT_EQ(d.As<int32_t>(), DateTimeToTimeStamp(noon).Date);
  EXPECT_EQ(FromVariant(TDataConverters::VariantToTime, VarFromDateTime(noon), u), csDataTruncated);
  // 0.5 is noon with a day part of zero, so taking the time loses nothing, unlike the noon of a
  // real date above.
  EXPECT_EQ(FromVariant(TDataConverters::VariantToTime, VarFromDateTime(0.5), d), csSuccess);
  EXPECT_EQ(d.As<int32_t>(), 12 * 3600000);
  EXPECT_EQ(FromVariant(TDataConverters::VariantToDate, Variant("not a date"), u), csInvalidDateTimeValue);
}

// Covers the text and raw bytes taken from a Variant. Null counts as empty and not as an error,
// and a kind without a byte image, such as an object reference, is refused.
TEST(VariantConverters, TextAndBytes) {
  char out[16];
  VariantSource null(Null());
  TConvertInfo ci = Info(&null.slot, 0, out, 16);
  EXPECT_EQ(TDataConverters::VariantToString(ci), csSuccess);
  EXPECT_STREQ(out, "");
  Dest u;
  ci = Info(&null.slot, 0, u.bytes, 16);
  ci.DestOffset = 3;
  EXPECT_EQ(TDataConverters::VariantToVarBytes(ci), csSuccess);
  // With a Null source the result ends where the offset starts, at 3, and nothing is written, not
  // even a length word.
  EXPECT_EQ(ci.DestLen, 3);
  EXPECT_TRUE(u.Untouched(16));

  VariantSource number(Variant(int32_t{0x01020304}));
  Dest d;
  ci = Info(&number.slot, 0, d.bytes, 8);
  EXPECT_EQ(TDataConverters::VariantToBytes(ci), csSuccess);
  EXPECT_EQ(d.As<int32_t>(), 0x01020304);
  EXPECT_EQ(ci.DestLen, 4);

  VariantSource object(Variant::ObjectRef(nullptr));
  ci = Info(&object.slot, 0, u.bytes, 8);
  EXPECT_EQ(TDataConverters::VariantToBytes(ci), csInvalidDataMapping);

  Variant array;
  // The bounds 0 to 2 make three bytes. The content of such an array is taken as it is, without a
  // header.
  CreateVariantArray(array, {0, 2}, varByte);
  std::memcpy(VarArrayLock(array), "xyz", 3);
  VarArrayUnlock(array);
  VariantSource bytes(array);
  ci = Info(&bytes.slot, 0, d.bytes, 8);
  EXPECT_EQ(TDataConverters::VariantToBytes(ci), csSuccess);
  EXPECT_EQ(std::memcmp(d.bytes, "xyz", 3), 0);

  char16_t wide[8];
  VariantSource text(Variant("héllo"));
  // The text has five UTF-16 units and the limit is three.
  ci = Info(&text.slot, 0, wide, 3);
  EXPECT_EQ(TDataConverters::VariantToWideString(ci), csStringTruncated);
}

// GUID text needs room for all 38 characters, so a limit of 37 fails and 38 is just enough. As
// bytes the same GUID takes 16, or 18 with a length word.
TEST(GuidConverters, TextAndBytes) {
  const char* zero = "{00000000-0000-0000-0000-000000000000}";
  const char* guid = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  char out[40];
  TConvertInfo ci = Info(guid, 38, out, 37);
  EXPECT_EQ(TDataConverters::GuidToString(ci), csStringTruncated);
  ci = Info(guid, 38, out, 38);
  EXPECT_EQ(TDataConverters::GuidToString(ci), csSuccess);
  EXPECT_STREQ(out, guid);
  char16_t wide[40];
  ci = Info(guid, 38, wide, 38);
  EXPECT_EQ(TDataConverters::GuidToWideString(ci), csSuccess);
  EXPECT_EQ(ci.SourceLen, 38);

  Dest d;
  ci = Info(zero, 38, d.bytes, 16);
  EXPECT_EQ(TDataConverters::GuidToBytes(ci), csSuccess);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.bytes[i], 0);
  ci = Info(guid, 38, d.bytes, 38);
  EXPECT_EQ(TDataConverters::GuidToVarBytes(ci), csSuccess);
  EXPECT_EQ(d.As<uint16_t>(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.bytes[2 + i], i * 0x11);

  TStringHeap heap;
  void* slot = nullptr;
  ci = Info(guid, 38, &slot, 38);
  ci.StringHeap = &heap;
  EXPECT_EQ(TDataConverters::GuidToExtVarBytes(ci), csSuccess);
  EXPECT_EQ(ReadUnaligned<uint16_t>(slot), 16);  // the length word
  EXPECT_EQ(static_cast<uint8_t*>(slot)[2 + 15], 0xFF);
  heap.DisposeBuf(slot);

  // Round trip: bytes to GUID text and back.
  char back[40];
  // The bytes come from the VarBytes result above, so the two bytes of the length word are
  // skipped.
  ci = Info(d.bytes + 2, 16, back, 38);
  EXPECT_EQ(TDataConverters::BytesToGuid(ci), csSuccess);
  EXPECT_STREQ(back, guid);
}

// ---------------------------------------------------------------------------
// Shared routines

TEST(ConversionHelpers, DateTimeFormatsAndFractions) {
  // A format is cut down to what fits into the given number of characters: the milliseconds or the
  // AM/PM part go, and no separator is left at the end.
  EXPECT_EQ(TDataConverters::TruncateDateTimeFormat("hh:nn:ss.zzz", 8), "hh:nn:ss");
  EXPECT_EQ(TDataConverters::TruncateDateTimeFormat("hh:nn:ss AM/PM", 8), "hh:nn:ss");
  EXPECT_EQ(TDataConverters::TruncateDateTimeFormat("yyyy-mm-dd", 10), "yyyy-mm-dd");

  std::string rest;
  int32_t fraction = -1;
  TDataConverters::ExtractFraction("2024-01-02 10:20:30.25", InternalFormatSettings, rest, fraction);
  EXPECT_EQ(rest, "2024-01-02 10:20:30");
  // The digits are filled up to six, so ".25" becomes 250000. Text without a date stays whole with
  // a fraction of 0, and seven digits are taken over as they stand.
  EXPECT_EQ(fraction, 250000);
  TDataConverters::ExtractFraction("10:20:30.25", InternalFormatSettings, rest, fraction);
  EXPECT_EQ(rest, "10:20:30.25");
  EXPECT_EQ(fraction, 0);
  TDataConverters::ExtractFraction("2024-01-02 10:20:30.1234567", InternalFormatSettings, rest, fraction);
  EXPECT_EQ(fraction, 1234567);

  TSQLTimeStamp ts{2023, 2, 29, 0, 0, 0, 0};
  // 2023 is no leap year, so 29 February is invalid and the stamp itself is overwritten with 30
  // December 1899. A date of all zeros is accepted as no date, with or without a time.
  EXPECT_EQ(TDataConverters::ValidateSQLTimeStamp(ts), csInvalidSQLTimeStampValue);
  EXPECT_EQ(ts.Year, 1899);
  EXPECT_EQ(ts.Day, 30);
  TSQLTimeStamp blank{0, 0, 0, 0, 0, 0, 5};
  EXPECT_EQ(TDataConverters::ValidateSQLTimeStamp(blank), csSuccess);
  TSQLTimeStamp timeOnly{0, 0, 0, 12, 30, 0, 0};
  EXPECT_EQ(TDataConverters::ValidateSQLTimeStamp(timeOnly), csSuccess);

  std::string text;
  TSQLTimeStamp midnight{2024, 5, 1, 0, 0, 0, 0};
  TDataConverters::SQLTimeStampToText(midnight, 0, text, "yyyy-mm-dd", DefaultFormatSettings());
  // The format names only the date, and the time of midnight is printed all the same.
  EXPECT_EQ(text, "2024-05-01 00:00:00");
  TSQLTimeStamp frac{2024, 5, 1, 1, 2, 3, 1500};
  TDataConverters::SQLTimeStampToText(frac, 3, text, "yyyy-mm-dd hh:nn:ss", DefaultFormatSettings());
  // The fraction 1500 is 0.0015 seconds, and three digits keep 001: the rest is cut and not
  // rounded.
  EXPECT_EQ(text, "2024-05-01 01:02:03.001");
}

TEST(ConversionHelpers, ScaledAndBcd) {
  struct Case {
    int64_t value;
    const char* text;
  };
  // The scale is 10000 and trailing zeros are dropped. For -5000 the whole part is 0 and has no
  // sign of its own, so the minus must come from the value itself to give "-0.5".
  for (Case c : {Case{10000, "1"}, Case{-10000, "-1"}, Case{1, "0.0001"}, Case{15000, "1.5"}, Case{-5000, "-0.5"},
                 Case{12345, "1.2345"}}) {
    std::string text;
    TDataConverters::ScaledInt64ToText(text, c.value);
    EXPECT_EQ(text, c.text);
  }
  // 7 is an arbitrary start value that shows whether a refused conversion wrote anything. A
  // precision and scale of 0 set no limit, so 1.5 then gives 15000.
  int64_t v = 7;
  EXPECT_EQ(TDataConverters::BcdToScaledInt64(StrToBcd("1.5"), v, 10, 0, false), csInvalidValueScale);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(TDataConverters::BcdToScaledInt64(StrToBcd("1.5"), v, 10, 0, true), csInvalidValueScale);
  EXPECT_EQ(v, 10000);
  EXPECT_EQ(TDataConverters::BcdToScaledInt64(StrToBcd("1.5"), v, 0, 0, false), csSuccess);
  EXPECT_EQ(v, 15000);
  TBcd out;
  // Precision 0 with a scale of 2 is not the unlimited case. No digit fits, and the substitute is
  // a zero with a precision of 8.
  EXPECT_EQ(TDataConverters::FitBcdToPrecision(StrToBcd("1.5"), out, 0, 2, true), csValueOutOfRange);
  EXPECT_TRUE(BcdIsZero(out));
  EXPECT_EQ(out.Precision, 8);

  // FloatToFmtBCD goes through the value's text.
  Dest d;
  double x = 1234.5678;
  TConvertInfo ci = Info(&x, 0, d.bytes, 10, false);
  ci.DestScale = 2;
  EXPECT_EQ(TDataConverters::FloatToFmtBCD(ci), csInvalidValueScale);
  EXPECT_TRUE(d.Untouched(34));
  // The same structure is used again with only the flag changed. Scale 2 then keeps 1234.56, cut
  // from 1234.5678 without rounding up to 1234.57.
  ci.IgnoreConvertErrors = true;
  EXPECT_EQ(TDataConverters::FloatToFmtBCD(ci), csInvalidValueScale);
  EXPECT_EQ(BcdToStr(d.As<TBcd>()), "1234.56");
}

// Lists the byte image of each kind of Variant. Strings include their terminator: "abc" takes 4
// bytes and the two UTF-16 units take 6. A boolean takes one byte, unlike the two bytes of a
// boolean destination.
TEST(ConversionHelpers, VariantBytes) {
  struct Case {
    Variant value;
    int32_t size;
    TConvertStatus status;
  };
  const Case cases[] = {
      {Variant(), 0, csSuccess},
      {Null(), 0, csSuccess},
      {Variant(int32_t{0x01020304}), 4, csSuccess},
      {Variant(int16_t{7}), 2, csSuccess},
      {Variant(2.5), 8, csSuccess},
      {Variant(true), 1, csSuccess},
      {Variant(std::string_view("abc")), 4, csSuccess},
      {Variant(std::u16string_view(u"ab")), 6, csSuccess},
      {Variant::ObjectRef(nullptr), 0, csInvalidDataMapping},
  };
  for (const Case& c : cases) {
    const void* data = nullptr;
    // Starting at -1 makes sure that a size of 0 was really set by the call.
    int32_t size = -1;
    EXPECT_EQ(TDataConverters::GetVariantBytes(c.value, data, size), c.status);
    EXPECT_EQ(size, c.size);
  }
  const void* data;
  int32_t size;
  // The data pointer is read after the call, so the Variant is a named variable that is still
  // alive then. Its lowest byte, 4, comes first.
  Variant i(int32_t{0x01020304});
  TDataConverters::GetVariantBytes(i, data, size);
  EXPECT_EQ(static_cast<const uint8_t*>(data)[0], 4);
}

}  // namespace
}  // namespace ostrix
