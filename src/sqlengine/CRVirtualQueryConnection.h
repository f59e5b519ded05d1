// The virtual query engine: the SQLite provider over an in-memory database
// whose tables are virtual tables of registered data sources, served by the
// module "LiteModule". TCRVirtualConnection registers the sources and creates
// their tables in SQLite before statements are prepared; its command
// (CRVirtualQueryCommand.h), record set (CRVirtualQueryRecordSet.h),
// transaction, metadata (CRVirtualQueryMetaData.h) and SQL info
// (CRVirtualQuerySQLInfo.h) report result columns with the virtual type
// codes. This header holds the connection, its transaction and the module's
// host (CRVirtualQueryConnection.cpp).
//
// Names reach SQL text only as well-formed quoted identifiers (inner double
// quotes doubled), one statement each. A table object with its cursors and
// data source is freed only once SQLite has let go of it: a DROP that SQLite
// refuses (a statement still reads the table) passes its error on and keeps
// the table registered.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sqlengine/CRVirtualData.h"
#include "sqlengine/DescriptorOf.h"
#include "sqlengine/SQLiteConnection.h"
#include "sqlengine/SQLiteModule.h"
#include "sqlengine/SQLiteTypes.h"

namespace ostrix {

// Sets a flag for a scope and restores it.
class FlagScope {
public:
  explicit FlagScope(bool& flag) : flag_(flag), saved_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = saved_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

private:
  bool& flag_;
  bool saved_;
};

constexpr TPropId prVirtualTableMode = 1021;

// When the connection creates SQLite's virtual tables (prVirtualTableMode):
// every registered table once, after the last created one, kept until the
// disconnect; or, per statement, the registered tables the statement names,
// dropped again after it. Any other value creates none.
enum TVirtualTableMode : uint8_t { vtmAllTables = 0, vtmStatementTables = 1 };

// Case-insensitive (ASCII) order of schema names.
struct SchemaNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

class TCRVirtualConnection : public TSQLiteConnection {
public:
  OSTRIX_CLASS(TCRVirtualConnection, TSQLiteConnection, TClassImpl<TCRVirtualConnection, DescriptorOf<TSQLiteConnection>>)

  // In-memory database through the linked SQLite, private cache, bare
  // numbers in date texts read as day counts, mode 0.
  TCRVirtualConnection();
  ~TCRVirtualConnection() override;
  // Disconnects; a module whose database could not be closed is kept alive
  // (SQLite still refers to it).
  void BeforeDestruction() override;

  const TCRCommandClass& GetCommandClass() const override;
  const TCRRecordSetClass& GetRecordSetClass() const override;
  const TCRTransactionClass& GetTransactionClass() const override;
  const TCRMetaDataClass& GetMetaDataClass() const override;
  const TCRMapRulesClass& GetMapRulesClass() const override;
  // Opens the database, then registers the collation "BCD" and the module.
  void Connect(const std::string& connectString) override;
  // Drops the tables (mode 0, the last registered first), forgets the
  // registrations and the attached schemas and closes the database.
  void Disconnect() override;
  void Assign(TCRConnection* source) override;
  // Shares source's database and module.
  void AssignConnect(TCRConnection* source) override;
  bool SetProp(TPropId id, const Variant& value) override;
  bool GetProp(TPropId id, Variant& value) override;

  // A connection of cls made for (and owned by) a provider's connector.
  static TObjectPtr<TCRVirtualConnection> CreateForConnector(const TCRConnectionClass& cls, TObject* connector);

  // --- Introduced
  // Class of the registered table objects.
  virtual const TSQLiteVirtualTableClass& GetVirtualTableClass() const;

  // Registers data under [schema.]tableName; the table owns it from then on
  // (also when the registration fails). "Table name cannot be empty",
  // "Table %s already registered".
  TSQLiteVirtualTable* RegisterVirtualTable(const std::string& schema, const std::string& tableName,
                                            TObjectPtr<TVirtualData> data);
  // Attaches an in-memory database under schema once per connection
  // (rawSchema: the name as given, for the statement text).
  void AttachSchema(const std::string& schema, const std::string& rawSchema);
  // Creates a registered table in SQLite ("Table %s is not found"); counts
  // it as created before the statement runs.
  void CreateVirtualTable(const std::string& schema, const std::string& tableName);
  // The registered table SQLite refused to create that an SQLite message
  // "no such table: ..." names; nullptr when the message names none.
  TSQLiteVirtualTable* RefusedTable(const std::string& message) const;
  // Raises "Table "name" cannot be read: " and why SQLite refused the table.
  void RaiseRefusedTable(const TSQLiteVirtualTable& table);
  // [schema.]name of a registered table as the file names it (unquoted).
  std::string TableDisplayName(const TSQLiteVirtualTable& table) const;
  // Drops a registered table from SQLite and frees it (an unregistered name
  // does nothing). A refused DROP passes its error on; the table stays.
  void DropVirtualTable(const std::string& schema, const std::string& tableName);
  // The registered table of [schema.]tableName (names as given); nullptr
  // when none.
  TSQLiteVirtualTable* FindRegisteredTable(const std::string& schema, const std::string& tableName);
  // The declared-type fallback of typeName (looked up in lower case).
  bool GetTypeInfo(const std::string& typeName, uint16_t& dataType, int32_t& length, int32_t& scale) const;

  // A table or schema name as registrations keep it and the module finds
  // it: NormalizeObjectName, a quoted result in double quotes.
  std::string NormalizeTableName(const std::string& rawName);
  // A schema as registrations keep it: empty for "main".
  std::string NormalizeSchemaName(const std::string& rawSchema);
  // A normalised name as SQL text: always a double-quoted identifier.
  std::string QuotedTableName(const std::string& normalizedName);
  // [schema.]name of normalised parts, as messages show it.
  static std::string FullTableName(const std::string& schema, const std::string& name);

  // The module's host (settings and formatters of this connection).
  VirtualModuleHost& ModuleHost() { return host_; }
  TSQLiteModule* GetModule() const { return Module; }
  // The registered tables (none without a module).
  int RegisteredCount() const { return Module ? Module->Tables.Count() : 0; }
  TSQLiteVirtualTable* RegisteredTable(int index) const { return Module->Tables.Items(index); }

  TObject* Connector = nullptr;
  TSQLiteModule* Module = nullptr;
  std::set<std::string, SchemaNameLess> AttachedSchemas;
  TVirtualTypeInfos TypeInfos;
  TVirtualTableMode VirtualTableMode = vtmAllTables;
  int32_t CreatedCount = 0;
  bool Creating = false;
  bool Dropping = false;
  // A view of the connection's may compare a row value with IN
  // (ComparesRowValueIn of its text): every statement may reach it.
  bool ViewsCompareRowValueIn = false;

protected:
  // The module of this connection, made when missing.
  TSQLiteModule* EnsureModule();
  // Mode, created count, type infos and attached schemas of source.
  void AssignVirtualSettings(TCRConnection* source);
  // Frees a table SQLite let go of (or never held) and keeps the created
  // count at the registered tables that were created.
  void ForgetTable(TSQLiteVirtualTable* table);

private:
  class Host : public VirtualModuleHost {
  public:
    explicit Host(TCRVirtualConnection& connection) : connection_(connection) {}
    TSQLite3API& SQLiteAPI() override { return *connection_.API; }
    bool UseUnicode() const override { return connection_.UseUnicode; }
    bool AnsiText() const override { return connection_.AnsiText; }
    std::string EncodeText(std::string_view text) const override { return connection_.EncodeText(text); }
    void Check(int32_t resultCode) override { connection_.Check(resultCode); }
    std::string NormalizeObjectName(std::string_view rawName) const override {
      return connection_.NormalizeTableName(std::string(rawName));
    }
    const TVirtualTypeInfos* TypeInfos() const override { return &connection_.TypeInfos; }
    std::string_view RunningStatement() const override;
    bool MayCompareRowValueIn() const override;
    std::string DateTimeToText(uint16_t dataType, int16_t fractionDigits, const Variant& value) override {
      return TSQLiteTypes::DateTimeToText(dataType, fractionDigits, value);
    }
    std::string VariantToText(const Variant& value) override {
      return connection_.GetTypes()->VariantToText(value);
    }
    bool PassesTextUnchanged(const Variant& value) override {
      return connection_.GetTypes()->PassesTextUnchanged(value);
    }
    std::vector<uint8_t> VariantToBytes(const Variant& value) override {
      return TSQLiteTypes::VariantToBytes(value);
    }

  private:
    TCRVirtualConnection& connection_;
  };

  Host host_{*this};
  TObjectPtr<TSQLiteModule> ownModule_;
};

// Nothing added to the SQLite transaction.
class TCRVirtualTransaction : public TSQLiteTransaction {
public:
  OSTRIX_CLASS(TCRVirtualTransaction, TSQLiteTransaction, TClassImpl<TCRVirtualTransaction, DescriptorOf<TSQLiteTransaction>>)
};

}  // namespace ostrix
