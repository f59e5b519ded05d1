// The SQLite connection's function and collation managers: the managers of
// LiteFunctionVirtual and LiteCollationVirtual work through a SQLiteHost, so
// a connection hands them TSQLiteConnectionHost, which answers with the
// connection's own settings. TSQLiteFunctionManagerAdapter and
// TSQLiteCollationManagerAdapter are what the connection owns; the start-up
// of this unit installs the factories that make them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sqlengine/SQLiteCollation.h"
#include "sqlengine/SQLiteConnection.h"
#include "sqlengine/SQLiteFunction.h"
#include "sqlengine/SQLiteHost.h"
#include "sqlengine/SQLiteManagerBase.h"
#include "sqlengine/SQLiteTypes.h"

namespace ostrix {

// A connection as the host of its functions and collations.
class TSQLiteConnectionHost : public SQLiteHost {
public:
  explicit TSQLiteConnectionHost(TSQLiteConnection& connection) : connection_(connection) {}

  TSQLite3API& SQLiteAPI() override { return *connection_.API; }
  bool Connected() override { return connection_.Connected; }
  bool UseUnicode() const override { return connection_.UseUnicode; }
  bool AnsiText() const override { return connection_.AnsiText; }
  std::string EncodeText(std::string_view text) const override { return connection_.EncodeText(text); }
  void Check(int32_t resultCode) override { connection_.Check(resultCode); }
  std::string DateTimeToText(uint16_t dataType, int16_t fractionDigits, const Variant& value) override {
    return TSQLiteTypes::DateTimeToText(dataType, fractionDigits, value);
  }
  std::string VariantToText(const Variant& value) override { return connection_.GetTypes()->VariantToText(value); }
  bool PassesTextUnchanged(const Variant& value) override {
    return connection_.GetTypes()->PassesTextUnchanged(value);
  }
  std::vector<uint8_t> VariantToBytes(const Variant& value) override { return TSQLiteTypes::VariantToBytes(value); }

private:
  TSQLiteConnection& connection_;
};

// A connection's function manager: a manager of the given class over the
// connection's host. The built-in functions are the mathematical ones.
class TSQLiteFunctionManagerAdapter : public TSQLiteFunctionManagerBase {
public:
  OSTRIX_CLASS(TSQLiteFunctionManagerAdapter, TSQLiteFunctionManagerBase, TClassDesc)
  TSQLiteFunctionManagerAdapter(TSQLiteConnection* connection, const TSQLiteFunctionManagerClass& managerClass);

  void RegisterSQLFunctions() override { RegisterMathFunctions(*manager_); }
  void RegisterAll() override { manager_->RegisterAll(); }
  TSQLiteFunctionManager& Manager() const { return *manager_; }

private:
  TSQLiteConnectionHost host_;  // declared first: the manager goes before it
  TObjectPtr<TSQLiteFunctionManager> manager_;
};

// A connection's collation manager over the connection's host.
class TSQLiteCollationManagerAdapter : public TSQLiteCollationManagerBase {
public:
  OSTRIX_CLASS(TSQLiteCollationManagerAdapter, TSQLiteCollationManagerBase, TClassDesc)
  explicit TSQLiteCollationManagerAdapter(TSQLiteConnection* connection);

  void RegisterDefaultCollations() override { manager_->RegisterDefaultCollations(); }
  void UnregisterDefaultCollations() override { manager_->UnregisterDefaultCollations(); }
  void RegisterCollation(std::string_view name, TSQLiteCollationCompare compare) override {
    manager_->RegisterCollation(name, std::move(compare));
  }
  TSQLiteCollationManager& Manager() const { return *manager_; }

private:
  TSQLiteConnectionHost host_;  // declared first: the manager goes before it
  TObjectPtr<TSQLiteCollationManager> manager_;
};

// Installs the two factories (TSQLiteFunctionManager for functions);
// Finalize clears them.
void LiteManagersVirtualInitialize();
void LiteManagersVirtualFinalize();

}  // namespace ostrix
