// Data type mapping and conversion: the converter calling contract
// (TConvertInfo, TConvertStatus, the size rules), database type infos and
// mapping rules, the converter registry and the converters of TDataConverters.
//
// Converter buffer forms, by data type (what Source and Dest point to):
//   dtString, dtGuid      8-bit characters; a converter writes a zero after them
//   dtWideString          UTF-16 characters, then a zero character
//   dtExtString, dtExtWideString  a pointer variable to characters in the string heap
//   dtTinyInt/dtByte 1 byte, dtSmallInt/dtWord 2 bytes, dtInteger/dtLongWord
//                         4 bytes, dtInt64/dtUInt64 8 bytes (signed/unsigned)
//   dtSingle 4 bytes; dtFloat, dtExtended, dtCurrency an 8-byte double
//   dtBCD                 int64 holding the value times 10000
//   dtFmtBCD              the 34-byte TBcd record
//   dtDate                int32 day number (0001-01-01 = 1, 1899-12-30 = 693594)
//   dtTime                int32 milliseconds since midnight
//   dtDateTime            double: day number * 86400000 + milliseconds
//   dtTimeStamp(Offset)   TSQLTimeStamp / TSQLTimeStampOffset
//   dtBoolean             16 bits: 0 False, anything else True (written 0xFFFF)
//   dtBytes               the bytes (count in SourceLen / DestLen)
//   dtVarBytes            16-bit length word, then the bytes
//   dtBytesByRef          a pointer variable to a heap buffer holding the bytes
//   dtExtVarBytes         a pointer variable to a heap buffer: length word, bytes
//   dtBlob, dtMemo, dtWideMemo  a variable holding a TBlob reference
//   dtVariant             a variable holding a TVariantObject reference
// Buffers may be unaligned: converters read and write them through
// ReadUnaligned and WriteUnaligned (base/MemUtils.h).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/CRFunctions.h"
#include "base/CRTimeStamp.h"
#include "base/CRTypes.h"
#include "base/MemData.h"
#include "convert/CRDataTypeMapList.def"
#include "platform/Bcd.h"
#include "platform/ClassDesc.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/Variant.h"

namespace ostrix {

// ---------------------------------------------------------------------------
// Statuses

enum TConvertStatus : uint8_t {
  csSuccess = 0,
  csBinaryTruncated = 1,
  csStringTruncated = 2,
  csDataTruncated = 3,
  csFractionTruncated = 4,
  csInvalidBinaryValue = 5,
  csInvalidBlobValue = 6,
  csInvalidDataMapping = 7,
  csInvalidValueScale = 8,
  csValueOverflow = 9,
  csValueOutOfRange = 10,
  csInvalidBooleanValue = 11,
  csInvalidGUIDValue = 12,
  csInvalidIntervalValue = 13,
  csInvalidDateTimeValue = 14,
  csInvalidSQLTimeStampValue = 15,
  csInvalidIntegerValue = 16,
  csInvalidNumericValue = 17,
};
constexpr int ConvertStatusCount = 18;

// Message of each status; "%s" takes the value as text.
inline constexpr std::array<std::string_view, ConvertStatusCount> ConvertStatusMessages{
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

// ---------------------------------------------------------------------------
// Converter arguments

struct TConvertInfo {
  TStringHeap* StringHeap = nullptr;
  void* Source = nullptr;
  int32_t SourceOffset = 0;
  int32_t SourceLen = 0;
  int32_t SourceScale = 0;
  void* Dest = nullptr;
  int32_t DestOffset = 0;
  int32_t DestLen = 0;
  int32_t DestScale = 0;
  bool IgnoreConvertErrors = false;
  std::string Format;
  const TFormatSettings* FormatSettings = nullptr;
};

// A converter and a size rule, as the registry keeps them.
using TConvertProc = TConvertStatus (*)(TConvertInfo& info);
using TSizeConvertProc = int32_t (*)(int32_t value);

class TSizeConverters {
public:
  static int32_t SameSize(int32_t value) { return value; }
  static int32_t DoubleSize(int32_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value) << 1); }
  static int32_t HalfSize(int32_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value) >> 1); }
  static int32_t ZeroSize(int32_t /*value*/) { return 0; }
  static int32_t GuidTextSize(int32_t /*value*/) { return 38; }
};

// ---------------------------------------------------------------------------
// Exceptions of the unit

class EDataTypeMappingError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EDataTypeMappingError"; }
};

class EInvalidDBTypeMapping : public EDataTypeMappingError {
public:
  using EDataTypeMappingError::EDataTypeMappingError;
  const char* ClassName() const noexcept override { return "EInvalidDBTypeMapping"; }
};

class EDataMappingError : public EDataTypeMappingError {
public:
  using EDataTypeMappingError::EDataTypeMappingError;
  const char* ClassName() const noexcept override { return "EDataMappingError"; }
};

// ---------------------------------------------------------------------------
// Database type infos

class TDBTypeInfo {
public:
  TDBTypeInfo(uint16_t dbType, std::string name, bool hasLength, bool hasScale)
      : DBType(dbType), Name(std::move(name)), HasLength(hasLength), HasScale(hasScale) {}
  uint16_t DBType;
  std::string Name;
  bool HasLength;
  bool HasScale;
};

// One line of a provider's table of type names.
struct TDBTypeName {
  uint16_t DBType;
  const char* Name;
  bool HasLength;
  bool HasScale;
};

class TDBTypeInfos {
public:
  int Count() const { return list_.Count(); }
  TDBTypeInfo* Items(int index) const { return list_.Items(index); }
  // Adds unless a type info with this code is present (then nothing changes).
  void Add(uint16_t dbType, std::string name, bool hasLength, bool hasScale);
  // Adds each name of a table in order, by the same rule.
  template <size_t N>
  void Add(const TDBTypeName (&names)[N]) {
    for (const TDBTypeName& n : names) Add(n.DBType, n.Name, n.HasLength, n.HasScale);
  }
  void Clear() { list_.Clear(); }
  TDBTypeInfo* FindTypeInfo(uint16_t dbType) const;
  // The first problem of a rule's type and limits as a new exception, or nullptr.
  std::unique_ptr<EInvalidDBTypeMapping> Check(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                               int32_t dbScaleMin, int32_t dbScaleMax, bool checkUndefined) const;

private:
  TCRObjectList<TDBTypeInfo> list_;
};

// The unit's globals, built by CRDataTypeMapInitialize.
extern std::unique_ptr<TDBTypeInfos> DBTypeInfos;
extern TFormatSettings InternalFormatSettings;

void CRDataTypeMapInitialize();
void CRDataTypeMapFinalize();

// ---------------------------------------------------------------------------
// Converter registry

class TFetchConverter : public TObject {
public:
  OSTRIX_CLASS(TFetchConverter, TObject, TClassDesc)
  TFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax, int32_t dbScaleMin, int32_t dbScaleMax,
                  uint16_t destDataType, uint16_t fetchDataType, TConvertProc method1, TConvertProc method2)
      : DBType(dbType),
        DBLengthMin(dbLengthMin),
        DBLengthMax(dbLengthMax),
        DBScaleMin(dbScaleMin),
        DBScaleMax(dbScaleMax),
        DestDataType(destDataType),
        FetchDataType(fetchDataType),
        Method1(method1),
        Method2(method2) {}
  uint16_t DBType;
  int32_t DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax;
  uint16_t DestDataType;
  uint16_t FetchDataType;
  TConvertProc Method1;
  TConvertProc Method2;
};

class TOnDemandConverter : public TObject {
public:
  OSTRIX_CLASS(TOnDemandConverter, TObject, TClassDesc)
  TOnDemandConverter(uint16_t sourceType, uint16_t destType, TConvertProc converter, TConvertProc backConverter,
                     TSizeConvertProc sizeConverter, TSizeConvertProc backSizeConverter)
      : SourceType(sourceType),
        DestType(destType),
        SizeConverter(sizeConverter),
        BackSizeConverter(backSizeConverter),
        Converter(converter),
        BackConverter(backConverter) {}
  uint16_t SourceType;
  uint16_t DestType;
  TSizeConvertProc SizeConverter;
  TSizeConvertProc BackSizeConverter;
  TConvertProc Converter;
  TConvertProc BackConverter;
};

// 42 for (0, 0), otherwise the key bits spread over 32 bits.
constexpr int32_t ConverterHash(uint16_t a, uint16_t b) {
  if (a == 0 && b == 0) return 42;
  const uint32_t x = a, y = b;
  return static_cast<int32_t>(x ^ y ^ (y << 3) ^ (x << 6) ^ (y << 9) ^ (x << 12));
}
// The hash kept in a slot: never 0, which marks an empty slot.
constexpr int32_t StoredConverterHash(uint16_t a, uint16_t b) {
  return static_cast<int32_t>((static_cast<uint32_t>(ConverterHash(a, b)) + 1) & 0x7FFFFFFF);
}

// Open-addressing hash table of converter objects (linear probing). The
// capacity is 0 or a power of two of at least 4; an add that finds the table
// half full doubles it first. The objects a dictionary makes itself lie in
// blocks of its own (no allocation per object); an object handed over whole
// is kept as it came; an object shared by every dictionary (a built-in
// registration) lives as long as the program.
class TConverterDictionary {
public:
  explicit TConverterDictionary(int32_t capacity = 0);
  virtual ~TConverterDictionary();
  TConverterDictionary(const TConverterDictionary&) = delete;
  TConverterDictionary& operator=(const TConverterDictionary&) = delete;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }
  void SetCapacity(int32_t capacity);
  void Clear();

protected:
  // One slot of the open-addressing table: the object, or null for an empty
  // slot. An object's slot follows from the hash of its key (HashOf).
  using Item = const TObject*;
  virtual void Rehash(int32_t newCapacity);
  // Whether a stored object has the key of the object being added.
  virtual bool SameKey(const TObject* stored, const TObject* added) const = 0;
  // The hash of an object's key.
  virtual int32_t HashOf(const TObject* object) const = 0;
  // Drops the objects the derived dictionary made itself (Clear).
  virtual void DropOwnObjects() = 0;
  // Places Object under Hash; raises, placing nothing, when an object of
  // the same key is there. The caller keeps the object alive.
  void AddObject(int32_t hash, const TObject* object);
  // Places an object handed over whole, which the dictionary then keeps.
  void AddOwned(int32_t hash, std::unique_ptr<TObject> object);
  // Places the object just made at the back of Store, or removes it from
  // there and raises when its key is taken.
  template <class Store>
  void AddMade(int32_t hash, Store& store) {
    try {
      AddObject(hash, &store.back());
    } catch (...) {
      store.pop_back();
      throw;
    }
  }
  int32_t Mask() const { return Capacity() - 1; }
  // The first stored object of the hash for which match(object) holds.
  template <class T, class Match>
  const T* FindItem(int32_t hash, Match match) const {
    if (items_.empty()) return nullptr;
    for (int32_t slot = hash & Mask(); items_[static_cast<size_t>(slot)] != nullptr; slot = (slot + 1) & Mask()) {
      const T& object = *static_cast<const T*>(items_[static_cast<size_t>(slot)]);
      if (match(object)) return &object;
    }
    return nullptr;
  }

  std::vector<Item> items_;
  std::vector<std::unique_ptr<TObject>> owned_;
  int32_t count_ = 0;
  int32_t growThreshold_ = 0;
};

class TFetchConverterDictionary : public TConverterDictionary {
public:
  using TConverterDictionary::TConverterDictionary;
  void Add(std::unique_ptr<TFetchConverter> converter);
  void Add(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax, int32_t dbScaleMin, int32_t dbScaleMax,
           uint16_t destDataType, uint16_t fetchDataType, TConvertProc method1, TConvertProc method2);
  const TFetchConverter* FindExact(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax, int32_t dbScaleMin,
                                   int32_t dbScaleMax, uint16_t destDataType) const;
  const TFetchConverter* Find(uint16_t dbType, int32_t dbLength, int32_t dbScale, uint16_t destDataType) const;

protected:
  bool SameKey(const TObject* stored, const TObject* added) const override;
  int32_t HashOf(const TObject* object) const override;
  void DropOwnObjects() override { made_.clear(); }

private:
  std::deque<TFetchConverter> made_;
};

class TOnDemandConverterDictionary : public TConverterDictionary {
public:
  using TConverterDictionary::TConverterDictionary;
  void Add(std::unique_ptr<TOnDemandConverter> converter);
  void Add(uint16_t sourceType, uint16_t destType, TConvertProc converter, TConvertProc backConverter,
           TSizeConvertProc sizeConverter, TSizeConvertProc backSizeConverter);
  // Places a converter that outlives the dictionary (a built-in registration
  // every dictionary shares).
  void AddShared(const TOnDemandConverter& converter);
  const TOnDemandConverter* Find(uint16_t sourceType, uint16_t destType) const;

protected:
  bool SameKey(const TObject* stored, const TObject* added) const override;
  int32_t HashOf(const TObject* object) const override;
  void DropOwnObjects() override { made_.clear(); }

private:
  std::deque<TOnDemandConverter> made_;
};

class TConverterManager : public TObject {
public:
  OSTRIX_CLASS(TConverterManager, TObject, TClassDesc)

  TConverterManager();
  ~TConverterManager() override;

  virtual void GetDateFormat(std::string& format) const { format.clear(); }
  virtual void GetTimeFormat(std::string& format) const { format.clear(); }
  virtual void GetDateTimeFormat(std::string& format) const { format.clear(); }
  virtual uint16_t GetDBProvider() const { return 0; }

  void AddFetchConverter(uint16_t dbType, uint16_t dataType);
  void AddFetchConverter(uint16_t dbType, uint16_t destDataType, uint16_t fetchDataType, TConvertProc method1,
                         TConvertProc method2);
  void AddFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax, int32_t dbScaleMin,
                         int32_t dbScaleMax, uint16_t dataType);
  void AddFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax, int32_t dbScaleMin,
                         int32_t dbScaleMax, uint16_t destDataType, uint16_t fetchDataType, TConvertProc method1,
                         TConvertProc method2);
  void AddOnDemandConverter(uint16_t sourceType, uint16_t destType, TConvertProc converter,
                            TConvertProc backConverter, TSizeConvertProc sizeConverter = nullptr,
                            TSizeConvertProc backSizeConverter = nullptr);

  // Places a built-in registration every manager shares.
  void AddSharedOnDemandConverter(const TOnDemandConverter& converter);

  const TFetchConverter* GetFetchConverter(uint16_t dbType, int32_t dbLength, int32_t dbScale,
                                           uint16_t destDataType) const;
  const TOnDemandConverter* GetOnDemandConverter(uint16_t sourceType, uint16_t destType) const;

  const TFetchConverterDictionary& FetchConverters() const { return *fetch_; }
  const TOnDemandConverterDictionary& OnDemandConverters() const { return *onDemand_; }

private:
  std::unique_ptr<TFetchConverterDictionary> fetch_;
  std::unique_ptr<TOnDemandConverterDictionary> onDemand_;
};

// ---------------------------------------------------------------------------
// Mapping rules

class TMapRule;
class TMapRules;

class TMapRuleClass : public TClassOf<TMapRule> {
public:
  using TClassOf::TClassOf;
};

class TMapRule : public TObject {
public:
  static constexpr TClassImpl<TMapRule, TMapRuleClass> Class{"TMapRule", &TObject::Class};
  const TMapRuleClass& ClassType() const override { return Class; }

  TMapRule() = default;
  // Copies the rule's fields into dest when it is a TMapRule.
  virtual void AssignTo(TMapRule* dest) const;
  void Assign(const TMapRule& source) { source.AssignTo(this); }

  TMapRules* Collection() const { return collection_; }
  int Index() const;
  void SetIndex(int index);

  std::string FieldName;
  uint16_t DBType = 0;
  int32_t DBLengthMin = -1;
  int32_t DBLengthMax = -1;
  int32_t DBScaleMin = -1;
  int32_t DBScaleMax = -1;
  int32_t FieldLength = -1;
  int32_t FieldScale = -1;
  std::string Format;
  bool IgnoreErrors = false;

private:
  friend class TMapRules;
  TMapRules* collection_ = nullptr;
};

class TCRMapRule : public TMapRule {
public:
  static constexpr TClassImpl<TCRMapRule, TMapRuleClass> Class{"TCRMapRule", &TMapRule::Class};
  const TMapRuleClass& ClassType() const override { return Class; }

  void AssignTo(TMapRule* dest) const override;

  uint16_t DataType = 0;
};

// A collection of rules whose items are created from one rule class.
class TMapRules : public TObject {
public:
  OSTRIX_CLASS(TMapRules, TObject, TClassDesc)

  explicit TMapRules(const TMapRuleClass& itemClass) : itemClass_(&itemClass) {}
  ~TMapRules() override;

  int Count() const { return static_cast<int>(items_.size()); }
  TMapRule* Items(int index) const;
  // A new rule of the item class at the end.
  TMapRule* Add();
  void Delete(int index);
  void Clear();
  void Move(int curIndex, int newIndex);
  int IndexOf(const TMapRule* rule) const;
  const TMapRuleClass& ItemClass() const { return *itemClass_; }

protected:
  const TMapRuleClass* itemClass_;

private:
  std::vector<TObjectPtr<TMapRule>> items_;
};

class TCRMapRules;

// Class reference of the rule collections, with their class-level operations.
class TCRMapRulesClass : public TClassOf<TCRMapRules> {
public:
  using TClassOf::TClassOf;
  virtual const TMapRuleClass& GetMapRuleClass() const;
  // The provider's global registry; the base fails an assertion.
  virtual TConverterManager* GetConverterManager() const;
};

class TCRMapRules : public TMapRules {
public:
  static constexpr TClassImpl<TCRMapRules, TCRMapRulesClass> Class{"TCRMapRules", &TMapRules::Class};
  const TCRMapRulesClass& ClassType() const override { return Class; }

  TCRMapRules() : TMapRules(TCRMapRule::Class) {}
  // Items are created from the class that GetMapRuleClass gives.
  void AfterConstruction() override;

  TCRMapRule* Items(int index) const { return static_cast<TCRMapRule*>(TMapRules::Items(index)); }

  TCRMapRule* AddRule(std::string_view fieldName, uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                      int32_t dbScaleMin, int32_t dbScaleMax, uint16_t dataType, int32_t fieldLength,
                      int32_t fieldScale, bool ignoreErrors, std::string_view format);
  static bool RuleMatches(const TMapRule* rule, uint16_t dbType, int32_t dbLength, int32_t dbScale);
  TCRMapRule* FindRuleByFieldName(std::string_view fieldName, uint16_t dbType, int32_t dbLength,
                                  int32_t dbScale) const;
  TCRMapRule* FindRuleByDBType(uint16_t dbType, int32_t dbLength, int32_t dbScale) const;
  void ResolveFormat(std::string& format, const TCRMapRule* rule, std::string_view givenFormat) const;

  bool Enabled = false;
  bool DropInvalidRules = false;
};

// ---------------------------------------------------------------------------
// The converters and their shared routines

// The BCD value 0 (precision 8, 2 places) that converters write as a substitute.
extern const TBcd ZeroBcd;

class TDataConverters {
public:
  // --- Text writers (lengths in characters; room rules of the contract).
  static TConvertStatus WriteAnsiString(const char* source, int32_t sourceOffset, int32_t& sourceLen, char* dest,
                                        int32_t destOffset, int32_t& destLen, bool ignoreConvertErrors);
  static TConvertStatus WriteWideString(const char16_t* source, int32_t sourceOffset, int32_t& sourceLen,
                                        char16_t* dest, int32_t destOffset, int32_t& destLen,
                                        bool ignoreConvertErrors);
  static TConvertStatus WriteAnsiStringToHeap(TStringHeap* heap, const char* source, int32_t sourceOffset,
                                              int32_t& sourceLen, void*& destBuffer, int32_t destOffset,
                                              int32_t& destLen, bool ignoreConvertErrors);
  static TConvertStatus WriteWideStringToHeap(TStringHeap* heap, const char16_t* source, int32_t sourceOffset,
                                              int32_t& sourceLen, void*& destBuffer, int32_t destOffset,
                                              int32_t& destLen, bool ignoreConvertErrors);
  // --- Byte writers (dtBytesByRef and dtExtVarBytes destinations).
  static TConvertStatus WriteBytesToHeap(TStringHeap* heap, const uint8_t* source, int32_t sourceOffset,
                                         int32_t& sourceLen, void*& destBuffer, int32_t destOffset, int32_t& destLen,
                                         bool ignoreConvertErrors);
  static TConvertStatus WriteVarBytesToHeap(TStringHeap* heap, const uint8_t* source, int32_t sourceOffset,
                                            int32_t& sourceLen, void*& destBuffer, int32_t destOffset,
                                            int32_t& destLen, bool ignoreConvertErrors);

  // --- Dates, times and time stamps as text.
  static std::string TruncateDateTimeFormat(std::string_view format, int32_t destLen);
  static bool TryTextToDate(std::string_view text, std::string_view format, TDateTime& value);
  static bool TryTextToTime(std::string_view text, std::string_view format, TDateTime& value);
  static bool TryTextToDateTime(std::string_view text, std::string_view format, TDateTime& value);
  static TConvertStatus TextToDate(std::string_view text, std::string_view format, int32_t& dayNumber,
                                   bool ignoreConvertErrors);
  static TConvertStatus TextToTime(std::string_view text, std::string_view format, int32_t& milliseconds,
                                   bool ignoreConvertErrors);
  static bool TextToSQLTimeStamp(std::string_view text, std::string_view format, TSQLTimeStamp& timeStamp);
  static void ExtractFraction(std::string_view text, const TFormatSettings& settings, std::string& rest,
                              int32_t& fraction);
  static void SQLTimeStampToText(const TSQLTimeStamp& timeStamp, int32_t fractionDigits, std::string& text,
                                 std::string_view format, const TFormatSettings& settings);
  static TConvertStatus ValidateSQLTimeStamp(TSQLTimeStamp& timeStamp);

  // --- Numbers.
  static void ScaledInt64ToText(std::string& text, int64_t value);
  static TConvertStatus BcdToScaledInt64(const TBcd& bcd, int64_t& value, int32_t destLen, int32_t destScale,
                                         bool ignoreConvertErrors);
  static TConvertStatus FitBcdToPrecision(const TBcd& bcd, TBcd& destBcd, int32_t destLen, int32_t destScale,
                                          bool ignoreConvertErrors);

  // --- GUIDs and Variants.
  static TConvertStatus WriteGuidText(std::string_view text, int32_t& sourceLen, char* dest, int32_t& destLen,
                                      bool ignoreConvertErrors);
  static TConvertStatus GuidTextToBytes(const char* source, int32_t sourceLen, uint8_t* dest, int32_t destLen,
                                        bool ignoreConvertErrors);
  static TConvertStatus GetVariantBytes(const Variant& value, const void*& data, int32_t& size);

  // --- Text parses shared by the converters into integers.
  static TConvertStatus TextToInt64(std::string_view text, int64_t& value);
  static TConvertStatus TextToUInt64(std::string_view text, uint64_t& value);

  // --- Large objects (CRDataTypeMapBlob.cpp). A blob variable is the slot
  // holding a TBlob reference; an empty slot fails an assertion.
  // The readers deliver the contents from SourceOffset on (bytes, or UTF-16
  // units for the wide readers) into Text, at most DestLen - DestOffset
  // units (no limit when that is -1; a cut keeps characters whole and
  // returns csStringTruncated); SourceLen becomes what remained from
  // SourceOffset, SourceOffset 0.
  static TConvertStatus ReadBlobAsAnsiString(const void* blobVariable, int32_t& sourceOffset, int32_t& sourceLen,
                                             int32_t destOffset, int32_t destLen, std::string& text);
  static TConvertStatus ReadBlobAsWideString(const void* blobVariable, int32_t& sourceOffset, int32_t& sourceLen,
                                             int32_t destOffset, int32_t destLen, std::u16string& text,
                                             bool requireUnicode);
  // 8-bit (UTF-8) contents as UTF-16; SourceLen becomes the UTF-16 length.
  static TConvertStatus ReadMemoAsWideString(const void* blobVariable, int32_t& sourceOffset, int32_t& sourceLen,
                                             int32_t destOffset, int32_t destLen, std::u16string& text);
  // UTF-16 contents as UTF-8; SourceLen becomes the length in bytes.
  static TConvertStatus ReadWideMemoAsAnsiString(const void* blobVariable, int32_t& sourceOffset,
                                                 int32_t& sourceLen, int32_t destOffset, int32_t destLen,
                                                 std::string& text, bool requireUnicode);
  // Writes SourceLen - SourceOffset bytes into the blob at DestOffset (0
  // clears it first); DestLen > 0 limits them (csBinaryTruncated).
  static TConvertStatus WriteBlob(const void* source, int32_t sourceOffset, int32_t& sourceLen, void* blobVariable,
                                  int32_t destOffset, int32_t& destLen, bool ignoreConvertErrors);

  // --- The converters of the converter list (CRDataTypeMapList.def), each
  // named <Source>To<Dest>, and CurrencyToBCD among them.
#define OSTRIX_DECLARE_CONVERTER(Source, Dest, ...) static TConvertStatus Source##To##Dest(TConvertInfo& Info);
  OSTRIX_ALL_CONVERTERS(OSTRIX_DECLARE_CONVERTER, OSTRIX_DECLARE_CONVERTER, OSTRIX_NO_DEFINITION)
#undef OSTRIX_DECLARE_CONVERTER

  // The built-in on-demand registrations that every converter manager starts
  // with (CRDataTypeMapRegister.cpp).
  static void RegisterBuiltInConverters(TConverterManager& manager);
};

}  // namespace ostrix
