// An Access file as an SQL database: TJetVirtualConnection opens the file
// and puts every table of it behind a virtual table of the in-memory SQLite
// database (TJetVirtualData) and every saved select or union query in front
// of them as a view. Its command (JetVirtualCommand.h) and record set
// (JetVirtualRecordSet.h) refuse statements that would change the schema.
//
// This header holds the connection and its catalog listing
// (JetVirtualConnection.cpp); its transaction is in JetVirtualTransaction.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "jet/JetDatabase.h"
#include "provider/AccessProps.h"
#include "provider/JetFunctionsSQLite.h"
#include "provider/JetVirtualData.h"
#include "provider/JetVirtualTransaction.h"
#include "sqlengine/CRVirtualQueryConnection.h"
#include "sqlengine/DescriptorOf.h"

namespace ostrix {

// Kind of a catalog entry of the "Tables" container, by its Type and Flags.
enum TJetTableKind : uint8_t {
  jtkNone = 0,
  jtkTable = 1,
  jtkSystemTable = 2,
  jtkView = 3,
  jtkLinkedTable = 4,
};

TJetTableKind JetTableKindOf(int32_t type, int32_t flags);

// One entry of a catalog listing: the object's name and kind.
struct TJetCatalogEntry {
  std::string Name;
  TJetTableKind Kind = jtkNone;
};

class TAccessQueryCatalog;
struct TAccessQueryTranslation;
class TJetQuery;

class TJetVirtualConnection : public TCRVirtualConnection {
public:
  OSTRIX_CLASS(TJetVirtualConnection, TCRVirtualConnection,
               TClassImpl<TJetVirtualConnection, DescriptorOf<TCRVirtualConnection>>)

  TJetVirtualConnection();
  ~TJetVirtualConnection() override;
  void BeforeDestruction() override;

  const TCRCommandClass& GetCommandClass() const override;
  const TCRRecordSetClass& GetRecordSetClass() const override;
  const TSQLiteVirtualTableClass& GetVirtualTableClass() const override;
  // TJetVirtualMetaData (JetVirtualMetaData.cpp).
  const TCRMetaDataClass& GetMetaDataClass() const override;
  // TJetVirtualTransaction: SQLite's transaction, which the file's follows.
  const TCRTransactionClass& GetTransactionClass() const override;
  // TJetVirtualLoader.
  const TCRLoaderClass& GetLoaderClass() const override;
  // Opens the in-memory database, attaches an empty schema named after the
  // file (never "main" or "temp"), opens the file, registers the catalog
  // table, every user and linked table, and makes a view of every saved
  // select or union query.
  void Connect(const std::string& connectString) override;
  // Closes the file, then drops the tables and closes the in-memory database.
  void Disconnect() override;
  // prDatabase (the file; DatabaseName follows), prReadOnly,
  // prExclusiveLock, prCharset (applied at once when the file is open; a
  // character set without a converter is refused, at Connect or at once).
  bool SetProp(TPropId id, const Variant& value) override;
  bool GetProp(TPropId id, Variant& value) override;

  // The catalog's entries under the "Tables" container whose name is like
  // namePattern (a LIKE pattern, bound as a parameter; empty: every name)
  // and whose kind is listed in types (names "TABLE", "LINKED_TABLE",
  // "SYSTEM_TABLE", items trimmed and compared without regard to case;
  // empty: every kind), ordered by name as SQLite orders text (BINARY).
  std::vector<TJetCatalogEntry> GetCatalogTables(const std::string& namePattern, const std::string& types);

  // The collation of the file's sort order (JetTextCollation.h), which
  // saved queries compare texts under; "NOCASE" for a sort order the engine
  // cannot key, and before Connect.
  std::string TextCollation() const;
  // The SQLite text of an Access select statement over the open database's
  // tables and views, as a saved query's text is translated for its view.
  TAccessQueryTranslation TranslateAccessSQL(const std::string& accessSQL);

  // Makes the view of every saved select or union query that the SQL text
  // may name and SQLite does not hold: every word, quoted name and text of
  // it that is a query's name (case ignored; the views the query reads are
  // made first), every view for a text that names SQLite's schema table,
  // PRAGMA table_list or a pragma_* function (whose argument may name a
  // view by a value the text does not hold). The registered tables are
  // made already. A text
  // that rolls back a transaction in which views were made moves the
  // schema generation, so that statements prepared over those views are
  // prepared again (and make them again).
  void MakeViewsNamedIn(std::string_view sql);
  // Makes the view of every saved select or union query not made yet.
  void MakeAllViews();

  // Whether LIKE of two operands is still the connection's own
  // (TJetLikeDesc): SQLite's PRAGMA case_sensitive_like puts SQLite's own
  // in its place for good, and SQLite then lets go of ours.
  bool LikeIsOwn() const;

  std::string DatabasePath;
  std::string DatabaseName;
  std::unique_ptr<TJetDatabase> Database;
  // The file's transaction under SQLite's, shared by every table of the
  // connection.
  TJetStatementTransaction StatementTransaction{nullptr};
  TAccessCharSet Charset = acDefault;
  bool ReadOnly = false;
  bool ExclusiveLock = false;
  // While set, statements of this connection skip the schema-statement
  // check (the connection's and the command's own statements).
  bool AllowDDL = false;

private:
  void RegisterCatalogTables();
  // Registers the table of that name, first registering the collations of
  // its text columns that are not registered yet.
  void RegisterTable(const std::string& name);
  // Registers the collation of a sort table unless it is registered.
  void UseTextCollation(int32_t sortTable);
  // Lists the saved select and union queries whose views statements make
  // (MakeViewsNamedIn); none is made yet.
  void ListQueryViews();
  // The view of saved query i, after the views of the queries it reads. A
  // query that cannot run gets a view of its columns (where known) that
  // raises "The saved query \"%s\" cannot run: %s" when read.
  void MakeQueryView(size_t i);
  // Whether SQLite's schema holds a view of that name now.
  bool HasView(const std::string& name);
  // What a saved query cannot read, by upper-case name, with why: linked
  // tables, system tables but the catalog, crosstab queries (asked once).
  const std::map<std::string, std::string>& UnreadSources();
  // "Table.Column" of the complex column whose values a name that is no
  // column reads (Table.Column.Field, or Column.Field of a table of
  // sources); empty when it reads none.
  std::string ComplexColumnRead(const std::string& dottedName, const std::vector<std::string>& sources);
  // The view of one query; false when it is one that raises.
  // unparameterized: its text's translation with no parameter read as NULL,
  // when made over the schema SQLite holds now.
  bool CreateQueryView(const TJetQuery& query, const std::string& text, const std::string& textError,
                       TAccessQueryCatalog& catalog, std::optional<TAccessQueryTranslation> unparameterized);
  void ApplyCharset();
  // Raises "Character set %s (code page %d) is not supported" for a
  // character set whose code page has no converter here.
  static void CheckCharset(TAccessCharSet charset);

  // A saved select or union query and its view.
  enum TQueryViewState : uint8_t {
    qvsNone,           // not made
    qvsMaking,         // being made (a query that reads itself through others is left to fail)
    qvsMade,           // made outside a transaction: SQLite keeps it for good
    qvsInTransaction,  // made inside a transaction, which may roll it back
  };
  struct TQueryView {
    const TJetQuery* Query = nullptr;
    TQueryViewState State = qvsNone;
    // Its view raises why the query cannot run.
    bool Raises = false;
  };
  std::vector<TQueryView> queryViews_;
  // Indexes into queryViews_ by upper-case name, in list order.
  std::map<std::string, std::vector<size_t>> queryViewsByName_;
  // The longest name of a saved query, in bytes (longer words name none).
  size_t longestQueryName_ = 0;
  // Views in state qvsInTransaction.
  size_t viewsInTransaction_ = 0;
  // While set, statements make no views (the ones that make them).
  bool makingViews_ = false;
  std::unique_ptr<std::map<std::string, std::string>> unreadSources_;
  // Views this connection has made so far (CREATE VIEW run).
  uint64_t viewsCreated_ = 0;

  // The Access built-in functions registered on the open database.
  TObjectPtr<TSQLiteFunctionManager> functions_;
  // Its LIKE of two operands (LikeIsOwn).
  const TCustomLiteFunctionDesc* like_ = nullptr;
  // The text collations registered on the open database: bit n for sort
  // table n.
  uint32_t textCollations_ = 0;
  // The sort table of the file's own sort order.
  int32_t defaultSortTable_ = 0;
};

// The engine connection of a framework connection: the connection itself
// when it is a TJetVirtualConnection; for a generic Access connection
// (TAccessConnection, AccessConnection.h) the one its connector holds, made
// then when there is none ("Non-Direct Mode is not supported" for a
// connection not in direct mode); nullptr for any other connection and for
// nullptr. Commands, record sets, metadata and transactions bound to a
// framework connection work on this one.
TJetVirtualConnection* JetEngineConnection(TCRConnection* connection);

}  // namespace ostrix
