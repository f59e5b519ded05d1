// Property blocks: the named, typed properties of a table and of each of its
// columns, stored in the LvProp column of the table's catalog row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jet/JetTable.h"

namespace ostrix {

class TJetProperty {
public:
  std::string Name;
  uint8_t DataType = 0;
  std::unique_ptr<TJetValue> Value;
  bool Flag = false;
};

// The properties of one owner (the table itself, or one column).
class TJetPropertyMap {
public:
  TJetPropertyMap(std::string name, int32_t mapType);

  std::string Name;
  int32_t MapType;
  // Upper-cased property name -> property, in the order added; a name may
  // appear twice, and lookups find the first.
  std::vector<std::pair<std::string, std::unique_ptr<TJetProperty>>> Items;

  // The named property's value, or Default when the map has none.
  Variant GetValue(std::string_view name, const Variant& defaultValue) const;
  const TJetProperty* Find(std::string_view name) const;
  void AddProperty(std::string name, uint8_t dataType, std::unique_ptr<TJetValue> value, bool flag);
  // Name upper-cased, as maps are found (made again should Name change).
  const std::string& Key() const;

private:
  mutable std::string keyName_;
  mutable std::string key_;
};

// The parsed property block of one table.
class TJetPropertyMaps {
public:
  // Owner: the table; Format: its database's format (null when the owner has
  // no database: parsing then fails with "Unknown owner").
  TJetPropertyMaps(TJetTable* owner, const TJetFormat* format) : Owner(owner), Format(format) {}

  TJetTable* Owner;
  const TJetFormat* Format;
  int32_t ObjectId = 0;
  TJetRowId ObjectRowId;
  std::vector<std::unique_ptr<TJetPropertyMap>> Maps;
  // One decoding column per type code, made on first use.
  std::vector<std::unique_ptr<TJetColumn>> ValueColumns;

  // Parses a block; an empty block leaves the maps empty. A damaged block
  // raises EJetError.
  void Parse(const TBytes& block, int32_t objectId, TJetRowId objectRowId);
  // The owner's map (found without regard to case); created empty when missing.
  TJetPropertyMap& GetMap(std::string_view name, int32_t mapType);
  const TJetPropertyMap* FindMap(std::string_view name) const;
  TJetColumn& GetValueColumn(uint8_t typeCode);

private:
  std::string DecodeName(const uint8_t* bytes, int32_t count);
};

}  // namespace ostrix
