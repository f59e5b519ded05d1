/*
 * Decodes a stored property block into one map of named, typed values per owner, and looks maps
 * and properties up by upper-cased name. Parse walks the block chunk by chunk: a name chunk
 * replaces the current name list, and the records of later owner chunks refer to that list by
 * index, so names must come before the records that use them. Values and names are decoded through
 * columns that are created once per type and reused, which requires Format to be set before a
 * block with content is parsed. Damage raises an exception, and what was decoded up to that point
 * stays in the maps.
 */
#include "jet/JetProperties.h"

#include <cstring>
#include <memory>
#include <span>

#include "platform/Unicode.h"

namespace ostrix {

namespace {

constexpr const char* JetPropertyBlockSignatures[2] = {"MR2", "KKD"};
// Chunk type of a name list. Parse takes any other type as an owner chunk and hands the number on
// as the map type.
constexpr int16_t JetPropertyNameChunk = 0x80;

// Whether a value of the type (as a property value is decoded) has bytes the
// value codec reads; any other type in a property record is damage.
bool IsStoredValueType(uint8_t type) {
  // Long text, OLE and yes/no types are absent because Parse replaces them with a stored type
  // before it asks.
  switch (type) {
    case jdtByte: case jdtInteger: case jdtLongInteger: case jdtCurrency: case jdtSingle: case jdtDouble:
    case jdtDateTime: case jdtBinary: case jdtShortText: case jdtReplicationID: case jdtDecimal: case jdtComplex:
    case jdtLargeNumber: case jdtDateTimeExtended:
      return true;
    default: return false;
  }
}

// Stored keys and searched names must both pass through this function, or lookups miss.
std::string Upper(std::string_view name) { return UpperCase(name); }

}  // namespace

// ---- one owner ----

TJetPropertyMap::TJetPropertyMap(std::string name, int32_t mapType)
    : Name(std::move(name)), MapType(mapType), keyName_(Name), key_(Upper(Name)) {}

// Recomputes the key only after Name has changed, so renaming a map needs no extra call.
const std::string& TJetPropertyMap::Key() const {
  if (keyName_ != Name) {
    key_ = Upper(Name);
    keyName_ = Name;
  }
  return key_;
}

// Returns the first match in the order of adding. The map keeps ownership of the property.
const TJetProperty* TJetPropertyMap::Find(std::string_view name) const {
  std::string key = Upper(name);
  for (const auto& [k, p] : Items)
    if (k == key) return p.get();
  return nullptr;
}

Variant TJetPropertyMap::GetValue(std::string_view name, const Variant& defaultValue) const {
  const TJetProperty* p = Find(name);
  if (p == nullptr) return defaultValue;
  // A property that exists without a value gives Null, not the default.
  return p->Value ? p->Value->Value : Variant::Null();
}

// Does not look for an existing property: a second one of the same name is kept, but Find returns
// the first. The key is made before p is moved away.
void TJetPropertyMap::AddProperty(std::string name, uint8_t dataType, std::unique_ptr<TJetValue> value, bool flag) {
  auto p = std::make_unique<TJetProperty>();
  p->Name = std::move(name);
  p->DataType = dataType;
  p->Value = std::move(value);
  p->Flag = flag;
  std::string key = Upper(p->Name);
  Items.emplace_back(std::move(key), std::move(p));
}

// ---- the block ----

const TJetPropertyMap* TJetPropertyMaps::FindMap(std::string_view name) const {
  std::string key = Upper(name);
  for (const auto& m : Maps)
    if (m->Key() == key) return m.get();
  return nullptr;
}

// mapType counts only when the map is created. A later chunk for the same owner name adds to the
// existing map, which keeps its first type. The reference survives growth of Maps, since the
// vector holds pointers.
TJetPropertyMap& TJetPropertyMaps::GetMap(std::string_view name, int32_t mapType) {
  if (const TJetPropertyMap* m = FindMap(name)) return *const_cast<TJetPropertyMap*>(m);
  Maps.push_back(std::make_unique<TJetPropertyMap>(std::string(name), mapType));
  return *Maps.back();
}

TJetColumn& TJetPropertyMaps::GetValueColumn(uint8_t typeCode) {
  if (Format == nullptr) throw EJetError("Unknown owner");
  for (auto& c : ValueColumns)
    if (c->TypeCode == typeCode) return *c;
  ValueColumns.push_back(std::make_unique<TJetColumn>(Owner, *Format, typeCode));
  return *ValueColumns.back();
}

std::string TJetPropertyMaps::DecodeName(const uint8_t* bytes, int32_t count) {
  // Names are text in the database's encoding.
  TJetColumn& text = GetValueColumn(jdtShortText);
  // count is in bytes, not characters.
  return text.ReadText(bytes, static_cast<size_t>(count));
}

// The object's ids are stored even for an empty block. Maps is not cleared, so parsing again adds
// to what is there.
void TJetPropertyMaps::Parse(const TBytes& block, int32_t objectId, TJetRowId objectRowId) {
  ObjectId = objectId;
  ObjectRowId = objectRowId;
  if (block.empty()) return;
  if (Format == nullptr) throw EJetError("Unknown owner");
  const int32_t size = static_cast<int32_t>(block.size());
  if (size > 0x3FFFFFFF) throw EJetDamage("Property block of %d bytes is too large", {size});
  bool known = false;
  for (const char* signature : JetPropertyBlockSignatures)
    if (size >= 4 && std::memcmp(block.data(), signature, 3) == 0 && block[3] == 0) known = true;
  if (!known) throw EJetDamage("Unknown property map type");

  // The block is read where it lies: it outlives the parse (no owner is
  // shared for it).
  TJetByteBuffer buffer(0, true);
  buffer.View(std::shared_ptr<const uint8_t>(std::shared_ptr<const uint8_t>(), block.data()), block.data(), size);
  // Callers pass the end of the innermost enclosing part, so a field that runs over its chunk is
  // caught even when the block goes on.
  auto readWord = [&](int32_t at, int32_t end) -> int32_t {
    if (at + 2 > end) throw EJetDamage("Property block ends inside a field at %d", {at});
    return buffer.GetWordAt(at, true);
  };
  auto readInt = [&](int32_t at, int32_t end) -> int32_t {
    if (at + 4 > end) throw EJetDamage("Property block ends inside a field at %d", {at});
    return buffer.GetIntAt(at, true);
  };
  std::vector<std::string> names;
  int32_t pos = 4;
  while (pos < size) {
    int32_t chunkLength = readInt(pos, size);
    int32_t chunkType = readWord(pos + 4, size);
    // The length counts its own 4 bytes and the 2 of the type, so 6 is an empty chunk and the loop
    // always advances. Comparing with size - pos avoids adding an unchecked length.
    if (chunkLength < 6 || chunkLength > size - pos)
      throw EJetDamage("Invalid property chunk length %d at %d", {chunkLength, pos});
    const int32_t end = pos + chunkLength;
    int32_t at = pos + 6;
    if (chunkType == JetPropertyNameChunk) {
      names.clear();
      while (at < end) {
        int32_t n = readWord(at, end);
        at += 2;
        if (n > end - at) throw EJetDamage("Invalid property name length %d", {n});
        names.push_back(DecodeName(buffer.ReadData() + at, n));
        at += n;
      }
    } else {
      int32_t headLength = readInt(at, end);
      if (headLength < 4 || headLength > end - at) throw EJetDamage("Invalid property owner length %d", {headLength});
      std::string owner;
      // The head length includes its own 4 bytes and the 2 of the name length: a 10-byte name
      // needs 16. A head of 4 to 6 bytes has no name and leaves owner empty.
      if (headLength > 6) {
        int32_t n = readWord(at + 4, end);
        if (n > headLength - 6) throw EJetDamage("Invalid property owner name length %d", {n});
        owner = DecodeName(buffer.ReadData() + at + 6, n);
      }
      TJetPropertyMap& map = GetMap(owner, chunkType);
      at += headLength;
      while (at < end) {
        int32_t recordLength = readWord(at, end);
        // The fixed part takes 8 bytes: length 2, flag 1, type 1, name index 2, value length 2. A
        // 4-byte value thus needs a record of at least 12. This test also covers the two unchecked
        // byte reads below.
        if (recordLength < 8 || recordLength > end - at)
          throw EJetDamage("Invalid property record length %d", {recordLength});
        bool flag = buffer.GetByteAt(at + 2) != 0;
        uint8_t type = buffer.GetByteAt(at + 3);
        int32_t nameIndex = readWord(at + 4, end);
        int32_t valueLength = readWord(at + 6, end);
        if (nameIndex >= static_cast<int32_t>(names.size()))
          throw EJetDamage("Invalid property name index %d", {nameIndex});
        if (valueLength > recordLength - 8)
          throw EJetDamage("Invalid property value length %d", {valueLength});
        // Only the decoding uses the replaced type; the property keeps the type from the record,
        // so a yes/no property reports yes/no although its value was read as a byte.
        uint8_t decodeType = type;
        if (type == jdtLongText) decodeType = jdtShortText;
        if (type == jdtOLEObject) decodeType = jdtBinary;
        if (type == jdtYesNo) decodeType = jdtByte;
        if (!IsStoredValueType(decodeType)) throw EJetDamage("Invalid property value type %d", {type});
        auto decoded = std::make_unique<TJetValue>();
        GetValueColumn(decodeType).ReadValue(std::span<const uint8_t>(buffer.ReadData() + at + 8, valueLength),
                                             *decoded, true);
        map.AddProperty(names[static_cast<size_t>(nameIndex)], type, std::move(decoded), flag);
        // Advances by the record's own length, so bytes after the value are skipped.
        at += recordLength;
      }
    }
    pos = end;
  }
}

}  // namespace ostrix
