// The transaction of an Access connection, and how the file follows it.
//
// One owner: SQLite's transaction on the connection's in-memory database
// (sqlite3_get_autocommit). Everything else asks it or drives it with SQL:
// SQL's own BEGIN, COMMIT, END, ROLLBACK and savepoint statements, the
// framework's transaction (TJetVirtualTransaction), a batch's transaction or
// savepoint, and the Python connection's implicit transaction, commit(),
// rollback(), autocommit switch and close. The file's transaction
// (TJetStatementTransaction) follows SQLite's callbacks on the tables and
// is opened or ended by nothing else.
//
//   SQLite's state            | the file's journal
//   --------------------------+------------------------------------------------
//   no transaction            | none between statements
//   transaction open          | none until a statement writes a table, then one
//                             | transaction up to SQLite's end of it
//   savepoint levels open     | one savepoint of the journal per level begun
//                             | once the tables took part
//
//   call                                    | SQLite                | journal
//   ----------------------------------------+-----------------------+----------------------------
//   a statement outside a transaction       | its own transaction   | committed, or rolled back
//                                           |                       | on failure, at its end
//   a statement inside one                  | a statement savepoint | restored on failure
//   BEGIN, StartTransaction, the Python     | transaction opens     | (opens at the first write)
//   implicit transaction                    |                       |
//   COMMIT, END, Commit, commit(),          | transaction ends      | committed; a failed commit
//   autocommit switched on                  |                       | ends both, rolled back
//   ROLLBACK, Rollback, rollback(), close   | transaction ends      | dropped
//   SAVEPOINT, Savepoint (a batch's too)    | level begins (outside | savepoint taken
//                                           | one: opens it)        |
//   RELEASE, ReleaseSavepoint               | level ends, kept      | savepoint released (the
//                                           |                       | outermost: committed)
//   ROLLBACK TO, RollbackToSavepoint        | back to the level     | savepoint restored
//   the file closes (Disconnect)            | closed after it       | dropped, bracket forgotten
#pragma once

#include <cstdint>
#include <vector>

#include "jet/JetDatabase.h"
#include "sqlengine/CRVirtualQueryConnection.h"
#include "sqlengine/DescriptorOf.h"

namespace ostrix {

// The framework's transaction of an Access connection: SQLite's transaction
// of the engine connection (JetEngineConnection, JetVirtualConnection.h) of
// the first connection of the list. Active exactly while SQLite is in a
// transaction, whoever opened it; the savepoints are SQL's (the caller
// quotes their names).
class TJetVirtualTransaction : public TCRVirtualTransaction {
public:
  OSTRIX_CLASS(TJetVirtualTransaction, TCRVirtualTransaction,
               TClassImpl<TJetVirtualTransaction, DescriptorOf<TCRVirtualTransaction>>)

  // Both read SQLite's state: false once the connection is closed.
  bool GetActive() override;
  bool GetInTransaction(bool flag) override;
  // "There are no connections in the transaction", "One of the connections
  // in the transaction is not active", "Can't perform operation on active
  // transaction"; then BEGIN.
  void StartTransaction() override;
  // "Can't perform operation on inactive transaction" unless active; then
  // COMMIT or ROLLBACK, which end every savepoint too, whoever began the
  // transaction.
  void Commit() override;
  void Rollback() override;

protected:
  // The Jet connection of the first connection of the list; raises when
  // there is none or it is no Access connection.
  TSQLiteConnection* FirstConnection() const override;
};

// The file's transaction under SQLite's. SQLite brackets the tables a
// transaction writes with a begin callback for each table when it first
// writes and, at the transaction's end, sync and commit or rollback
// callbacks for each of them (a statement outside a transaction is a
// transaction of its own). The first begin opens one storage transaction of
// the database for all of them, unless a transaction of the database is
// open already (one opened on the bare database, not through SQL): then
// the bracket joins it and leaves the transaction's end to its owner.
// Either way the bracket keeps a savepoint of the database at its start
// (its base), which a rollback restores. So a statement, and a transaction,
// changes all of its rows or none. On a read-only database nothing is
// opened (every write is refused anyway).
//
// SQLite's savepoint levels (SAVEPOINT statements, and the statement
// savepoint of a statement inside a transaction; level 0 is the outermost)
// are kept as SQLite's pager keeps its own: level N is entry N of an array.
// xSavepoint(N) says that levels 0 to N are open (a table that joins is told
// the innermost level open then): every level up to N the bracket does not
// hold yet begins now, with a savepoint of the database. A level begun when
// the table joined holds none of the bracket's changes, so going back to it
// restores the state the bracket began with. xRelease(N) ends level N and
// the levels inside it keeping their changes; xRollbackTo(N) undoes the
// changes since level N began, which stays open, and ends the levels inside
// it. Every table of the database reports the same levels: a level held
// already, or ended already, is not begun or ended again.
class TJetStatementTransaction {
public:
  explicit TJetStatementTransaction(TJetDatabase* database) : Database(database) {}

  // A table joins the bracket.
  void Begin(bool readOnly);
  // Commits the storage transaction the bracket opened, or releases the
  // bracket's savepoints (once); after a failed commit the storage
  // transaction is rolled back and the error goes on.
  void Sync();
  // A table leaves the bracket; the last one commits what Sync did not.
  void Commit();
  // Rolls back the storage transaction the bracket opened, or restores the
  // bracket's base (once); a table leaves the bracket.
  void Rollback();
  // SQLite's savepoint levels (TVirtualData::Savepoint): levels up to
  // Level are open; Level ends keeping its changes; the changes since Level
  // began are undone and it goes on. A level below 0 is the bracket's start.
  // Rolling back to a level the bracket never heard of raises EJetError: the
  // bracket cannot tell which of its changes came after it.
  void Savepoint(int32_t level);
  void ReleaseSavepoint(int32_t level);
  void RollbackToSavepoint(int32_t level);

  // Forgets the bracket (the file was closed).
  void Reset() {
    tables_ = 0;
    owned_ = false;
    base_ = 0;
    levels_.clear();
  }

  // The levels the bracket holds (levels 0 to Levels() - 1).
  int32_t Levels() const { return static_cast<int32_t>(levels_.size()); }

  // Tables inside the bracket, and whether it opened the storage
  // transaction.
  int32_t Tables() const { return tables_; }
  bool Owned() const { return owned_; }

  TJetDatabase* Database;

private:
  // Whether a savepoint of the database can be taken now.
  bool Writing() const;
  // Ends the bracket's savepoints: restoring the base first, or keeping
  // every change.
  void EndSavepoints(bool restore);

  // The first savepoint of the database that level Level or a level inside
  // it began with; 0 for none.
  uint64_t HeldFrom(size_t level) const;

  int32_t tables_ = 0;
  bool owned_ = false;
  uint64_t base_ = 0;  // the database's savepoint at the bracket's start
  // Per open level, the savepoint of the database it began with; 0 for a
  // level begun while nothing could be kept (a read-only database).
  std::vector<uint64_t> levels_;
};

}  // namespace ostrix
