// The transaction of an Access connection (SQLite's) and the file's
// transaction that follows it.
#include "provider/JetVirtualTransaction.h"

#include <algorithm>

#include "jet/JetErrors.h"
#include "platform/Exceptions.h"
#include "provider/JetVirtualConnection.h"

namespace ostrix {

// ---------------------------------------------------------------------------
// TJetVirtualTransaction

TSQLiteConnection* TJetVirtualTransaction::FirstConnection() const {
  if (Connections.Count() == 0) throw Exception("There are no connections in the transaction");
  // Only the first connection of the list counts; a generic Access connection is resolved to its
  // engine connection.
  TJetVirtualConnection* connection = JetEngineConnection(Connections.GetItem(0));
  if (connection == nullptr) throw Exception("The connection of the transaction is not an Access connection");
  return connection;
}

bool TJetVirtualTransaction::GetActive() {
  // Each test guards the next, so an empty list or a closed connection answers false, where
  // FirstConnection raises. SQLite's autocommit flag is 0 while a transaction is open.
  TJetVirtualConnection* connection = Connections.Count() > 0 ? JetEngineConnection(Connections.GetItem(0)) : nullptr;
  return connection && connection->GetConnected() && connection->API && connection->API->Handle &&
         connection->API->sqlite3_get_autocommit(connection->API->Handle) == 0;
}

bool TJetVirtualTransaction::GetInTransaction(bool /*flag*/) { return GetActive(); }

void TJetVirtualTransaction::StartTransaction() {
  if (Connections.Count() == 0) throw Exception("There are no connections in the transaction");
  if (!Connections.GetItem(0)->GetConnected())
    throw Exception("One of the connections in the transaction is not active");
  if (GetActive()) throw Exception("Can't perform operation on active transaction");
  TCRVirtualTransaction::StartTransaction();
}

void TJetVirtualTransaction::Commit() {
  CheckActive();
  FirstConnection()->ExecSQL("COMMIT");
}

void TJetVirtualTransaction::Rollback() {
  CheckActive();
  FirstConnection()->ExecSQL("ROLLBACK");
}

// ---------------------------------------------------------------------------
// TJetStatementTransaction

void TJetStatementTransaction::Begin(bool readOnly) {
  // Only the first table opens anything; later ones just raise the count. The count goes up last,
  // so if opening fails the bracket still has no tables and the next call starts afresh.
  if (tables_ == 0) {
    Reset();
    if (!readOnly && Database && Database->IsOpen()) {
      if (!Database->InTransaction) {
        Database->StartTransaction(true);
        owned_ = true;
      }
      base_ = Database->BeginSavepoint();
    }
  }
  ++tables_;
}

bool TJetStatementTransaction::Writing() const {
  return Database && Database->IsOpen() && Database->InTransaction;
}

void TJetStatementTransaction::EndSavepoints(bool restore) {
  // The levels began after the base, so ending the base ends them too. Both are forgotten before
  // the database is called, so an error there leaves no stale savepoint behind.
  levels_.clear();
  const uint64_t base = base_;
  base_ = 0;
  if (!Writing()) return;
  if (restore)
    Database->RestoreSavepoint(base);
  else
    Database->ReleaseSavepoint(base);
}

void TJetStatementTransaction::Sync() {
  EndSavepoints(false);
  if (!owned_) return;
  // Cleared before the commit, so with two tables the first Sync commits and the second returns at
  // the test above.
  owned_ = false;
  if (!Database->InTransaction) return;
  try {
    Database->Commit();
  } catch (...) {
    // What the journal still holds is dropped; the commit's error goes on.
    try {
      Database->Rollback();
    } catch (...) {
    }
    throw;
  }
}

void TJetStatementTransaction::Commit() {
  // The count may already be 0 after Reset, and must not go below it.
  if (tables_ > 0) --tables_;
  if (tables_ == 0) Sync();
}

// When the bracket only joined a transaction, its base is restored and the transaction stays open
// for its owner.
void TJetStatementTransaction::Rollback() {
  if (tables_ > 0) --tables_;
  // The storage transaction the bracket opened goes whole.
  EndSavepoints(!owned_);
  if (!owned_) return;
  owned_ = false;
  if (Database->InTransaction) Database->Rollback();
}

uint64_t TJetStatementTransaction::HeldFrom(size_t level) const {
  // Levels with 0 hold no savepoint, so the search moves inwards: with levels 0, 0, 7, level 1
  // answers 7.
  for (size_t i = level; i < levels_.size(); ++i)
    if (levels_[i] != 0) return levels_[i];
  return 0;
}

void TJetStatementTransaction::Savepoint(int32_t level) {
  // Missing levels are filled up to the one asked for: holding level 0 only, a call with 2 begins
  // levels 1 and 2.
  const bool writing = Writing();
  while (level >= Levels()) levels_.push_back(writing ? Database->BeginSavepoint() : 0);
}

void TJetStatementTransaction::ReleaseSavepoint(int32_t level) {
  const size_t from = static_cast<size_t>(std::max(level, 0));
  if (from >= levels_.size()) return;  // ended already
  if (const uint64_t held = HeldFrom(from); held != 0 && Writing()) Database->ReleaseSavepoint(held);
  levels_.resize(from);
}

void TJetStatementTransaction::RollbackToSavepoint(int32_t level) {
  if (level < 0) {
    // Back to the bracket's start: every level ends.
    levels_.clear();
    if (base_ == 0 || !Writing()) return;
    Database->RestoreSavepoint(base_);
    // Restoring used up the base, so a new one is taken for a later rollback.
    base_ = Database->BeginSavepoint();
    return;
  }
  if (level >= Levels()) throw EJetError("Savepoint level %d was never begun", {level});
  const size_t at = static_cast<size_t>(level);
  // Looked up before the resize, which drops the inner levels: with 0, 0, 7, going back to level 1
  // needs the 7 of level 2.
  const uint64_t held = HeldFrom(at);
  levels_.resize(at + 1);
  if (held == 0 || !Writing()) return;
  // Restoring ends the savepoint; the level goes on from here.
  Database->RestoreSavepoint(held);
  levels_[at] = Database->BeginSavepoint();
}

}  // namespace ostrix
