// The data source of virtual tables: declarations, plans, value conversion,
// local index search, comparisons and date texts.
#include "sqlengine/CRVirtualData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/MemData.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "sqlengine/SQLiteParser.h"
#include "sqlengine/VirtualDataTestSupport.h"

namespace ostrix {
namespace {

using vtabtest::Field;
using vtabtest::TListVirtualData;

// Builds a source that is ready for use: the descriptors are moved into the object and InitFields
// then runs once, with no argument object, before any test asks for declarations, plans or rows.
// The caller holds the returned pointer for as long as it uses the source or anything kept inside
// it.
TObjectPtr<TListVirtualData> Source(std::vector<TVirtualFieldDesc> fields) {
  TObjectPtr<TListVirtualData> data = CreateObject<TListVirtualData>(std::move(fields));
  data->InitFields(nullptr);
  return data;
}

// ---------------------------------------------------------------------------
// Declarations

TEST(VirtualData, DeclarationsAsOneTable) {
  // Sets Length after Field has built the descriptor. The case passes 99 to Field and 8 here, and
  // the expected VARBYTES(8) shows that Length decides the size in the declaration.
  auto withLength = [](TVirtualFieldDesc f, uint16_t length) {
    f.Length = length;
    return f;
  };
  // The word HIDDEN must stand between the name and the type, since SQLite looks for it in the
  // declared type of a virtual table's column and then leaves the column out of SELECT *.
  auto hidden = [](TVirtualFieldDesc f) {
    f.Hidden = true;
    return f;
  };
  // The flag must leave no trace in the declaration: the column "n" below comes out as plain
  // LONGWORD.
  auto autoInc = [](TVirtualFieldDesc f) {
    f.IsAutoIncrement = true;
    return f;
  };
  // Each row pairs a field list with the exact text expected for it, blanks included. The last row
  // has no fields and expects an empty text rather than a CREATE TABLE with empty parentheses.
  struct Case {
    std::vector<TVirtualFieldDesc> fields;
    const char* expected;
  } cases[] = {
      {{Field("Id", dtInteger, 0, 0, true, true), Field("Name", dtWideString, 50)},
       "CREATE TABLE VT(\"Id\" INTEGER, \"Name\" WVARCHAR(50))"},
      // A required column is never declared NOT NULL: a file may hold NULLs
      // in it, and SQLite would answer IS NULL without asking. A key is
      // never declared: SQLite would keep an index of no pages for it.
      {{Field("Code", dtString, 10, 0, true, true)}, "CREATE TABLE VT(\"Code\" VARCHAR(10))"},
      {{Field("Id", dtInt64, 0, 0, true, true)}, "CREATE TABLE VT(\"Id\" BIGINT)"},
      {{Field("a", dtInteger, 0, 0, true, true), Field("b", dtString, 5, 0, true), Field("c", dtFloat, 15, 2)},
       "CREATE TABLE VT(\"a\" INTEGER, \"b\" VARCHAR(5), \"c\" NUMERIC(15, 2))"},
      {{Field("x", dtFloat, 15, 0)}, "CREATE TABLE VT(\"x\" FLOAT(15, 0))"},
      {{Field("Amount", dtBCD, 19, 4), Field("Big", dtFmtBCD, 30, 6)},
       "CREATE TABLE VT(\"Amount\" BCD(19, 4) COLLATE BCD, \"Big\" FMTBCD(30, 6) COLLATE BCD)"},
      {{Field("t", dtTime, 0, 3), Field("u", dtTime), Field("d", dtDateTime, 0, 6), Field("s", dtTimeStamp)},
       "CREATE TABLE VT(\"t\" TIME(3), \"u\" TIME, \"d\" DATETIME(6), \"s\" TIMESTAMP)"},
      {{Field("g", dtGuid), Field("h", dtBytes, 16), withLength(Field("v", dtVarBytes, 99), 8)},
       "CREATE TABLE VT(\"g\" GUID, \"h\" BYTES(16), \"v\" VARBYTES(8))"},
      {{hidden(Field("secret", dtInteger))}, "CREATE TABLE VT(\"secret\" HIDDEN INTEGER)"},
      // Every name a quoted identifier: keywords, blanks, brackets and quotes
      // as written (a bracketed name keeps its brackets).
      {{Field("ORDER", dtInteger), Field("select", dtMemo), Field("_id", dtWideString, 24, 0, true)},
       "CREATE TABLE VT(\"ORDER\" INTEGER, \"select\" TEXT, \"_id\" WVARCHAR(24))"},
      {{Field("Unit Price", dtCurrency), Field("a[1]", dtSmallInt), Field("[Quoted]", dtByte)},
       "CREATE TABLE VT(\"Unit Price\" MONEY, \"a[1]\" SMALLINT, \"[Quoted]\" BYTE)"},
      {{Field("x[\"`", dtBoolean), Field("y[\"`'", dtWord)},
       "CREATE TABLE VT(\"x[\"\"`\" BOOLEAN, \"y[\"\"`\'\" WORD)"},
      {{autoInc(Field("n", dtLongWord)), Field("e", dtExtended), Field("s", dtSingle), Field("w", dtWideMemo),
        Field("z", dtUnknown), Field("o", dtObject), Field("q", dtUInt64), Field("k", dtTinyInt)},
       "CREATE TABLE VT(\"n\" LONGWORD, \"e\" EXTENDED, \"s\" REAL, \"w\" WTEXT, \"z\" NULL, \"o\" OBJECT, \"q\" UBIGINT, \"k\" TINYINT)"},
      {{Field("d", dtDate), Field("o", dtTimeStampOffset), Field("x", dtVariant), Field("a", dtArray)},
       "CREATE TABLE VT(\"d\" DATE, \"o\" TIMESTAMPOFFSET, \"x\" BLOB, \"a\" ARRAY)"},
      {{}, ""},
  };
  // A new source for each row keeps the fields of one case out of the next declaration.
  for (Case& c : cases) {
    TObjectPtr<TListVirtualData> data = Source(c.fields);
    EXPECT_EQ(data->GetTableDeclaration(), c.expected);
  }
}

// The columns an INSERT names, read from its text.
TEST(VirtualData, InsertStatementColumns) {
  using K = TInsertColumns;
  // Names are expected in the order written and with their quotes removed, so "c""d" becomes c"d.
  // A statement without a list is icAll whether VALUES or SELECT follows, DEFAULT VALUES is
  // icNone, and both a statement that is no INSERT and a list that breaks off are icUnknown.
  // Outside icListed the names stay empty, even for the broken list that had already read a.
  struct Case {
    const char* sql;
    K::TKind kind;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"INSERT INTO t (a, b) VALUES (1, 2)", K::icListed, {"a", "b"}},
      {"insert or replace into main.t([a b], \"c\"\"d\", `e`) select 1, 2, 3", K::icListed, {"a b", "c\"d", "e"}},
      {"  -- comment\n/* x */ REPLACE INTO \"t\" AS x (a) VALUES (1)", K::icListed, {"a"}},
      {"WITH w(v) AS (SELECT 1) INSERT INTO t (v) SELECT v FROM w", K::icListed, {"v"}},
      {"INSERT INTO t VALUES (1, NULL)", K::icAll, {}},
      {"INSERT INTO t SELECT * FROM u", K::icAll, {}},
      {"INSERT INTO t DEFAULT VALUES", K::icNone, {}},
      {"UPDATE t SET a = 1", K::icUnknown, {}},
      {"INSERT INTO t (a, ", K::icUnknown, {}},
      {"WITH w AS (SELECT 1) SELECT * FROM w", K::icUnknown, {}},
  };
  for (const Case& c : cases) {
    // Puts the statement into the message of either check below, which would otherwise show only
    // the kinds or the names.
    SCOPED_TRACE(c.sql);
    const TInsertColumns columns = InsertStatementColumns(c.sql);
    EXPECT_EQ(columns.Kind, c.kind);
    EXPECT_EQ(columns.Names, c.names);
  }
}

// Whether a text may compare a row value with IN: false only where it
// surely does not.
TEST(VirtualData, ComparesRowValueIn) {
  // A true row needs a parenthesised list of at least two items with IN directly after it, extra
  // parentheses allowed. The false rows are the near misses: one item, the arguments of a call, a
  // subquery, NOT or = before the right side, and the same characters inside a string, a comment
  // or a bracketed name.
  const struct {
    const char* sql;
    bool expected;
  } cases[] = {
      {"SELECT id FROM t WHERE (id, data) IN (SELECT a, b FROM u)", true},
      {"select id from t where x = 1 and (data,id)in(select a, b from u)", true},
      {"SELECT 1 FROM t WHERE ((a, b)) IN (SELECT 1, 2)", true},
      {"SELECT 1 FROM t WHERE NOT (a, b) IN (SELECT 1, 2)", true},
      {"SELECT 1 FROM t JOIN u ON (t.a, t.b) IN (SELECT u.a, 2)", true},
      {"WITH s(x, y) AS (SELECT 1, 2) SELECT 1 FROM t WHERE (a, b) IN s", true},
      {"SELECT 1 FROM t WHERE (a, b) NOT IN (SELECT 1, 2)", false},
      {"SELECT 1 FROM t WHERE (a, b) = (SELECT 1, 2)", false},
      {"SELECT 1 FROM t WHERE a IN (1, 2) AND b IN (SELECT x, y FROM u)", false},
      {"SELECT 1 FROM t WHERE (a) IN (1, 2)", false},
      {"SELECT 1 FROM t WHERE substr(a, 1, 2) IN ('ab')", false},
      {"SELECT 1 FROM t WHERE \"f\"(a, b) IN (1)", false},
      {"SELECT 1 FROM t WHERE (SELECT a, b FROM u) IN (SELECT 1, 2)", false},
      {"INSERT INTO t (a, b) VALUES (1, 2)", false},
      {"SELECT '(a, b) IN' FROM t -- (a, b) IN\n/* (a, b) IN */", false},
      {"SELECT [(a, b)] IN (1) FROM t", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ComparesRowValueIn(c.sql), c.expected) << c.sql;
}

// Covers both directions: a name that needs quotes gets them, and a quoted name that needs none
// loses them, as "x" becomes x, while [a b] stays as it is.
TEST(VirtualData, QuoteIfNeeded) {
  // The keyword table makes ORDER and limit need quotes whatever their case; Order1 is no keyword
  // and stays bare.
  TVirtualSQLInfo info(LiteKeywordLexems);
  // The expected texts show the choice of quotes. Brackets come first, but not for a name that
  // holds a bracket itself: a]b gets double quotes. The name x["` rules out brackets, double
  // quotes and backticks, so single quotes are used. With a single quote in it as well, as in
  // y["`', no kind is free, and the name gets double quotes with the inner one doubled.
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Name", "Name"},      {"Order1", "Order1"},    {"ORDER", "[ORDER]"},        {"limit", "[limit]"},
      {"1abc", "[1abc]"},    {"a$b_9", "a$b_9"},      {"a b", "[a b]"},            {"[a b]", "[a b]"},
      {"\"x\"", "x"},        {"a]b", "\"a]b\""},      {"a\"b", "[a\"b]"},          {"`x", "[`x]"},
      {"Größe", "[Größe]"},  {"x[\"`", "'x[\"`'"},  {"y[\"`'", "\"y[\"\"`'\""},
  };
  for (const Case& c : cases) EXPECT_EQ(info.QuoteIfNeeded(c.name), c.expected) << c.name;
  // Both ends must carry matching quotes and must be two separate characters: a lone ' is its own
  // first and last character and does not count, nor does a bracket closed by a double quote.
  EXPECT_TRUE(info.IsQuoted("'a'"));
  EXPECT_FALSE(info.IsQuoted("'"));
  EXPECT_FALSE(info.IsQuoted("[a\""));
}

// ---------------------------------------------------------------------------
// Plans and cost

TEST(VirtualData, CostAndPlanList) {
  // Three fields, so that a plan which uses no constraint costs 3 * 10 = 30, the figure the other
  // costs are measured against.
  TObjectPtr<TListVirtualData> data =
      Source({Field("Id", dtInteger, 0, 0, true), Field("Name", dtString, 20), Field("n", dtInteger)});
  // Sets only the field, the argument number and the operation. The value and the collation keep
  // their defaults, which is enough here because cost and plan identity do not depend on them.
  auto item = [](int32_t field, int32_t arg, uint8_t op) {
    TVirtualConstraintItem i;
    i.FieldIndex = field;
    i.ArgIndex = arg;
    i.Operation = op;
    return i;
  };
  TVirtualConstraint c;
  // Conditions on two ordinary columns bring the cost to 15, half of the full 30.
  c.Items = {item(0, 1, vcoEqual), item(1, 2, vcoGreater)};
  int32_t cost = 0;
  data->EstimateCost(c, cost);
  EXPECT_EQ(cost, 15);
  // Equality on the row id finds at most one row, hence the lowest cost checked here. The unused
  // item beside it must not raise the figure.
  c.Items = {item(VirtualRowIdField, 1, vcoEqual), item(VirtualUnusedField, 0, 0)};
  data->EstimateCost(c, cost);
  EXPECT_EQ(cost, 1);
  c.Items = {item(VirtualUnusedField, 0, 0)};
  data->EstimateCost(c, cost);
  EXPECT_EQ(cost, 30);  // nothing used: 10 per field

  // Equal plans share a number; values and collations do not count.
  TVirtualConstraint a;
  // The unused item stays in the list, so the positions of the items after it are kept; the tests
  // below change item 2, not item 1.
  a.Items = {item(0, 1, vcoEqual), item(VirtualUnusedField, 0, 0), item(2, 2, vcoLess)};
  EXPECT_EQ(data->FindIndexInfo(a), -1);
  // The two methods count differently: AddIndexInfo answers 1 for the first plan, while
  // FindIndexInfo answers 0 for that same plan and -1 for one it does not know. A number from one
  // must not be passed off as a number from the other.
  EXPECT_EQ(data->AddIndexInfo(a), 1);
  TVirtualConstraint b = a;
  b.Items[0].Value.SetInteger(5);
  b.Items[0].Collation = vclNoCase;
  EXPECT_EQ(data->FindIndexInfo(b), 0);
  // The operation is part of a plan's identity, so turning less into greater makes a plan that is
  // not yet known.
  b.Items[2].Operation = vcoGreater;
  EXPECT_EQ(data->FindIndexInfo(b), -1);
  EXPECT_EQ(data->AddIndexInfo(b), 2);
  // The key item is part of the identity too: the plan just added is no longer found once another
  // item leads the search.
  b.KeyItem = 0;
  EXPECT_EQ(data->FindIndexInfo(b), -1);
  TVirtualValues none;
  // A change of the data drops the whole plan list, so plan numbers handed out before it no longer
  // name anything.
  data->DataChanged(none);
  EXPECT_EQ(data->IndexInfoCount(), 0);
}

// ---------------------------------------------------------------------------
// Values of constraint items

TEST(VirtualData, ValueToVariantComparesAsSQLite) {
  // The cases name these columns by position: 0 wide text, 1 integer, 2 float, 3 blob, 4 date and
  // time, 5 without a type, 6 memo.
  TObjectPtr<TListVirtualData> data =
      Source({Field("t", dtWideString, 20), Field("i", dtInteger), Field("f", dtFloat, 15, 0), Field("b", dtBlob),
              Field("d", dtDateTime), Field("u", dtUnknown), Field("m", dtMemo)});
  auto value = [](auto setter) {
    TVirtualValue v;
    setter(v);
    return v;
  };
  // Too large for 32 bits, so a conversion that narrows the integer on its way would show in the
  // result.
  const TVirtualValue big = value([](TVirtualValue& v) { v.SetInteger(5000000000); });
  const TVirtualValue real = value([](TVirtualValue& v) { v.SetFloat(0.1); });
  const TVirtualValue whole = value([](TVirtualValue& v) { v.SetFloat(5); });
  const TVirtualValue huge = value([](TVirtualValue& v) { v.SetFloat(1e20); });
  const TVirtualValue text5 = value([](TVirtualValue& v) { v.SetAnsiText(" 5 "); });
  const TVirtualValue text55 = value([](TVirtualValue& v) { v.SetWideText(u"5.5"); });
  const TVirtualValue hex = value([](TVirtualValue& v) { v.SetAnsiText("0x10"); });
  const TVirtualValue word = value([](TVirtualValue& v) { v.SetAnsiText("abc"); });
  const TVirtualValue blob = value([](TVirtualValue& v) { v.SetBlob(NewSharedObject<TBlob>()); });
  // The value is a pointer because one value serves several columns. Expected is compared only
  // where converts is true; the empty variants in the other rows are fillers.
  struct Case {
    int field;
    const TVirtualValue* value;
    bool converts;
    Variant expected;
  } cases[] = {
      // Text columns: numbers as SQLite writes them, 64 bits wide.
      {0, &big, true, Variant("5000000000")},
      {0, &real, true, Variant("0.1")},
      {0, &whole, true, Variant("5.0")},
      {0, &huge, true, Variant("1.0e+20")},
      {0, &text55, true, Variant("5.5")},
      {0, &blob, false, Variant()},
      {6, &big, true, Variant("5000000000")},
      // Numeric columns: texts that are numbers, exactly; others do not convert.
      {1, &big, true, Variant(int64_t{5000000000})},
      {1, &text5, true, Variant(int64_t{5})},
      {1, &text55, true, Variant(5.5)},
      {1, &hex, false, Variant()},
      {1, &word, false, Variant()},
      {2, &whole, true, Variant(5.0)},
      {2, &blob, false, Variant()},
      // Blob columns take blobs only; dates compare as texts in SQLite.
      {3, &blob, true, blob.Value},
      {3, &word, false, Variant()},
      {4, &word, false, Variant()},
      {4, &whole, false, Variant()},
      // A column without a type: numbers where the text is one, else the text.
      {5, &text5, true, Variant(int64_t{5})},
      {5, &word, true, Variant("abc")},
  };
  for (const Case& c : cases) {
    Variant v;
    EXPECT_EQ(data->ValueToVariant(c.field, *c.value, v), c.converts) << c.field << " " << VarToStr(c.value->Value);
    if (!c.converts) continue;
    // The type is checked as well as the text, since an int64 and a text of the same digits print
    // alike: 5 for the integer column must arrive as a number.
    EXPECT_EQ(v.VType(), c.expected.VType()) << c.field;
    // Blobs are compared by address: the conversion must hand on the same object, not a copy with
    // equal content.
    if (c.expected.VType() == varObjectRef)
      EXPECT_EQ(v.RefPointer(), c.expected.RefPointer());
    else
      EXPECT_EQ(VarToStr(v), VarToStr(c.expected)) << c.field;
  }
}

TEST(VirtualData, SQLiteNumberTexts) {
  // The flag number is the function's answer and integer says which output holds the value. A
  // decimal point or an exponent makes a real even of a whole number, as in "1." and "1e3". The
  // largest int64, 9223372036854775807, is still an integer; one more no longer fits and becomes a
  // real.
  struct Case {
    const char* text;
    bool number, integer;
    double value;
  } cases[] = {
      {"5", true, true, 5},       {" -12 ", true, true, -12},  {"+7", true, true, 7},
      {"1.", true, false, 1},     {".5", true, false, 0.5},    {"1e3", true, false, 1000},
      {"2.5E-1", true, false, 0.25}, {"9223372036854775807", true, true, 9223372036854775807.0},
      {"9223372036854775808", true, false, 9223372036854775808.0},
      {"", false, false, 0},      {"-", false, false, 0},      {".", false, false, 0},
      {"1e", false, false, 0},    {"0x10", false, false, 0},   {"1 2", false, false, 0},
      {"abc", false, false, 0},   {"Inf", false, false, 0},    {"5abc", false, false, 0},
  };
  for (const Case& c : cases) {
    bool isInteger;
    int64_t integer;
    double real;
    EXPECT_EQ(SQLiteTextToNumber(c.text, isInteger, integer, real), c.number) << c.text;
    // The outputs have a meaning only for a text that is a number, and of the two values only the
    // one that isInteger selects.
    if (!c.number) continue;
    EXPECT_EQ(isInteger, c.integer) << c.text;
    EXPECT_DOUBLE_EQ(isInteger ? static_cast<double>(integer) : real, c.value) << c.text;
  }
  // Reals are written with at most 15 significant digits and always show that they are real, so 5
  // becomes 5.0. A whole number of 15 digits stays plain; with 16 digits it is rounded and takes
  // an exponent, 1.23456789012346e+15.
  EXPECT_EQ(SQLiteRealToText(5.0), "5.0");
  EXPECT_EQ(SQLiteRealToText(-0.25), "-0.25");
  EXPECT_EQ(SQLiteRealToText(1.0 / 3), "0.333333333333333");
  EXPECT_EQ(SQLiteRealToText(123456789012345.0), "123456789012345.0");
  EXPECT_EQ(SQLiteRealToText(1234567890123456.0), "1.23456789012346e+15");
  EXPECT_EQ(SQLiteRealToText(1.5e-7), "1.5e-07");
  EXPECT_EQ(SQLiteRealToText(std::numeric_limits<double>::infinity()), "Inf");
}

// Follows the reference count through copy, move, overwrite and destruction. A missed release
// would leak the blob, and one too many would free it while another value still points to it.
TEST(VirtualData, ValueOwnsItsBlob) {
  TBlob* blob = NewSharedObject<TBlob>();
  blob->AddRef();  // the test's own reference
  {
    TVirtualValue a;
    // The value takes over the reference the blob was created with and adds none; the count of 5
    // below depends on this.
    a.SetBlob(blob);
    EXPECT_EQ(a.ValueType, vvkBlob);
    EXPECT_EQ(TSharedObject::FromVariant(a.Value), blob);
    TVirtualValue b = a;
    TVirtualValues list{a, b};
    // Five holders: the test itself, a, b and the two copies in the list.
    EXPECT_EQ(blob->RefCount, 5);
    // A move passes the reference on, so the count stays at 5 and the source becomes null. If b
    // kept its pointer, its destructor would release the same reference a second time.
    TVirtualValue moved = std::move(b);
    EXPECT_EQ(b.ValueType, vvkNull);
    EXPECT_EQ(blob->RefCount, 5);
    // Overwriting a blob with a number must give up the blob's reference, which brings 5 down to
    // 4.
    a.SetInteger(1);
    EXPECT_EQ(blob->RefCount, 4);
  }
  // The values and the list are gone, so only the test's own reference is left, and the release
  // below frees the blob.
  EXPECT_EQ(blob->RefCount, 1);
  blob->Release();
}

// ---------------------------------------------------------------------------
// Local index

// Keys 10, 20, 20, 20, 30, 40, 40 in field 1.
TObjectPtr<TListVirtualData> IndexedSource(TVirtualLocalIndex*& index) {
  TObjectPtr<TListVirtualData> data = Source({Field("Id", dtInteger, 0, 0, true), Field("k", dtInteger)});
  // The keys go in unsorted, with Ids 1 to 7, so that the order the tests expect can come only
  // from the sort.
  for (int64_t key : {40, 20, 10, 30, 20, 40, 20}) data->AddRow({Variant(data->Rows().size() + 1), Variant(key)});
  TObjectPtr<TVirtualLocalIndex> owned = data->GetLocalIndexClass().Create(data.get());
  // The index holds record numbers, not keys, and must be filled before Sort, which only reorders
  // what is there.
  for (const auto& row : data->Rows()) owned->Records.push_back(row.first);
  TVirtualConstraint sortBy;
  // KeyItem is a position in Items, not a column: item 0 is the key, and its FieldIndex of 1 names
  // the column to sort by.
  sortBy.KeyItem = 0;
  sortBy.Items.resize(1);
  sortBy.Items[0].FieldIndex = 1;
  owned->Sort(sortBy);
  // Taken before the move, which empties owned but leaves the index object where it is. The
  // pointer is good only while the source keeps the index.
  index = owned.get();
  data->AddLocalIndex("k", std::move(owned));
  return data;
}

TEST(VirtualLocalIndex, SortsAndFindsTheFirstOfARun) {
  TVirtualLocalIndex* index;
  TObjectPtr<TListVirtualData> data = IndexedSource(index);
  std::vector<int64_t> keys;
  // Reads each key through its record number, which checks the order of the records against the
  // source's own data.
  for (int64_t record : index->Records) keys.push_back(data->ValueAt(record, 1).AsInt64());
  EXPECT_EQ(keys, (std::vector<int64_t>{10, 20, 20, 20, 30, 40, 40}));

  // Keys by position: 10 at 0, 20 at 1 to 3, 30 at 4, 40 at 5 and 6. Equal and the greater
  // operations answer the first position that matches, so greater than 20 gives 4, as does at
  // least 21. The less operations answer 0 when the first key matches, because their matches start
  // at the beginning of the list. Nothing found is -1.
  struct Case {
    uint8_t op;
    int64_t value;
    int32_t expected;
  } cases[] = {
      {vcoEqual, 20, 1},        {vcoEqual, 40, 5},        {vcoEqual, 10, 0},  {vcoEqual, 25, -1},
      {vcoEqual, 50, -1},       {vcoGreater, 20, 4},      {vcoGreater, 5, 0}, {vcoGreater, 40, -1},
      {vcoLess, 30, 0},         {vcoLess, 10, -1},        {vcoGreaterOrEqual, 20, 1},
      {vcoGreaterOrEqual, 21, 4}, {vcoGreaterOrEqual, 41, -1}, {vcoLessOrEqual, 10, 0}, {vcoLessOrEqual, 9, -1},
  };
  for (const Case& c : cases) {
    TVirtualConstraint constraint;
    constraint.KeyItem = 0;
    constraint.Items.resize(1);
    TVirtualConstraintItem& key = constraint.Items[0];
    key.FieldIndex = 1;
    key.Operation = c.op;
    key.Value.SetInteger(c.value);
    // Tells Find that the value is already of the column's kind and may be compared as it stands.
    key.Converted = true;
    EXPECT_EQ(index->Find(constraint), c.expected) << int(c.op) << " " << c.value;
    // Find also leaves its answer in the constraint, and the two must agree, for -1 as well.
    EXPECT_EQ(constraint.IndexPosition, c.expected);
    // An unconverted value is converted by the source first.
    key.Converted = false;
    key.Value.SetAnsiText(std::to_string(c.value));
    EXPECT_EQ(index->Find(constraint), c.expected) << "text " << c.value;
  }
  // NULL finds nothing; a value of no number neither.
  TVirtualConstraint constraint;
  constraint.KeyItem = 0;
  constraint.Items.resize(1);
  constraint.Items[0].FieldIndex = 1;
  constraint.Items[0].Operation = vcoEqual;
  EXPECT_EQ(index->Find(constraint), -1);
  constraint.Items[0].Value.SetAnsiText("x");
  EXPECT_EQ(index->Find(constraint), -1);

  // A start position limits the search; removing a record shrinks the list.
  index->StartPosition = 2;
  constraint.Items[0].Value.SetInteger(20);
  constraint.Items[0].Converted = true;
  EXPECT_EQ(index->Find(constraint), 2);
  index->StartPosition = 0;
  // The record is named by its number, not by its position, since every index may keep it in a
  // different place. Seven records become six.
  data->DeleteRecordFromIndexes(index->Records[1]);
  EXPECT_EQ(index->Records.size(), 6u);
  // The index goes away with this call, so the raw pointer is not to be used after it.
  data->DeleteLocalIndex("k");
  EXPECT_EQ(data->LocalIndexCount(), 0);
}

// Items that cannot be brought to the column's kind must keep their value and stay marked as
// unconverted, so that they can still be told from those ready for direct comparison.
TEST(VirtualLocalIndex, PrepareConstraintBringsValuesToTheColumnKind) {
  TObjectPtr<TListVirtualData> data = Source({Field("i", dtInteger), Field("f", dtFloat, 15, 0),
                                              Field("d", dtDateTime), Field("s", dtString, 10)});
  // LocalIndex 0 below has to name an existing index. It holds no records, since only the values
  // of the constraint are looked at.
  data->AddLocalIndex("x", data->GetLocalIndexClass().Create(data.get()));
  TVirtualConstraint c;
  c.LocalIndex = 0;
  c.Items.resize(7);
  // The column of each item: 0 and 1 test the integer, 2 and 3 the float, 4 and 6 the date, and 5
  // the string.
  const int fields[] = {0, 0, 1, 1, 2, 3, 2};
  for (size_t i = 0; i < c.Items.size(); ++i) c.Items[i].FieldIndex = fields[i];
  c.Items[0].Value.SetAnsiText("42");
  c.Items[1].Value.SetAnsiText("4.5");
  c.Items[2].Value.SetInteger(3);
  c.Items[3].Value.SetAnsiText("2.5");
  c.Items[4].Value.SetAnsiText("2024-01-31 12:00:00");
  c.Items[5].Value.SetInteger(7);
  c.Items[6].Value.SetAnsiText("no date");
  data->PrepareConstraint(c);
  EXPECT_TRUE(c.Items[0].Converted);
  EXPECT_EQ(c.Items[0].Value.ValueType, vvkInteger);
  EXPECT_EQ(c.Items[0].Value.IntValue, 42);
  // 4.5 has no integer form, so it stays as it was. ValueToVariant is wider here: for the same
  // kind of column it turns "5.5" into a real.
  EXPECT_FALSE(c.Items[1].Converted);
  EXPECT_TRUE(c.Items[2].Converted);
  EXPECT_EQ(c.Items[2].Value.FloatValue, 3.0);
  EXPECT_TRUE(c.Items[3].Converted);
  EXPECT_EQ(c.Items[3].Value.FloatValue, 2.5);
  EXPECT_TRUE(c.Items[4].Converted);
  // A date becomes a day number with the time as its fraction, so noon adds 0.5.
  EXPECT_DOUBLE_EQ(c.Items[4].Value.FloatValue, EncodeDate(2024, 1, 31) + 0.5);
  EXPECT_FALSE(c.Items[5].Converted);
  EXPECT_FALSE(c.Items[6].Converted);
  EXPECT_EQ(c.Items[6].Value.StrValue(), "no date");
  // Only index 0 exists. A number past the end is reset to -1, so later code sees that there is no
  // local index to search.
  c.LocalIndex = 1;  // no such index
  data->PrepareConstraint(c);
  EXPECT_EQ(c.LocalIndex, -1);
}

// ---------------------------------------------------------------------------
// Comparisons

TEST(VirtualData, CompareFloatAndTexts) {
  TVirtualLocalIndex* index;
  TObjectPtr<TListVirtualData> data = IndexedSource(index);
  // Records hold integers; CompareFloat reads them as doubles.
  const int64_t record = data->Rows().begin()->first;  // k = 40
  // The sign speaks for the record: -1 means that the stored 40 is below the value given. A
  // difference of 1e-11 counts as equal.
  EXPECT_EQ(data->CompareFloat(1, record, 40.0 + 1e-11), 0);
  EXPECT_EQ(data->CompareFloat(1, record, 40.1), -1);
  EXPECT_EQ(data->CompareFloat(1, record, 39.9), 1);
  EXPECT_EQ(data->CompareInt64(1, record, 41), -1);
  // The tolerance grows with the size of the numbers: 1e-7 is ignored beside 1e6, while 2e-12
  // already counts beside 0. A fixed tolerance could not satisfy both.
  EXPECT_EQ(CompareVirtualFloat(1.0, 1.0 + 1e-13), 0);
  EXPECT_EQ(CompareVirtualFloat(0, 1e-13), 0);
  EXPECT_EQ(CompareVirtualFloat(0, 2e-12), -1);
  EXPECT_EQ(CompareVirtualFloat(1e6, 1e6 + 1e-7), 0);
  EXPECT_EQ(CompareVirtualFloat(1e6, 1e6 + 1e-5), -1);
  EXPECT_EQ(CompareVirtualFloat(-3, -4), 1);

  // The vclRTrim cases ignore blanks and control characters at both ends, as "\tabc\n" shows.
  // vclOther still orders a before b, but a collation number that is not known, 7, calls them
  // equal. The binary order goes by unsigned bytes, which puts é after z.
  struct Case {
    const char* a;
    const char* b;
    uint8_t collation;
    int expected;
  } cases[] = {
      {"abc", "abc", vclBinary, 0},  {"abc", "ABC", vclBinary, 1},   {"abc", "ABC", vclNoCase, 0},
      {"abc", "abd", vclNoCase, -1}, {"abc  ", "abc", vclRTrim, 0},  {"\tabc\n", "abc", vclRTrim, 0},
      {"abc ", "abc", vclBinary, 1}, {"a", "b", vclOther, -1},       {"a", "b", 7, 0},
      {"é", "z", vclBinary, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareVirtualText(c.a, c.b, c.collation), c.expected) << c.a << c.b;
  // The answer -2 lies outside the usual -1, 0 and 1 and means that no comparison took place. Code
  // that tests only for a negative result would take it for "less".
  EXPECT_EQ(data->CompareVariant(1, record, Variant(1)), -2);
  TObjectPtr<TListVirtualData> texts = Source({Field("s", dtString, 10), Field("w", dtWideString, 10)});
  const int64_t id = texts->AddRow({Variant("abc  "), Variant("Abc")});
  EXPECT_EQ(texts->CompareAnsiString(0, id, "abc", vclRTrim, "RTRIM"), 0);
  EXPECT_EQ(texts->CompareWideString(1, id, u"abc", vclNoCase, "NOCASE"), 0);
  // Only the sign is checked: in binary order the capital A comes before the small a, so the
  // stored Abc is the lesser.
  EXPECT_LT(texts->CompareWideString(1, id, u"abc", vclBinary, "BINARY"), 0);
}

TEST(VirtualData, BCDCollationOrder) {
  // Numbers compare by value, so 2 comes before 10, 1.50 equals 1.5, 1e2 is 100 and thus above 99,
  // and blanks around a number do not count. A text that is no number sorts after every number,
  // the empty text included, and two such texts compare as texts.
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"2", "10", -1},     {"-1.5", "1", -1},   {"1.50", "1.5", 0},  {"10", "abc", -1},
      {"abc", "10", 1},    {"abc", "abd", -1},  {"x", "x", 0},       {"", "1", 1},
      {"1e2", "99", 1},    {" 7 ", "7", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareBCDText(c.a, c.b), c.expected) << c.a << " " << c.b;
}

}  // namespace
}  // namespace ostrix
