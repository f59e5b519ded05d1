// Expected fetch rules of a converter registry, written out per database code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include "base/MemData.h"
#include "convert/CRDataTypeMap.h"

namespace ostrix::typemaptest {

using Pairs = std::vector<std::pair<uint16_t, uint16_t>>;

struct Rule {
  uint16_t DBType;
  int32_t LengthMin, LengthMax, ScaleMin, ScaleMax;
  uint16_t Dest, Fetch;
};

class ExpectedRules {
public:
  // (destination, fetch type) pairs with open ranges.
  void Add(uint16_t dbType, const Pairs& pairs) {
    for (const auto& [dest, fetch] : pairs) rules_.push_back({dbType, -1, -1, -1, -1, dest, fetch});
  }
  // The same with ranges of length (precision) and scale.
  void Add(uint16_t dbType, int32_t lengthMin, int32_t lengthMax, int32_t scaleMin, int32_t scaleMax,
           const Pairs& pairs) {
    for (const auto& [dest, fetch] : pairs)
      rules_.push_back({dbType, lengthMin, lengthMax, scaleMin, scaleMax, dest, fetch});
  }
  std::map<uint16_t, int> CountsByCode() const {
    std::map<uint16_t, int> counts;
    for (const Rule& r : rules_) ++counts[r.DBType];
    return counts;
  }
  int Count() const { return static_cast<int>(rules_.size()); }

  // Every rule is registered with its fetch type and no converters.
  void ExpectIn(const TConverterManager& manager) const {
    for (const Rule& r : rules_) {
      const TFetchConverter* c =
          manager.FetchConverters().FindExact(r.DBType, r.LengthMin, r.LengthMax, r.ScaleMin, r.ScaleMax, r.Dest);
      if (!c) {
        ADD_FAILURE() << "no rule " << r.DBType << " -> " << r.Dest << " (" << r.LengthMin << ".." << r.LengthMax
                      << ", " << r.ScaleMin << ".." << r.ScaleMax << ")";
        continue;
      }
      EXPECT_EQ(c->FetchDataType, r.Fetch) << r.DBType << " -> " << r.Dest;
      EXPECT_EQ(c->Method1, nullptr);
      EXPECT_EQ(c->Method2, nullptr);
    }
  }

private:
  std::vector<Rule> rules_;
};

// Integer codes by the type their values fit: the eight integer
// destinations, Currency as Float, text, memos and blobs as themselves.
inline Pairs IntegerPairs(uint16_t natural) {
  Pairs tail = {{dtCurrency, dtFloat}, {dtString, dtString}, {dtWideString, dtWideString},
                {dtMemo, dtMemo},     {dtWideMemo, dtWideMemo}, {dtBlob, dtBlob}};
  Pairs ints;
  switch (natural) {
    case dtTinyInt:
      ints = {{7, 7}, {11, 7}, {8, 8}, {12, 8}, {9, 9}, {13, 9}, {10, 10}, {14, 10}};
      break;
    case dtSmallInt:
      ints = {{7, 8}, {11, 8}, {8, 8}, {12, 8}, {9, 9}, {13, 9}, {10, 10}, {14, 10}};
      break;
    case dtInteger:
      ints = {{7, 9}, {11, 9}, {8, 9}, {12, 9}, {9, 9}, {13, 9}, {10, 10}, {14, 10}};
      break;
    default:
      ints = {{7, 10}, {11, 10}, {8, 10}, {12, 10}, {9, 10}, {13, 10}, {10, 10}, {14, 10}};
      break;
  }
  ints.insert(ints.end(), tail.begin(), tail.end());
  return ints;
}

// Decimal codes by precision and scale; text destinations only when asked.
inline void AddNumericRules(ExpectedRules& rules, uint16_t code, bool withText) {
  rules.Add(code, 1, 4, 0, 0, {{7, 8}, {8, 8}, {12, 8}, {9, 9}, {13, 9}, {10, 10}, {14, 10}});
  rules.Add(code, 5, 9, 0, 0, {{7, 9}, {8, 9}, {12, 9}, {9, 9}, {13, 9}, {10, 10}, {14, 10}});
  rules.Add(code, 10, -1, 0, 0, {{7, 10}, {8, 10}, {12, 10}, {9, 10}, {13, 10}, {10, 10}, {14, 10}});
  rules.Add(code, -1, -1, 1, -1, {{16, 16}, {18, 18}, {19, 19}, {20, 20}});
  rules.Add(code, {{32, 32}, {33, 33}, {31, 31}});
  if (withText) rules.Add(code, {{1, 1}, {3, 3}});
}

// A column of NULL values.
inline const Pairs kNullPairs = {{0, 0},   {26, 12}, {32, 32}, {33, 33}, {31, 31}, {1, 32},  {3, 33},  {7, 9},
                                 {8, 9},   {12, 9},  {9, 9},   {13, 9},  {10, 10}, {14, 10}, {19, 19}, {20, 20},
                                 {16, 16}, {18, 18}, {21, 21}, {22, 22}, {23, 23}, {27, 27}, {28, 28}, {17, 17}};

// Text of up to 65535 characters as String or WideString, longer as memos.
inline void AddTextRules(ExpectedRules& rules, uint16_t code, bool withChar) {
  rules.Add(code, 0, 65535, -1, -1, {{1, 1}, {3, 3}});
  rules.Add(code, 65536, -1, -1, -1, {{1, 32}, {3, 33}});
  if (withChar) {
    rules.Add(code, 0, 65535, -1, -1, {{5, 1}, {6, 3}});
    rules.Add(code, 65536, -1, -1, -1, {{5, 32}, {6, 33}});
  }
}

}  // namespace ostrix::typemaptest
