// The virtual query engine's command (CRVirtualQueryCommand.cpp).
#pragma once

#include <cstdint>
#include <memory>

#include "sqlengine/SQLiteCommand.h"

namespace ostrix {

class TCRVirtualConnection;
class TCRVirtualCommand;

class TCRVirtualCommandClass : public TClassImpl<TCRVirtualCommand, TSQLiteCommandClass> {
public:
  using TClassImpl::TClassImpl;
  const TSQLInfoClass& GetSQLInfoClass() const override;
  const TCRMapRulesClass& GetMapRulesClass() const override;
};

// Creates the registered tables SQLite does not have yet before each
// statement is prepared; raises a failure of a module callback whose result
// SQLite ignores once the call that ran it has returned.
class TCRVirtualCommand : public TSQLiteCommand {
public:
  OSTRIX_CLASS(TCRVirtualCommand, TSQLiteCommand, TCRVirtualCommandClass)

  TCRVirtualCommand();
  ~TCRVirtualCommand() override;

  void Execute() override;
  void Close() override;
  void Unprepare() override;
  // A BCD number is bound as its decimal text.
  void BindParam(int index, uint16_t dataType, uint16_t subDataType, bool isNull, const Variant* value,
                 const TFormatSettings& formatSettings) override;
  void InternalPrepare() override;

  // --- Introduced
  // Fills TablesInfo with the tables the statement names.
  virtual void GetStatementTables();
  // Mode 0: every registered table not created yet; mode 1: the tables the
  // statement names.
  virtual void CreateVirtualTables();
  // Mode 1 only: drops the tables the statement named.
  virtual void DropVirtualTables();

  TCRVirtualConnection* VirtualConnection() const;
  // Raises the module's pending callback failure.
  void RaisePendingModuleError();

  std::unique_ptr<TCRTablesInfo> TablesInfo;

private:
  bool unpreparing_ = false;
};

}  // namespace ostrix
