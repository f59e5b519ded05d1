// Property maps of a table: the named, typed properties of the table and of
// each of its columns, parsed from the catalog's property block.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "jet/JetByteBuffer.h"
#include "jet/JetDatabase.h"
#include "platform/Variant.h"

namespace ostrix {

class TJetTable;

class TJetPropertyMap {
public:
  std::string Name;
  int32_t MapType = 0;
  std::map<std::string, Variant> Items;
  Variant GetValue(const std::string& name, const Variant& defaultValue) const {
    auto it = Items.find(name);
    return it == Items.end() ? defaultValue : it->second;
  }
};

class TJetPropertyMaps {
public:
  explicit TJetPropertyMaps(TJetTable* owner) : Owner(owner) {}
  void Parse(const TBytes& /*block*/, int32_t objectId, TJetRowId objectRowId) {
    ObjectId = objectId;
    ObjectRowId = objectRowId;
  }
  TJetPropertyMap& GetMap(const std::string& name, int32_t mapType) {
    TJetPropertyMap& map = maps_[name];
    if (map.Name.empty()) {
      map.Name = name;
      map.MapType = mapType;
    }
    return map;
  }
  TJetTable* Owner;
  int32_t ObjectId = 0;
  TJetRowId ObjectRowId;

private:
  std::map<std::string, TJetPropertyMap> maps_;
};

}  // namespace ostrix
