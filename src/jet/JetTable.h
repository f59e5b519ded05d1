// Values, rows and columns of a table, and how column values are encoded in
// the bytes of a row or an index key.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jet/JetByteBuffer.h"
#include "jet/JetConsts.h"
#include "jet/JetDataType.h"
#include "jet/JetDatabase.h"
#include "jet/JetParser.h"
#include "jet/JetSavepointUndo.h"
#include "platform/Exceptions.h"
#include "platform/Variant.h"

namespace ostrix {

class TJetFormat;
class TJetTable;
class TJetLongValueSource;

// ---- byte order ----

inline int16_t SwapSmallInt(int16_t v) { return static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(v))); }
inline uint16_t SwapWord(uint16_t v) { return __builtin_bswap16(v); }
inline int32_t SwapInteger(int32_t v) { return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v))); }
inline uint32_t SwapLongWord(uint32_t v) { return __builtin_bswap32(v); }
inline int64_t SwapInt64(int64_t v) { return static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(v))); }

// ---- values ----

// Search operators of a pattern value.
enum TJetSearchOperator : uint8_t {
  jsoNone = 0, jsoEqual = 1, jsoGreater = 2, jsoLess = 3, jsoGreaterOrEqual = 4, jsoLessOrEqual = 5,
  jsoNotEqual = 6, jsoIsNull = 40, jsoIsNotNull = 41,
};
// Range sentinels: below and above every key.
constexpr uint8_t jvtMinValue = 170;
constexpr uint8_t jvtMaxValue = 187;
// Match modes of a comparison.
constexpr int32_t jmmExact = 1;
constexpr int32_t jmmIgnoreCase = 2;

// One typed value: a Jet type code and a Variant, optionally a search operator.
class TJetValue {
public:
  TJetValue() : Value(Variant::Null()) {}
  TJetValue(uint8_t dataType, Variant value, uint8_t searchOperator = 0)
      : DataType(dataType), Value(std::move(value)), SearchOperator(searchOperator) {}

  uint8_t DataType = 0;
  Variant Value;
  uint8_t SearchOperator = 0;
  // A Date/Time Extended value is stored with 100-nanosecond precision but
  // travels as a time stamp whose Fractions are microseconds: the digit below
  // the microseconds is kept here so that an unchanged value writes back the
  // bytes it was read from.
  uint8_t ExtendedTicks = 0;

  // Stores the Variant and sets DataType from its kind; "Unknown variant type"
  // for kinds that no column takes.
  void SetVariant(const Variant& value);

  bool IsNull() const { return DataType == jdtNull || Value.IsNull() || Value.IsEmpty(); }
  // Whether Other is this value itself, copied (Variant::Identical): what is
  // made of the one is made of the other.
  bool Identical(const TJetValue& other) const noexcept {
    return DataType == other.DataType && SearchOperator == other.SearchOperator &&
           ExtendedTicks == other.ExtendedTicks && Value.Identical(other.Value);
  }
  // Conversions; a Null value gives the empty text, 0, 0.0 or False.
  std::string AsString() const;
  uint8_t AsByte() const;
  int16_t AsSmallInt() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  bool AsBoolean() const;
  float AsSingle() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  // The bytes of an OLE Object value (DataType 11); empty for any other type.
  TBytes AsBytes() const;

  // Order of two values of a column of type ColumnType: -1, 0, 1, or -2 when
  // they cannot be compared. Two Nulls compare equal (0) here: that is an
  // order, not a match; search patterns go through Matches.
  int32_t Compare(const TJetValue& other, const TJetDataType& columnType, int32_t matchMode) const;
  // Whether this stored value satisfies a search pattern (a value carrying its
  // operator). Null satisfies only "is null"; a comparison with Null (or of a
  // Null) is never true, for = and <> alike.
  bool Matches(const TJetValue& pattern, const TJetDataType& columnType, int32_t matchMode) const;
};

// An ordered list of named values; names are found without regard to case.
// An entry holds its own value, given by value (AddValue, SetValue), or refers
// to a value that another object owns and keeps alive while the set is used
// (AddShared, ShareValue): a search over the values of a row, for instance.
class TJetColumnSet {
public:
  TJetColumnSet() = default;
  // Count entries with empty names and Null values.
  explicit TJetColumnSet(int32_t count);
  virtual ~TJetColumnSet() = default;
  TJetColumnSet(const TJetColumnSet&) = delete;
  TJetColumnSet& operator=(const TJetColumnSet&) = delete;
  static std::unique_ptr<TJetColumnSet> CreateCount(int32_t count) { return std::make_unique<TJetColumnSet>(count); }

  int32_t GetCount() const { return static_cast<int32_t>(entries_.size()); }
  const std::string& GetName(int32_t index) const { return At(index).Name; }
  void SetName(int32_t index, std::string name) { At(index).Name = std::move(name); }
  // The entry's value (its own, or the one it refers to); an entry that was
  // given none holds a Null value. A pointer to an entry's own value stays
  // valid until an entry is added (beyond a Reserve) or the set goes.
  TJetValue* GetValue(int32_t index);
  // Replaces the entry's value with its own copy of Value.
  void SetValue(int32_t index, TJetValue value);
  // Makes the entry refer to Value, which its owner keeps alive while the set
  // is used; nullptr makes the entry use its own value again.
  void ShareValue(int32_t index, TJetValue* value);

  // Room for Count entries, so that adding them moves none.
  void Reserve(int32_t count) { entries_.reserve(static_cast<size_t>(std::max(count, 0))); }
  int32_t Add(std::string_view name);
  int32_t AddValue(std::string name, TJetValue value);
  // An entry that refers to Value (see ShareValue).
  int32_t AddShared(std::string name, TJetValue* value);
  int32_t AddInteger(std::string name, int64_t value);
  int32_t AddString(std::string name, std::string text);

  int32_t IndexOf(std::string_view name) const;
  bool Contains(std::string_view name) const { return IndexOf(name) >= 0; }
  TJetValue* FindValue(std::string_view name);
  std::string GetAsString(std::string_view name);
  int32_t GetAsInteger(std::string_view name);
  int64_t GetAsInt64(std::string_view name);
  uint8_t GetAsByte(std::string_view name);
  TBytes GetAsBytes(std::string_view name);
  // SetValue of the first entry of that name; nothing when there is none.
  void SetValueByName(std::string_view name, TJetValue value);

private:
  struct Entry {
    std::string Name;
    TJetValue Value;
    TJetValue* Shared = nullptr;  // not owned
  };
  Entry& At(int32_t index);
  const Entry& At(int32_t index) const;

  std::vector<Entry> entries_;
};

// Named values as a message lists them: "a" = 1, "b" = 'x' (MessageValueText).
std::string ColumnValuesText(TJetColumnSet& values);

// The values read from one row, with its address.
class TJetRow : public TJetColumnSet {
public:
  explicit TJetRow(TJetRowId rowId) : RowId(rowId) {}
  TJetRowId RowId;
};

// ---- columns ----

struct TJetColumnLayout;

// A value as a message names it: a text quoted (QuotedText), a long one cut
// with its length in characters; bytes by their count; a number, a date or
// a truth as its text; Null as "Null".
std::string MessageValueText(const Variant& value);

class TJetColumn {
public:
  // A column of the given type in a database of that format; the definition
  // reader fills the remaining fields.
  TJetColumn(TJetTable* table, const TJetFormat& format, uint8_t typeCode);
  // The column of the descriptor at Offset of a table definition, with its
  // properties from the table's property maps.
  static std::unique_ptr<TJetColumn> Create(TJetTable* table, TJetByteBuffer& definition, int32_t offset,
                                            std::string name, int32_t index, const TJetFormat& format);
  // Complex columns (type 18): the 32-bit complex-column id.
  int32_t ComplexId = 0;
  // The complex column's flat table (the database's table cache holds it),
  // its columns and its kind, recognised from the columns of its type table
  // (JetTableComplex.cpp).
  enum TJetComplexKind : uint8_t { ckUnknown, ckMultiValue, ckAttachment, ckVersionHistory };
  TJetComplexKind ComplexKind = ckUnknown;
  TJetTable* FlatTable = nullptr;
  std::vector<TJetColumn*> ValueColumns;
  TJetColumn* ComplexValueIdColumn = nullptr;
  TJetColumn* OwnerIdColumn = nullptr;
  TJetColumn* MultiValueColumn = nullptr;
  TJetColumn* HistoryValueColumn = nullptr;
  TJetColumn* HistoryDateColumn = nullptr;
  TJetColumn* FileUrlColumn = nullptr;
  TJetColumn* FileNameColumn = nullptr;
  TJetColumn* FileTypeColumn = nullptr;
  TJetColumn* FileDataColumn = nullptr;
  TJetColumn* FileTimeStampColumn = nullptr;
  TJetColumn* FileFlagsColumn = nullptr;
  // Reads the complex id at Offset of the descriptor and finds the column's
  // row of "MSysComplexColumns" and its tables.
  void ReadComplexInfo(TJetByteBuffer& definition, int32_t offset);
  static bool IsMultiValueType(const TJetTable& typeTable);
  static bool IsAttachmentType(const TJetTable& typeTable);
  static bool IsVersionHistoryType(const TJetTable& typeTable);

  TJetTable* Table;  // the table whose definition holds the column (it owns the column)
  const TJetFormat& Format;
  std::string Name;
  int32_t Index = 0;
  int32_t ValueIndex = 0;
  int32_t ColumnNumber = 0;
  int32_t Length = 0;
  int32_t Precision = 0;
  int32_t Scale = 0;
  uint8_t TypeCode;
  // The type code the descriptor holds: TypeCode is a calculated column's
  // result type, and the unsupported fixed or variable type for a code this
  // engine does not know.
  uint8_t StoredTypeCode = 0;
  uint8_t Flags = 0;
  uint8_t ExtFlags = 0;
  std::unique_ptr<TJetDataType> DataType;
  bool IsVariable = false;
  bool IsAutoNumber = false;
  bool IsCalculated = false;
  int32_t VarIndex = 0;
  int32_t FixedOffset = 0;
  bool Required = false;
  bool AllowZeroLength = true;
  Variant DefaultValue = Variant::Null();
  Variant Expression = Variant::Null();
  // Names of the columns a calculated column's expression uses.
  std::vector<std::string> ExpressionColumnNames;
  // The parsed DefaultValue and Expression, made on first use
  // (JetTableExpression.cpp).
  std::unique_ptr<TJetExpression> DefaultExpression;
  std::unique_ptr<TJetExpression> CalculatedExpression;
  bool DefaultParsed = false;
  bool ExpressionParsed = false;
  TJetSortOrder SortOrder;
  uint8_t SortTable = 0;
  bool CompressedUnicode = false;

  bool IsBoolean() const { return TypeCode == jdtYesNo && !IsCalculated; }
  // A Short Text column of fixed length (CHAR(n)): its values are stored
  // uncompressed and padded with spaces to the column's length.
  bool IsFixedText() const { return TypeCode == jdtShortText && !IsVariable; }
  // Where the column's value lies in a row, as the row codec reads and
  // writes it.
  TJetColumnLayout Layout() const;

  // Decodes stored bytes into Value (type, Variant; no search operator). When
  // it raises, Value is left as it was.
  void ReadValue(std::span<const uint8_t> bytes, TJetValue& value, bool littleEndian = true) const;
  // The number stored in Bytes (little-endian) by a column that is not
  // calculated, without a Variant: Byte, Integer, Long Integer and Large
  // Number as Integer, Currency's amount times 10000 as Integer, Single,
  // Double, Date/Time and Decimal (its nearest double) as Real. False for
  // any other column; EJetError when Bytes is shorter than the type, as
  // ReadValue.
  struct TNumber {
    int64_t Integer = 0;
    double Real = 0;
  };
  bool ReadNumber(std::span<const uint8_t> bytes, TNumber& number) const;
  // The text of the GUID stored in Bytes (little-endian fields) by a
  // Replication ID column that is not calculated, as ReadValue reads it
  // ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case), into Out
  // (GuidTextLength characters, no terminating zero), without a Variant.
  // False for any other column, and for Bytes shorter than a GUID (which
  // ReadValue refuses).
  static constexpr size_t GuidTextLength = 38;
  bool ReadGuidText(std::span<const uint8_t> bytes, char* out) const;
  // A GUID's 16 bytes hold Data1 (32-bit), Data2 and Data3 (16-bit) in
  // either byte order and Data4 as is; the text names them in that order,
  // each field big-endian. Turns the three fields' bytes around, from one
  // order into the other (a row holds them little-endian, an index key
  // big-endian).
  static void SwapGuidFields(uint8_t* guid);
  // Refuses (RefuseValue) an infinity or NaN given to a column of exact
  // numbers (Byte, Integer, Long Integer, Large Number, Currency, Decimal):
  // they have no form there. A text given to a column of numbers or a Yes/No
  // column must be a decimal number (blanks around it, a sign, digits, a
  // decimal point, an exponent) or True or False, in any letter case; a
  // Decimal column takes digits with a "-" and a decimal point only. Any
  // other text is refused (the run-time's hexadecimal, binary and octal
  // integer forms "$10", "0x10", "%101", "&17" among them: the conversions
  // would read it as another number), as are a text that reads as NaN, one
  // whose number is beyond the column's range once rounded as it is stored
  // (beyond the double range for Double and Yes/No columns; True is -1), and
  // the words of infinity for an exact column (a Yes/No column takes them as
  // Yes). A text holding a NUL character is refused by these columns and by
  // the Date/Time columns: the conversions would read it up to that character.
  // First it refuses a value of a kind the column has no conversion for
  // (RefuseWrongKind).
  void RefuseNonNumber(const TJetValue& value) const;
  // Refuses (RefuseValue) anything but bytes given to an OLE Object or Binary
  // column, and bytes given to any other column but a complex one: no
  // conversion reads the one as the other. The reason says what the column
  // takes (TakenKind).
  void RefuseWrongKind(const TJetValue& value) const;
  // What the column takes, as the refusal of a value of a kind it never
  // takes says it: "the column takes a number" (Byte to Decimal), "... a
  // number or True or False" (Yes/No), "... a date and time", "... text",
  // "... the text of a GUID", "... only bytes" (Binary, OLE Object); empty
  // for a complex column.
  std::string_view TakenKind() const;
  // The reason the column refuses a date and time for, which reaches it as
  // its text: what it takes, for a column that never takes one (numbers,
  // Yes/No, GUID); empty where the text's own reason stands (the length of
  // a text column, the range of a Date/Time column, a Binary column's).
  std::string DateAndTimeRefusal() const;
  // Raises EJetValueRefused with "Column \"%s\" (%s) cannot store %s: %s":
  // the column's name and type, the value ("the text " and MessageValueText
  // for a text, MessageValueText alone otherwise) and Reason (the
  // words of the check or the conversion that failed). Every refusal of a
  // value by a column is made here.
  [[noreturn]] void RefuseValue(const Variant& value, std::string_view reason) const;
  // Runs Convert, a conversion of Value for this column; a conversion that
  // fails (a number beyond the column's range, a text that is no date) is
  // refused as RefuseValue does, with the conversion's message as the reason.
  template <class F>
  decltype(auto) Converting(const TJetValue& value, F&& convert) const {
    try {
      return std::forward<F>(convert)();
    } catch (const EVariantError& e) {
      RefuseValue(value.Value, e.Message);
    } catch (const EConvertError& e) {
      RefuseValue(value.Value, e.Message);
    }
  }
  // Raises for a value of a type without a codec: a type code no file holds
  // (TypeCode is then the unsupported fixed or variable type) is the
  // descriptor's byte overwritten, EJetDamage naming the column and its
  // code; the others (13, 17) raise "Unrecognized data type %d".
  [[noreturn]] void RaiseNoCodec() const;
  // Room: space still free in the row (long values); fixed-size columns get 0.
  // A value the column cannot store is refused (RefuseValue).
  void WriteValue(TBytes& bytes, const TJetValue& value, int32_t room, bool littleEndian = true) const;
  bool ValueToBoolean(const TJetValue& value) const;
  // Gives Value the column's default: DefaultValue evaluated without a row.
  // A column without a default, or an auto-number column, leaves it alone.
  void ApplyDefaultValue(TJetValue& value);

  // Text (Short Text and Long Text).
  static TJetSortOrder ReadSortOrder(TJetByteBuffer& buffer, int32_t offset, const TJetFormat& format);
  // SortTable of a text column of that sort order.
  static uint8_t SortTableOf(const TJetSortOrder& sortOrder, const TJetFormat& format);
  // The text of stored bytes in UTF-8; a stored surrogate that is no half of
  // a pair comes as the three bytes UTF-8 would give it (Utf16ToUtf8), so
  // that the text keys and writes back as the units it is stored with.
  std::string ReadText(const uint8_t* bytes, size_t count) const;
  // The same into Out (its earlier content replaced; its memory reused).
  void ReadText(const uint8_t* bytes, size_t count, std::string& out) const;
  std::string ReadText(const TBytes& bytes) const { return ReadText(bytes.data(), bytes.size()); }
  // The UTF-16 code units of a text of the UTF-16LE generations into Out
  // (its memory reused), as ReadText reads them; false, with nothing read,
  // in a file of code-page texts.
  bool ReadUnits(const uint8_t* bytes, size_t count, std::u16string& out) const;
  void WriteText(TBytes& bytes, const TJetValue& value, int32_t minLength, int32_t maxLength,
                 bool forceUncompressed) const;
  // The stored bytes WriteText gives a text too long to be compressed, in a
  // file of UTF-16 texts, as a source read a piece at a time; null for any
  // other value (WriteText then stores it). A wrong length raises EJetError.
  std::unique_ptr<TJetLongValueSource> LongTextSource(const TJetValue& value, int32_t minLength,
                                                      int32_t maxLength) const;
  static bool IsCompressible(std::u16string_view text);
  static std::u16string ValueToWideString(const TJetValue& value);
  // The text a value of this text column is stored as: the value's own text
  // when the file's text encoding holds every character of it, else its
  // normal form C; a fixed-length column's text is padded with spaces to
  // the column's length. Changed tells whether it differs from the value's.
  // A character with no exact form in the encoding even in normal form C is
  // refused (RefuseValue, naming the character and the code page): a text
  // is never stored changed otherwise.
  std::u16string TextToStore(const TJetValue& value, bool& changed) const;

  // Stored bytes of a calculated column.
  static TBytes WrapCalculatedValue(const TBytes& bytes);
  static TBytes UnwrapCalculatedValue(std::span<const uint8_t> bytes);

private:
  // The number of a number or Date/Time column in Bytes, stored in either
  // byte order (ReadValue and ReadNumber both decode through it); false for
  // any other type.
  bool DecodeNumber(std::span<const uint8_t> bytes, bool littleEndian, TNumber& number) const;
  // WriteValue's encoding of each type, before a calculated column's wrapper.
  void EncodeValue(TBytes& bytes, const TJetValue& value, bool littleEndian) const;
};

// Decodes a stored text given in pieces, in order (a long value read a
// segment at a time), into Out exactly as TJetColumn::ReadText decodes it
// whole, without holding the stored bytes whole: UTF-16 text goes to Out a
// piece at a time. A compressed text, or one of a code page, is gathered
// and decoded at the end.
class TJetTextPieces {
public:
  TJetTextPieces(const TJetColumn& column, std::string& out);
  // Room in Out for a text of Stored bytes (capped by the caller).
  void Reserve(size_t stored);
  void Add(const uint8_t* bytes, size_t count);
  // Decodes what is left; Out then holds the whole text.
  void Finish();

private:
  void Decode(bool last);

  const TJetColumn& column_;
  std::string& out_;
  // Bytes not decoded yet: the first two (which tell a compressed text),
  // then up to a piece of UTF-16 units, or the whole text when gathered.
  TBytes pending_;
  bool decided_ = false;
  bool gather_ = false;
  std::u16string units_;
};

// A list of columns with lookups and four sort orders. The list refers to
// columns that their table owns (TJetTable::ColumnStore).
class TJetColumns {
public:
  TJetColumns() = default;
  TJetColumns(const TJetColumns&) = delete;
  TJetColumns& operator=(const TJetColumns&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  TJetColumn* GetItem(int32_t index) const;
  void Add(TJetColumn* column) { items_.push_back(column); }
  TJetColumn* FindByNumber(int32_t columnNumber) const;
  TJetColumn* FindByName(std::string_view name) const;
  TJetColumn* FindByType(uint8_t typeCode) const;
  // Mode 0 column number, 1 variable index, 2 definition position, 3
  // calculation dependencies. Only the first call sorts.
  void Sort(int32_t mode);
  bool Sorted() const { return sorted_; }

private:
  bool sorted_ = false;
  std::vector<TJetColumn*> items_;
};

// ---- Date/Time Extended fields ----

// The three numbers of a stored Date/Time Extended value: days since
// 0001-01-01 (day 1 is 0001-01-02), seconds of the day and the fraction of
// the second in 100-nanosecond units.
struct TJetExtendedDateTime {
  int64_t Days = 0;
  int64_t Seconds = 0;
  int64_t Fraction = 0;
};
TJetExtendedDateTime DecodeExtendedDateTime(const uint8_t* bytes, size_t count);
TBytes EncodeExtendedDateTime(const TJetExtendedDateTime& value);
// The stored numbers as a time stamp (Fractions in microseconds) and the
// 100-nanosecond digit below them; EJetError outside 0001-01-01..9999-12-31.
struct TSQLTimeStamp;
TSQLTimeStamp ExtendedDateTimeToTimeStamp(const TJetExtendedDateTime& value, uint8_t& ticks);
TJetExtendedDateTime TimeStampToExtendedDateTime(const TSQLTimeStamp& ts, uint8_t ticks);

// ---- tables ----

class TJetCursor;
class TJetDataPage;
class TJetExpressionCalculator;
class TJetForeignKeyEnforcer;
class TJetIndex;
class TJetIndexData;
class TJetJoiner;
class TJetLongValues;
class TJetPageHolder;
class TJetPropertyMaps;
class TJetRowState;
class TJetUsageMap;

// User tables carry this table type in their definition; every other value
// marks a system table.
constexpr uint8_t JetUserTableType = 0x4E;

// One table of an open database, built from its definition pages.
class TJetTable {
public:
  // Reads the definition whose first page image is Definition (the
  // continuation pages are read here).
  TJetTable(TJetDatabase* database, std::unique_ptr<TJetByteBuffer> definition, int32_t definitionPage,
            std::string name, int32_t catalogFlags);
  virtual ~TJetTable();
  TJetTable(const TJetTable&) = delete;
  TJetTable& operator=(const TJetTable&) = delete;

  // Reads the definition again (after a rollback); ModificationCounter stays.
  void Reload(std::unique_ptr<TJetByteBuffer> definition);

  // A new position state over this table's rows.
  virtual std::unique_ptr<TJetRowState> CreateRowState();

  TJetPageChannel& Channel() const;
  const TJetFormat& Format() const;

  // Values of the named columns (every column when Names is null or empty),
  // in definition order.
  std::unique_ptr<TJetRow> GetRowValues(TJetRowState& rowState, TJetRowId rowId, const TJetColumnSet* names);
  std::unique_ptr<TJetValue> GetColumnValue(TJetRowState& rowState, TJetRowId rowId, const TJetColumn* column);
  TJetColumn* GetColumnByName(std::string_view name) const;
  bool MatchValue(int32_t matchMode, std::string_view columnName, const TJetValue& pattern,
                  const TJetValue& rowValue) const;
  // The same for a column already at hand.
  static bool MatchValue(int32_t matchMode, const TJetColumn& column, const TJetValue& pattern,
                         const TJetValue& rowValue);
  bool IsColumnInKey(const TJetColumn* column, bool primaryKeyOnly) const;
  // Mode 0: exactly these columns; 1: exactly these and unique; 2: exactly
  // these, else the narrowest index that holds them all.
  TJetIndex* FindIndexByColumns(const std::vector<std::string>& names, uint8_t mode) const;
  TJetIndex* GetPrimaryKey() const;

  // Expressions (JetTableExpression.cpp). ParseExpression: the tree of Text
  // without one leading "=", normalized; nullptr for an empty text; the
  // column names it uses are added to Names when given.
  static std::unique_ptr<TJetExpression> ParseExpression(std::string_view text, std::vector<std::string>* names);
  // Computes every calculated column from Values (one entry per column at
  // its ValueIndex, named by column name), each in dependency order and
  // converted to its result type before later columns see it. A Decimal
  // result is computed in Decimal arithmetic where the calculator allows it
  // (TJetExpressionCalculator::DecimalArithmetic). When Stored (the row's
  // stored values, by column name) is given, a column whose inputs all keep
  // their stored values keeps its own stored value and is added to Kept.
  void ComputeCalculatedColumns(TJetColumnSet& values, TJetColumnSet* stored = nullptr,
                                std::vector<const TJetColumn*>* kept = nullptr);

  // One column's value of the row located in RowState (its data in Row),
  // decoded into Value. Damage of the row raises EJetDamage naming this
  // table, damage of the value (a stored value of the wrong size, a long
  // value's pointers) EJetDamage that its caller names: ReadRowValues,
  // GetRowValues and GetColumnValue name this table.
  void ReadColumnValue(TJetRowState& rowState, TJetByteBuffer& row, const TJetColumn& column, TJetValue& value);
  std::unique_ptr<TJetRow> ReadRowValues(TJetRowState& rowState, TJetByteBuffer& row, TJetRowId rowId,
                                         const TJetColumnSet* names);

  // ---- changing rows (JetTableWrite.cpp) ----
  //
  // The only ways rows change. Values hold one entry per column at the
  // column's ValueIndex (the position in Columns, by column number), named by
  // the column name; a shorter set is padded with Nulls (into a copy that the
  // operation frees). Values are completed in place: defaults, auto numbers,
  // calculated results and kept values.
  //
  // Every operation runs inside a transaction of the database: when none is
  // open it opens one and commits it at its end. A failed operation leaves
  // nothing behind: journal, page maps, indexes and counters are as before
  // it (also inside an explicit transaction, which stays open), and the
  // error goes on. Constraint failures raise EJetConstraintError, others
  // EJetError, damage of the file found on the way EJetDamage naming the
  // table whose bytes it found it in (this one unless another's). The
  // operations do not refuse read-only databases or system tables; their
  // callers do.

  // Inserts a row; RowId receives its page and row number. A column given no
  // value (past the values given, or the keep marker "<KEEP_VALUE>") gets its
  // default, an explicit Null stays Null. An auto-number column whose value
  // is Null or the keep marker gets a new number: when that number is taken
  // in the column's unique index, the counter goes on from the index's
  // largest value. A table with a complex column takes no new row.
  void AddRow(TJetRowId& rowId, TJetColumnSet& values);
  // Rewrites the row. An entry without type (DataType 0) whose text is
  // "<KEEP_VALUE>" keeps the stored value. An auto-number value or a complex
  // column's id that differs from the stored one is refused
  // (EJetConstraintError). Nothing is written when no value changes (byte
  // values compare by their bytes). A row that no longer fits its place
  // moves; index entries keep naming RowId.
  void UpdateRow(TJetRowId rowId, TJetColumnSet& values);
  // Deletes the row, and the rows of its complex columns' flat tables that
  // belong to it; a row already deleted is no error.
  void DeleteRow(TJetRowId rowId);

  // Parts of the row operations.
  std::unique_ptr<TJetColumnSet> PadValues(TJetColumnSet& values);
  void NewAutoNumber(const TJetColumn& column, TJetValue& value);
  void TakeAutoNumber(const TJetColumn& column, TJetValue& value);
  int64_t LargestIndexedValue(TJetIndex& index, const TJetColumn& column);
  void CheckRequiredValues(TJetColumnSet& values);
  // TJetColumn::RefuseNonNumber for every value.
  void RefuseNonNumberValues(TJetColumnSet& values);
  // Gives every text value the text it is stored as (TJetColumn::TextToStore),
  // so that the row, its index keys, its relationships and its calculated
  // columns use that same text.
  void PrepareTextValues(TJetColumnSet& values);
  // Gives a Yes/No column given Null the No the row stores for it, so that
  // its index keys and relationships see the row's value.
  void PrepareYesNoValues(TJetColumnSet& values);
  // Whether a column's new value equals its stored one (two Nulls are
  // equal; two byte values, such as OLE Objects, when their bytes are; a
  // value and its copy, whatever it holds).
  bool SameColumnValue(const TJetColumn& column, const TJetValue& stored, const TJetValue& value) const;
  // The bytes of a row of these values, at least MinRowSize long (long
  // values are stored on the way). Kept: columns whose stored bytes the row
  // keeps as they are (no bytes: Null), whatever their values.
  struct TKeptColumn {
    const TJetColumn* Column;
    std::optional<TBytes> Bytes;
  };
  std::unique_ptr<TJetByteBuffer> EncodeRow(TJetColumnSet& values, int32_t minRowSize,
                                            const std::vector<TKeptColumn>& kept = {});
  // Takes back the buffer of a row EncodeRow made once its bytes are placed,
  // cleared for the next row.
  void KeepRowBuffer(std::unique_ptr<TJetByteBuffer> row);
  // A data page with room for a row of Size bytes, held by DataPageHolder.
  TJetByteBuffer& GetPageForRow(int32_t size);
  void WriteDataPage(TJetByteBuffer& buffer, int32_t page);
  // The same for a page held by DataPageHolder whose bytes the caller
  // changed in [First, First + Length) only (TJetPageChannel::WritePageRange).
  void WriteDataPageRange(TJetByteBuffer& buffer, int32_t page, int32_t first, int32_t length);
  // Sets the deleted flags (0xC000) of a row's slot and writes its page.
  void MarkSlotDeleted(TJetRowId rowId);
  // Keeps the counters for the innermost savepoint, before a row operation
  // changes anything.
  void SaveCounters();
  // The end of a row operation: adds RowDelta to RowCount and balances every
  // physical index. The counters of the first definition page and the
  // indexes' changed pages are written at commit (WriteChanges).
  void UpdateTableDefinition(int32_t rowDelta);
  // Writes the held counters and index pages into the journal.
  void WriteChanges();
  // The savepoints of the held counters and index pages
  // (TJetDatabase::ReleaseSavepoint, RestoreSavepoint); a restore also reads
  // the page maps again, as RefreshState does.
  void ReleaseSavepoint(uint64_t id, uint64_t enclosing);
  void RestoreSavepoint(uint64_t id);
  // The relationships in which this table is the referencing side
  // (JetForeignKeys.h); loaded on first use.
  int32_t GetRelationshipCount();
  TJetJoiner* GetRelationship(int32_t index);
  // Reads the counters, page maps and index roots again from the pages
  // (after a rollback); every object stays.
  void RefreshState();
  // The values of a stored row as the row operations see them: every column
  // by name, overflow pointers followed; EJetError for a row that does not
  // exist or is deleted.
  std::unique_ptr<TJetRow> ReadStoredRow(TJetRowState& rowState, TJetRowId rowId);
  // The number of rows as the entries of the table's smallest index that
  // holds an entry for every row (no ignore-nulls index) count them, when
  // that count is also the row count the table's definition keeps; -1 when
  // there is no such index, the index cannot tell (CountEntries), or the
  // two counts differ.
  int64_t CountRowsByIndex();

  TJetDatabase* Database;
  std::string Name;
  bool AutoNumberSwitch = true;
  int32_t CatalogFlags;
  int32_t DefinitionPage;
  int32_t RowCount = 0;
  int32_t AutoNumber = 0;
  int32_t ComplexAutoNumber = 0;
  // No value of the long-integer auto-number column's index is larger than
  // this (-1: not known yet). Every number this engine writes there goes
  // through NewAutoNumber or TakeAutoNumber, which raise it, so a new number
  // above it needs no look-up in the index.
  int64_t AutoNumberBound = -1;
  // The counters differ from the definition page's (WriteChanges).
  bool CountersChanged = false;
  int32_t LogicalIndexCount = 0;
  int32_t PhysicalIndexCount = 0;
  int32_t ModificationCounter = 0;
  uint8_t TableType = 0;
  int32_t MaxColumns = 0;
  int32_t VarColumnCount = 0;
  std::unique_ptr<TJetUsageMap> OwnedPages;
  std::unique_ptr<TJetUsageMap> FreeSpacePages;
  // Logical indexes sorted by index number (owned), and the physical
  // indexes in definition order (owned).
  std::vector<std::unique_ptr<TJetIndex>> Indexes;
  std::vector<std::unique_ptr<TJetIndexData>> IndexDatas;
  // Every column of the definition, in definition order (owned); the column
  // lists below refer to these.
  std::vector<std::unique_ptr<TJetColumn>> ColumnStore;
  // All columns by column number, the variable ones by variable index, all in
  // definition order, the auto-number ones and the calculated ones.
  std::unique_ptr<TJetColumns> Columns;
  std::unique_ptr<TJetColumns> VarColumns;
  std::unique_ptr<TJetColumns> DefinitionColumns;
  std::unique_ptr<TJetColumns> AutoNumberColumns;
  std::unique_ptr<TJetColumns> CalculatedColumns;
  std::unique_ptr<TJetCursor> ScanCursor;
  std::unique_ptr<TJetPageHolder> DefinitionPageHolder;
  std::unique_ptr<TJetPageHolder> DataPageHolder;
  std::unique_ptr<TJetPropertyMaps> Properties;
  std::unique_ptr<TJetExpressionCalculator> Calculator;
  std::unique_ptr<TJetForeignKeyEnforcer> ForeignKeys;
  // Long-value storage of the Long Text and OLE Object columns, by column
  // number, with the usage maps the definition gives them.
  std::map<int32_t, std::unique_ptr<TJetLongValues>> LongValues;

protected:
  void CreateParts();
  void FreeParts();
  void ReadDefinition(std::unique_ptr<TJetByteBuffer> definition);

private:
  void CheckColumnOwner(const TJetColumn* column) const;
  // UpdateRow's two ways, inside its row operation: writing the changed
  // columns' bytes over the stored ones where every value given can be
  // (PatchRow; false, with nothing written, where one cannot), else
  // encoding and writing the whole row.
  bool PatchRow(TJetRowId rowId, TJetColumnSet& values);
  void RewriteRow(TJetRowId rowId, TJetColumnSet& values);
  // Whether a value given to the column (by its position in Columns) can be
  // written over its stored bytes: a fixed-size number, date, GUID or
  // Decimal, or a Yes/No bit, that no index holds and no calculated column
  // can read. Worked out on first use.
  bool Patchable(int32_t position);
  // Reads the page maps again and drops the held data pages.
  void RefreshPages();

  struct TCounters {
    int32_t RowCount;
    int32_t AutoNumber;
    int32_t ComplexAutoNumber;
    int64_t AutoNumberBound;
    bool Changed;
    std::vector<int32_t> DistinctKeyCounts;  // one per physical index
  };
  TJetSavepointUndo<TCounters> savedCounters_;
  // The buffer of the last row encoded, all zero bytes again (KeepRowBuffer).
  std::unique_ptr<TJetByteBuffer> rowBuffer_;
  // RewriteRow's: the state it reads the stored row with, and the buffer of
  // a moved row's header page (null while a rewrite holds them).
  std::unique_ptr<TJetRowState> rewriteState_;
  std::unique_ptr<TJetByteBuffer> headerBuffer_;
  // Patchable's answers by position (empty: not worked out yet); they go
  // with the parts.
  std::vector<bool> patchable_;
};

// A table that the catalog describes but whose rows are not served (a
// linked table's local definition).
class TJetTableDefinition : public TJetTable {
public:
  using TJetTable::TJetTable;
  std::unique_ptr<TJetRowState> CreateRowState() override;
};

}  // namespace ostrix
