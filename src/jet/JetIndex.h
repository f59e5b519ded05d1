// Physical and logical indexes of a table, as its definition describes them:
// a physical index (TJetIndexData) owns a B-tree over up to ten columns; a
// logical index (TJetIndex) is a named index, primary key or relationship
// end resting on one physical index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jet/JetByteBuffer.h"

namespace ostrix {

class TJetColumn;
class TJetColumns;
class TJetFormat;
class TJetIndex;
class TJetPageChannel;
class TJetTable;
class TJetUsageMap;

// Flags of a physical index.
constexpr uint8_t JetIndexUniqueFlag = 0x01;
constexpr uint8_t JetIndexIgnoreNullsFlag = 0x02;
constexpr uint8_t JetIndexRequiredFlag = 0x08;

// Logical index types.
constexpr uint8_t JetPrimaryKeyIndexType = 1;
constexpr uint8_t JetForeignKeyIndexType = 2;

// One column of a physical index and its flag byte (bit 0: ascending).
struct TJetColumnDescriptor {
  TJetColumn* Column = nullptr;
  uint8_t Flags = 0;
  bool IsAscending() const { return (Flags & 1) != 0; }
};

class TJetIndexData {
public:
  // Number: the physical index's place in the definition; its distinct-key
  // count is read from the counts block of Definition.
  TJetIndexData(TJetTable* table, TJetByteBuffer& definition, int32_t number, const TJetFormat& format);
  ~TJetIndexData();
  TJetIndexData(const TJetIndexData&) = delete;
  TJetIndexData& operator=(const TJetIndexData&) = delete;

  // Reads the physical-index block at the buffer's position (the position
  // advances past it).
  void ReadDefinition(TJetByteBuffer& buffer, const TJetColumns& columns, TJetPageChannel& channel);
  void AddLogicalIndex(TJetIndex* index);

  bool IsUnique() const { return IsPrimaryKey || (Flags & JetIndexUniqueFlag) != 0; }
  bool IgnoresNulls() const { return (Flags & JetIndexIgnoreNullsFlag) != 0; }
  bool IsRequired() const { return (Flags & JetIndexRequiredFlag) != 0; }

  TJetTable* Table;
  const TJetFormat& Format;
  bool RootLoaded = false;
  int32_t Number;
  int32_t CountOffset;
  int32_t DistinctKeyCount = 0;
  int32_t MaxEntryData;
  int32_t RootPage = 0;
  uint8_t Flags = 0;
  std::vector<TJetColumnDescriptor> Columns;
  std::unique_ptr<TJetUsageMap> OwnedPages;
  std::vector<TJetIndex*> Indexes;
  bool IsPrimaryKey = false;
};

class TJetIndex {
public:
  // Reads one logical-index block at the buffer's position and attaches the
  // index to the physical index it names.
  TJetIndex(TJetByteBuffer& buffer, const std::vector<std::unique_ptr<TJetIndexData>>& indexDatas,
            const TJetFormat& format);

  int32_t GetColumnCount() const { return static_cast<int32_t>(IndexData->Columns.size()); }
  TJetColumn* GetColumn(int32_t index) const;
  // Position of the column of that name (ASCII case ignored), or -1.
  int32_t IndexOfColumn(std::string_view name) const;
  TJetColumn* FindColumn(std::string_view name) const;
  bool IsColumnAscending(int32_t index) const;
  bool IsPrimaryKey() const { return IndexType == JetPrimaryKeyIndexType; }

  TJetIndexData* IndexData = nullptr;
  std::string Name;
  int32_t IndexNumber = 0;
  uint8_t IndexType = 0;
  bool IsForeignKey = false;
  uint8_t RelatedTableType = 0;
  int32_t RelatedIndexNumber = -1;
  int32_t RelatedTablePage = 0;
  bool CascadeUpdates = false;
  bool CascadeDeletes = false;
  bool CascadeNull = false;
};

}  // namespace ostrix
