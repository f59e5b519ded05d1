// The virtual query engine's record set (CRVirtualQueryRecordSet.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "sqlengine/CRVirtualQueryCommand.h"
#include "sqlengine/DescriptorOf.h"
#include "sqlengine/SQLiteRecordSet.h"
#include "sqlengine/VirtualDataTypeMap.h"

namespace ostrix {

class TCRVirtualConnection;

class TCRVirtualRecordSet : public TSQLiteRecordSet {
public:
  OSTRIX_CLASS(TCRVirtualRecordSet, TSQLiteRecordSet, TClassImpl<TCRVirtualRecordSet, DescriptorOf<TSQLiteRecordSet>>)

  void InternalPrepare() override;
  void InternalOpen(bool reopening) override;
  void InternalClose() override;
  void Reopen() override;
  void CreateCommand() override;
  void DoBeforeFetch(bool& cancel) override;
  void DoAfterFetch() override;
  void SetSQL(const std::string& value) override;
  // The virtual code of a declared type; TIME, DATETIME and TIMESTAMP take
  // their one number as the scale; an unknown name may come from the
  // connection's type infos.
  uint16_t GetDBTypeByName(const std::string& typeName, int32_t& size, int32_t& scale) override;
  uint16_t GetDBTypeBySQLiteType(int storageClass) override;
  uint16_t GetUnknownDBType() override { return vdtNull; }
  bool IsFixedCharDBType(uint16_t dbType) override { return dbType == vdtChar || dbType == vdtWideChar; }
  // NUMERIC: FmtBCD or BCD when the command or the connection enables it,
  // else Float; every other code by the virtual type map.
  void GetDataTypeByDBType(uint16_t dbType, uint16_t& dataType, uint16_t& subDataType) override;
  // A virtual table declares no NOT NULL: its source tells which columns
  // refuse NULL.
  bool IsColumnRequired(const std::string& database, const std::string& table, const std::string& column,
                        bool declaredNotNull) override;

  TCRVirtualCommand* VirtualCommand() const { return static_cast<TCRVirtualCommand*>(Command.get()); }
  TCRVirtualConnection* VirtualConnection() const;

  bool Reopening = false;

private:
  // The command's drop step after a failed prepare or open.
  void CleanUpAfterFailure();
  template <class Body>
  void ForEachSource(Body body);
};

}  // namespace ostrix
