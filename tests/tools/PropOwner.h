// The owner of the properties a connection-string builder reads and writes,
// for tests: a map by property id, and the order in which they were set.
#pragma once

#include <map>
#include <vector>

#include "framework/CRConnectionString.h"

namespace ostrix::testing {

struct PropOwner {
  std::map<TPropId, Variant> props;
  std::vector<TPropId> order;
  TGetPropFunc Get() {
    return [this](TPropId id) {
      auto it = props.find(id);
      return it == props.end() ? Variant::Null() : it->second;
    };
  }
  TSetPropProc Set() {
    return [this](TPropId id, const Variant& v) {
      props[id] = v;
      order.push_back(id);
    };
  }
};

}  // namespace ostrix::testing
