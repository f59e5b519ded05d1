// Database type infos, mapping rules, the converter registry and the unit's
// start-up and shut-down.
#include "convert/CRDataTypeMap.h"

#include <utility>

#include "platform/Format.h"
#include "platform/NumText.h"
#include "platform/Unicode.h"

#define OSTRIX_UNIT "CRDataTypeMap"

namespace ostrix {

// Exists between CRDataTypeMapInitialize and CRDataTypeMapFinalize; TCRMapRules::AddRule asserts
// that it is there.
std::unique_ptr<TDBTypeInfos> DBTypeInfos;
TFormatSettings InternalFormatSettings;

namespace {

// -1 stands for "not specified" in all three arguments. An unspecified value fits any range and an
// unspecified bound is open: 30 fits 10 .. -1, 5 doesn't fit 10 .. 20, and -1 fits 10 .. 20.
bool InRange(int32_t value, int32_t min, int32_t max) {
  return value == -1 || ((min == -1 || value >= min) && (max == -1 || value <= max));
}

}  // namespace

void CRDataTypeMapInitialize() {
  InternalFormatSettings = EmptyFormatSettings();
  DBTypeInfos = std::make_unique<TDBTypeInfos>();
  const TFormatSettings& defaults = DefaultFormatSettings();
  // Only the date, time and decimal settings below are taken over from the defaults; the other
  // members keep what EmptyFormatSettings gave them.
  InternalFormatSettings.ShortDateFormat = defaults.ShortDateFormat;
  InternalFormatSettings.LongTimeFormat = defaults.LongTimeFormat;
  InternalFormatSettings.DateSeparator = defaults.DateSeparator;
  InternalFormatSettings.TimeSeparator = defaults.TimeSeparator;
  InternalFormatSettings.DecimalSeparator = defaults.DecimalSeparator;
  InternalFormatSettings.TimeAMString = defaults.TimeAMString;
  InternalFormatSettings.TimePMString = defaults.TimePMString;
}

void CRDataTypeMapFinalize() {
  DBTypeInfos.reset();
  InternalFormatSettings = EmptyFormatSettings();
}

// ---------------------------------------------------------------------------
// TDBTypeInfos

void TDBTypeInfos::Add(uint16_t dbType, std::string name, bool hasLength, bool hasScale) {
  // The first registration of a type code wins. A later one with the same code is ignored, even if
  // its name or flags differ.
  if (FindTypeInfo(dbType)) return;
  list_.Add(std::make_unique<TDBTypeInfo>(dbType, std::move(name), hasLength, hasScale));
}

TDBTypeInfo* TDBTypeInfos::FindTypeInfo(uint16_t dbType) const {
  for (const auto& info : list_)
    if (info->DBType == dbType) return info.get();
  return nullptr;
}

// Hands the error back instead of throwing it, so that the caller can choose between raising it
// and dropping the rule; nullptr means the combination is valid.
std::unique_ptr<EInvalidDBTypeMapping> TDBTypeInfos::Check(uint16_t dbType, int32_t dbLengthMin,
                                                           int32_t dbLengthMax, int32_t dbScaleMin,
                                                           int32_t dbScaleMax, bool checkUndefined) const {
  // Type 0 means that no type was given. Lengths and scales are then not examined, and
  // checkUndefined decides whether the absence itself is an error.
  if (dbType == 0) {
    if (checkUndefined) return std::make_unique<EInvalidDBTypeMapping>("Database type is not defined");
    return nullptr;
  }
  const TDBTypeInfo* info = FindTypeInfo(dbType);
  if (!info) return std::make_unique<EInvalidDBTypeMapping>(Format("Unsupported database type: %s", {IntToStr(dbType)}));
  // Anything but -1 counts as specified, so even a bound of 0 is refused for a type without a
  // length. The scale test below works the same way.
  if (!info->HasLength && (dbLengthMin != -1 || dbLengthMax != -1))
    return std::make_unique<EInvalidDBTypeMapping>(
        Format("Length can't be specified for the \"%s\" database type", {info->Name}));
  if (!info->HasScale && (dbScaleMin != -1 || dbScaleMax != -1))
    return std::make_unique<EInvalidDBTypeMapping>(
        Format("Scale can't be specified for the \"%s\" database type", {info->Name}));
  return nullptr;
}

// ---------------------------------------------------------------------------
// TConverterDictionary

namespace {
[[noreturn]] void RaiseCapacityError() { throw EDataTypeMappingError("List capacity out of bounds"); }
}  // namespace

TConverterDictionary::TConverterDictionary(int32_t capacity) {
  // Capacity 0 leaves the table unallocated; the first AddObject then creates four slots.
  if (capacity != 0) SetCapacity(capacity);
}

TConverterDictionary::~TConverterDictionary() = default;

// Turns the requested capacity into a power of two, which the slot masks depend on, and moves the
// entries over. A capacity below the number of stored entries is refused, so shrinking never loses
// one.
void TConverterDictionary::SetCapacity(int32_t capacity) {
  if (capacity < 0) RaiseCapacityError();
  if (capacity == Capacity()) return;
  if (capacity < count_) RaiseCapacityError();
  // The test above lets 0 through only when count_ is 0, so no stored entry is lost here.
  if (capacity == 0) {
    Clear();
    return;
  }
  // Kept in 64 bits because the doublings can pass the int32_t range before the limit is tested.
  int64_t real = 4;
  while (real < capacity) real <<= 1;
  // Doubles once more when the request exceeds three quarters of the slots. For 256, real stops at
  // 256, and 256 > 128 + 64 makes it 512; for 90, real is 128, and 90 stays below 64 + 32, so 128
  // remains.
  if (capacity > (real >> 1) + (real >> 2)) real <<= 1;
  if (real > (int64_t{1} << 30)) RaiseCapacityError();
  Rehash(static_cast<int32_t>(real));
}

// items_ holds bare pointers, so it is emptied before the objects behind them are destroyed.
// Pointers to owned converters obtained earlier dangle afterwards. With the threshold back at 0,
// the next AddObject allocates a new table.
void TConverterDictionary::Clear() {
  items_.clear();
  items_.shrink_to_fit();
  owned_.clear();
  DropOwnObjects();
  count_ = 0;
  growThreshold_ = 0;
}

// newCapacity must be a power of two larger than count_: the mask needs the first, and the probe
// loop needs a free slot to end on. Only pointers move, so the converters keep their addresses.
void TConverterDictionary::Rehash(int32_t newCapacity) {
  std::vector<Item> old(static_cast<size_t>(newCapacity));
  old.swap(items_);
  // The table is at most half full before it grows: 512 slots take 256 entries, and the next
  // addition doubles them.
  growThreshold_ = newCapacity >> 1;
  const int32_t mask = newCapacity - 1;
  // No key comparison is needed, since the stored entries are already distinct. The walk starts at
  // slot 0, so an entry that had wrapped round the end of the table goes in ahead of an older one
  // with the same hash.
  for (Item item : old) {
    if (item == nullptr) continue;
    int32_t slot = HashOf(item) & mask;
    while (items_[static_cast<size_t>(slot)] != nullptr) slot = (slot + 1) & mask;
    items_[static_cast<size_t>(slot)] = item;
  }
}

// Open addressing with linear probing. The hash passed in must equal what HashOf returns for the
// object, because Rehash places the entry again by HashOf and lookups start from the same value.
void TConverterDictionary::AddObject(int32_t hash, const TObject* object) {
  // Growing comes before the probe, which guarantees an empty slot for the loop to stop at. From 0
  // slots the table goes to 4, and the third entry takes it to 8.
  if (count_ >= growThreshold_) Rehash(Capacity() == 0 ? 4 : Capacity() * 2);
  const int32_t mask = Mask();
  int32_t slot = hash & mask;
  for (;;) {
    const Item item = items_[static_cast<size_t>(slot)];
    if (item == nullptr) break;
    // Thrown before the slot and count_ are touched, so the existing entries stay as they were.
    if (SameKey(item, object)) throw EDataTypeMappingError("List does not allow duplicates");
    // The mask wraps the probe round: in a table of 512 slots, slot 511 is followed by slot 0.
    slot = (slot + 1) & mask;
  }
  items_[static_cast<size_t>(slot)] = object;
  ++count_;
}

void TConverterDictionary::AddOwned(int32_t hash, std::unique_ptr<TObject> object) {
  // Entered in the table first: if a duplicate makes this throw, the object is still held by the
  // parameter and is freed with it, and owned_ is unchanged.
  AddObject(hash, object.get());
  owned_.push_back(std::move(object));
}

// ---------------------------------------------------------------------------
// Fetch and on-demand dictionaries

void TFetchConverterDictionary::Add(std::unique_ptr<TFetchConverter> converter) {
  // Computed in a statement of its own because the key fields must be read before the converter is
  // moved away.
  const int32_t hash = StoredConverterHash(converter->DBType, converter->DestDataType);
  AddOwned(hash, std::move(converter));
}

void TFetchConverterDictionary::Add(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax, int32_t dbScaleMin,
                                    int32_t dbScaleMax, uint16_t destDataType, uint16_t fetchDataType,
                                    TConvertProc method1, TConvertProc method2) {
  made_.emplace_back(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, destDataType, fetchDataType, method1,
                     method2);
  AddMade(StoredConverterHash(dbType, destDataType), made_);
}

namespace {

// The identity of a fetch converter is its type pair plus the literal bounds. Lengths 1 .. 10 and
// 5 .. 20 of one pair can therefore coexist, while a second 1 .. 10 with the same scales is a
// duplicate, even with another fetch type or other methods.
bool HasFetchKey(const TFetchConverter& c, uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                 int32_t dbScaleMin, int32_t dbScaleMax, uint16_t destDataType) {
  return c.DBType == dbType && c.DestDataType == destDataType && c.DBLengthMin == dbLengthMin &&
         c.DBLengthMax == dbLengthMax && c.DBScaleMin == dbScaleMin && c.DBScaleMax == dbScaleMax;
}

}  // namespace

// Leaves the bounds out, so that the converters of one type pair share a hash and Find can reach
// them without knowing their ranges.
int32_t TFetchConverterDictionary::HashOf(const TObject* object) const {
  const auto& c = *static_cast<const TFetchConverter*>(object);
  return StoredConverterHash(c.DBType, c.DestDataType);
}

bool TFetchConverterDictionary::SameKey(const TObject* stored, const TObject* added) const {
  const auto& b = *static_cast<const TFetchConverter*>(added);
  return HasFetchKey(*static_cast<const TFetchConverter*>(stored), b.DBType, b.DBLengthMin, b.DBLengthMax,
                     b.DBScaleMin, b.DBScaleMax, b.DestDataType);
}

// Compares the bounds literally: -1 matches only a stored -1 here, whereas in Find it is a
// wildcard.
const TFetchConverter* TFetchConverterDictionary::FindExact(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                                            int32_t dbScaleMin, int32_t dbScaleMax,
                                                            uint16_t destDataType) const {
  return FindItem<TFetchConverter>(StoredConverterHash(dbType, destDataType), [&](const TFetchConverter& c) {
    return HasFetchKey(c, dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, destDataType);
  });
}

// Looks up by an actual length and scale. With a stored length range of 1 .. 255, a length of 100
// fits, 300 doesn't, and -1 (unknown) fits.
const TFetchConverter* TFetchConverterDictionary::Find(uint16_t dbType, int32_t dbLength, int32_t dbScale,
                                                       uint16_t destDataType) const {
  return FindItem<TFetchConverter>(StoredConverterHash(dbType, destDataType), [&](const TFetchConverter& c) {
    return c.DBType == dbType && c.DestDataType == destDataType && InRange(dbLength, c.DBLengthMin, c.DBLengthMax) &&
           InRange(dbScale, c.DBScaleMin, c.DBScaleMax);
  });
}

void TOnDemandConverterDictionary::Add(std::unique_ptr<TOnDemandConverter> converter) {
  const int32_t hash = StoredConverterHash(converter->SourceType, converter->DestType);
  AddOwned(hash, std::move(converter));
}

void TOnDemandConverterDictionary::Add(uint16_t sourceType, uint16_t destType, TConvertProc converter,
                                       TConvertProc backConverter, TSizeConvertProc sizeConverter,
                                       TSizeConvertProc backSizeConverter) {
  made_.emplace_back(sourceType, destType, converter, backConverter, sizeConverter, backSizeConverter);
  AddMade(StoredConverterHash(sourceType, destType), made_);
}

// Stores only the address and takes no ownership. The converter must outlive its stay in the
// dictionary, since HashOf and SameKey read it again on later additions.
void TOnDemandConverterDictionary::AddShared(const TOnDemandConverter& converter) {
  AddObject(StoredConverterHash(converter.SourceType, converter.DestType), &converter);
}

int32_t TOnDemandConverterDictionary::HashOf(const TObject* object) const {
  const auto& c = *static_cast<const TOnDemandConverter*>(object);
  return StoredConverterHash(c.SourceType, c.DestType);
}

// The pair is directional: source A with destination B is a different key from B with A, and each
// pair can be held once.
bool TOnDemandConverterDictionary::SameKey(const TObject* stored, const TObject* added) const {
  const auto* a = static_cast<const TOnDemandConverter*>(stored);
  const auto* b = static_cast<const TOnDemandConverter*>(added);
  return a->SourceType == b->SourceType && a->DestType == b->DestType;
}

const TOnDemandConverter* TOnDemandConverterDictionary::Find(uint16_t sourceType, uint16_t destType) const {
  return FindItem<TOnDemandConverter>(StoredConverterHash(sourceType, destType), [&](const TOnDemandConverter& c) {
    return c.SourceType == sourceType && c.DestType == destType;
  });
}

// ---------------------------------------------------------------------------
// TConverterManager

TConverterManager::TConverterManager()
    : fetch_(std::make_unique<TFetchConverterDictionary>(256)),
      onDemand_(std::make_unique<TOnDemandConverterDictionary>(1024)) {
  // Runs in the body, when both dictionaries already exist, because registration receives this
  // manager.
  TDataConverters::RegisterBuiltInConverters(*this);
}

TConverterManager::~TConverterManager() {
  fetch_.reset();
  onDemand_.reset();
}

// Shortest form: any length and scale, fetched directly as the destination type with no conversion
// methods. The shorter overloads all end in the nine-argument one.
void TConverterManager::AddFetchConverter(uint16_t dbType, uint16_t dataType) {
  AddFetchConverter(dbType, -1, -1, -1, -1, dataType, dataType, nullptr, nullptr);
}

void TConverterManager::AddFetchConverter(uint16_t dbType, uint16_t destDataType, uint16_t fetchDataType,
                                          TConvertProc method1, TConvertProc method2) {
  AddFetchConverter(dbType, -1, -1, -1, -1, destDataType, fetchDataType, method1, method2);
}

void TConverterManager::AddFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                          int32_t dbScaleMin, int32_t dbScaleMax, uint16_t dataType) {
  AddFetchConverter(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, dataType, dataType, nullptr, nullptr);
}

void TConverterManager::AddFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                          int32_t dbScaleMin, int32_t dbScaleMax, uint16_t destDataType,
                                          uint16_t fetchDataType, TConvertProc method1, TConvertProc method2) {
  fetch_->Add(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, destDataType, fetchDataType, method1,
              method2);
}

void TConverterManager::AddOnDemandConverter(uint16_t sourceType, uint16_t destType, TConvertProc converter,
                                             TConvertProc backConverter, TSizeConvertProc sizeConverter,
                                             TSizeConvertProc backSizeConverter) {
  onDemand_->Add(sourceType, destType, converter, backConverter, sizeConverter, backSizeConverter);
}

void TConverterManager::AddSharedOnDemandConverter(const TOnDemandConverter& converter) {
  onDemand_->AddShared(converter);
}

const TFetchConverter* TConverterManager::GetFetchConverter(uint16_t dbType, int32_t dbLength, int32_t dbScale,
                                                            uint16_t destDataType) const {
  return fetch_->Find(dbType, dbLength, dbScale, destDataType);
}

const TOnDemandConverter* TConverterManager::GetOnDemandConverter(uint16_t sourceType, uint16_t destType) const {
  return onDemand_->Find(sourceType, destType);
}

// ---------------------------------------------------------------------------
// Mapping rules

void TMapRule::AssignTo(TMapRule* dest) const {
  if (!dest) return;
  // collection_ is not copied, so the destination stays in its own collection at its own position.
  dest->FieldName = FieldName;
  dest->DBType = DBType;
  dest->DBLengthMin = DBLengthMin;
  dest->DBLengthMax = DBLengthMax;
  dest->DBScaleMin = DBScaleMin;
  dest->DBScaleMax = DBScaleMax;
  dest->FieldLength = FieldLength;
  dest->FieldScale = FieldScale;
  dest->Format = Format;
  dest->IgnoreErrors = IgnoreErrors;
}

// Searched for on each call rather than stored, so it stays right after Move and Delete; -1 for a
// rule outside a collection.
int TMapRule::Index() const { return collection_ ? collection_->IndexOf(this) : -1; }

// Does nothing for a rule without a collection. Move clamps an index that is out of range.
void TMapRule::SetIndex(int index) {
  if (collection_) collection_->Move(Index(), index);
}

void TCRMapRule::AssignTo(TMapRule* dest) const {
  TMapRule::AssignTo(dest);
  // Also copes with a null dest, for which the cast gives nullptr; a rule of another class
  // receives just the common members.
  if (auto* rule = dynamic_cast<TCRMapRule*>(dest)) rule->DataType = DataType;
}

TMapRules::~TMapRules() { Clear(); }

TMapRule* TMapRules::Items(int index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return items_[static_cast<size_t>(index)].get();
}

TMapRule* TMapRules::Add() {
  // itemClass_ decides the concrete rule class, so it must be set before the first Add;
  // TCRMapRules does this in AfterConstruction.
  TObjectPtr<TMapRule> rule = itemClass_->Create();
  rule->collection_ = this;
  items_.push_back(std::move(rule));
  return items_.back().get();
}

void TMapRules::Delete(int index) {
  // Called only for its range check, as erase has none of its own.
  Items(index);
  items_.erase(items_.begin() + index);
}

void TMapRules::Clear() { items_.clear(); }

// curIndex must be valid, while newIndex is clamped to the list. newIndex is the final position:
// moving 0 to 2 in A B C D first leaves B C D, then gives B C A D.
void TMapRules::Move(int curIndex, int newIndex) {
  Items(curIndex);
  if (newIndex < 0) newIndex = 0;
  if (newIndex >= Count()) newIndex = Count() - 1;
  if (curIndex == newIndex) return;
  // Taken out of the list first, because erasing the element would otherwise destroy the rule.
  TObjectPtr<TMapRule> rule = std::move(items_[static_cast<size_t>(curIndex)]);
  items_.erase(items_.begin() + curIndex);
  items_.insert(items_.begin() + newIndex, std::move(rule));
}

int TMapRules::IndexOf(const TMapRule* rule) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == rule) return static_cast<int>(i);
  return -1;
}

const TMapRuleClass& TCRMapRulesClass::GetMapRuleClass() const { return TCRMapRule::Class; }

// A derived class has to override this, since the base form ends in an assertion failure.
// ResolveFormat gets here when a date or time rule comes without a format.
TConverterManager* TCRMapRulesClass::GetConverterManager() const { AssertionFailed(OSTRIX_UNIT, 1688); }

void TCRMapRules::AfterConstruction() {
  TMapRules::AfterConstruction();
  itemClass_ = &ClassType().GetMapRuleClass();
  Enabled = true;
}

// Checks the type, lengths and scales before adding anything, so a rejected rule leaves the
// collection unchanged. The result is nullptr when DropInvalidRules swallows the error, which
// callers must expect.
TCRMapRule* TCRMapRules::AddRule(std::string_view fieldName, uint16_t dbType, int32_t dbLengthMin,
                                 int32_t dbLengthMax, int32_t dbScaleMin, int32_t dbScaleMax, uint16_t dataType,
                                 int32_t fieldLength, int32_t fieldScale, bool ignoreErrors,
                                 std::string_view format) {
  OSTRIX_ASSERT(DBTypeInfos != nullptr);
  // An undefined type is an error only without a field name: such a rule would have nothing to
  // match a column by.
  if (std::unique_ptr<EInvalidDBTypeMapping> error =
          DBTypeInfos->Check(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, fieldName.empty())) {
    if (DropInvalidRules) return nullptr;
    throw EInvalidDBTypeMapping(*error);
  }
  auto* rule = dynamic_cast<TCRMapRule*>(Add());
  OSTRIX_ASSERT(rule != nullptr);
  rule->FieldName = std::string(fieldName);
  rule->DBType = dbType;
  rule->DBLengthMin = dbLengthMin;
  rule->DBLengthMax = dbLengthMax;
  rule->DBScaleMin = dbScaleMin;
  rule->DBScaleMax = dbScaleMax;
  rule->DataType = dataType;
  rule->FieldLength = fieldLength;
  rule->FieldScale = fieldScale;
  rule->IgnoreErrors = ignoreErrors;
  // Must follow the assignment of DataType, which selects the default format.
  ResolveFormat(rule->Format, rule, format);
  return rule;
}

// A given format wins. Otherwise the converter manager supplies the default for date and time
// types; other types, and a missing rule, end with an empty format.
void TCRMapRules::ResolveFormat(std::string& format, const TCRMapRule* rule, std::string_view givenFormat) const {
  format = std::string(givenFormat);
  if (!format.empty() || !rule) return;
  switch (rule->DataType) {
    case dtDate:
      ClassType().GetConverterManager()->GetDateFormat(format);
      break;
    case dtTime:
      ClassType().GetConverterManager()->GetTimeFormat(format);
      break;
    case dtDateTime:
    case dtTimeStamp:
    case dtTimeStampOffset:
      ClassType().GetConverterManager()->GetDateTimeFormat(format);
      break;
    default:
      break;
  }
}

bool TCRMapRules::RuleMatches(const TMapRule* rule, uint16_t dbType, int32_t dbLength, int32_t dbScale) {
  return rule->DBType == dbType && InRange(dbLength, rule->DBLengthMin, rule->DBLengthMax) &&
         InRange(dbScale, rule->DBScaleMin, rule->DBScaleMax);
}

// The first fitting rule in list order wins, so Move and SetIndex change precedence. Names are
// compared without regard to case.
TCRMapRule* TCRMapRules::FindRuleByFieldName(std::string_view fieldName, uint16_t dbType, int32_t dbLength,
                                             int32_t dbScale) const {
  const std::string wanted = UpperCase(fieldName);
  for (int i = 0; i < Count(); ++i) {
    TCRMapRule* rule = Items(i);
    if (rule->FieldName.empty()) continue;
    if (UpperCase(rule->FieldName) != wanted) continue;
    // A named rule without a type takes the field whatever its type, length and scale.
    if (rule->DBType == 0 || RuleMatches(rule, dbType, dbLength, dbScale)) return rule;
  }
  return nullptr;
}

TCRMapRule* TCRMapRules::FindRuleByDBType(uint16_t dbType, int32_t dbLength, int32_t dbScale) const {
  for (int i = 0; i < Count(); ++i) {
    TCRMapRule* rule = Items(i);
    // Without the test for 0, a column of type 0 would match rules that were defined by field name
    // alone.
    if (rule->DBType != 0 && RuleMatches(rule, dbType, dbLength, dbScale)) return rule;
  }
  return nullptr;
}

}  // namespace ostrix
