// The transaction of an Access connection (SQLite's) and the file's
// transaction that follows it.
#include "provider/JetVirtualTransaction.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "provider/JetVirtualConnection.h"

namespace ostrix {

// ---------------------------------------------------------------------------
// TJetVirtualTransaction

TSQLiteConnection* TJetVirtualTransaction::FirstConnection() const {
  if (Connections.Count() == 0) throw Exception("There are no connections in the transaction");
  TJetVirtualConnection* connection = JetEngineConnection(Connections.GetItem(0));
  if (connection == nullptr) throw Exception("The connection of the transaction is not an Access connection");
  return connection;
}

bool TJetVirtualTransaction::GetActive() {
  TJetVirtualConnection* connection = Connections.Count() > 0 ? JetEngineConnection(Connections.GetItem(0)) : nullptr;
  Active = connection && connection->GetConnected() && connection->API && connection->API->Handle &&
           connection->API->sqlite3_get_autocommit(connection->API->Handle) == 0;
  return Active;
}

bool TJetVirtualTransaction::GetInTransaction(bool /*flag*/) { return GetActive(); }

void TJetVirtualTransaction::StartTransaction() {
  if (Connections.Count() == 0) throw Exception("There are no connections in the transaction");
  if (!Connections.GetItem(0)->GetConnected())
    throw Exception("One of the connections in the transaction is not active");
  if (GetActive()) throw Exception("Can't perform operation on active transaction");
  TCRVirtualTransaction::StartTransaction();
  GetActive();
}

void TJetVirtualTransaction::Commit() {
  CheckActive();
  FirstConnection()->ExecSQL("COMMIT");
  GetActive();
}

void TJetVirtualTransaction::Rollback() {
  CheckActive();
  FirstConnection()->ExecSQL("ROLLBACK");
  GetActive();
}

// ---------------------------------------------------------------------------
// TJetStatementTransaction

void TJetStatementTransaction::Begin(bool readOnly) {
  if (tables_ == 0) {
    Reset();
    reportPending_ = true;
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
  levels_.clear();
  reportPending_ = false;
  outerLevels_ = 0;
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
  if (tables_ > 0) --tables_;
  if (tables_ == 0) Sync();
}

void TJetStatementTransaction::Rollback() {
  if (tables_ > 0) --tables_;
  // The storage transaction the bracket opened goes whole.
  EndSavepoints(!owned_);
  if (!owned_) return;
  owned_ = false;
  if (Database->InTransaction) Database->Rollback();
}

// The first call after the first table joined may be that table's report of
// the level open then (the levels below it were open before too); without
// one no level was open, and the call begins level 0. Either way the level
// is taken now, when the bracket holds no change yet.
void TJetStatementTransaction::Savepoint(int32_t level) {
  const bool report = reportPending_;
  reportPending_ = false;
  if (report)
    outerLevels_ = level;
  else if (level < outerLevels_)
    return;  // a later table's report of a level open before the bracket
  // A level held already: another table's call, or a later table's report.
  if (!levels_.empty() && levels_.back().first >= level) return;
  if (!Writing()) return;
  levels_.emplace_back(level, Database->BeginSavepoint());
}

void TJetStatementTransaction::ReleaseSavepoint(int32_t level) {
  reportPending_ = false;
  outerLevels_ = std::min(outerLevels_, level);
  auto it = std::find_if(levels_.begin(), levels_.end(), [&](const auto& held) { return held.first >= level; });
  if (it == levels_.end()) return;
  if (Writing()) Database->ReleaseSavepoint(it->second);
  levels_.erase(it, levels_.end());
}

void TJetStatementTransaction::RollbackToSavepoint(int32_t level) {
  reportPending_ = false;
  auto it = std::find_if(levels_.begin(), levels_.end(), [&](const auto& held) { return held.first >= level; });
  if (it != levels_.end() && it->first == level && Writing()) {
    levels_.erase(it + 1, levels_.end());
    Database->RestoreSavepoint(it->second);
    it->second = Database->BeginSavepoint();
    return;
  }
  levels_.erase(it, levels_.end());
  // A level begun while nothing could be kept (no transaction was open).
  if (!levels_.empty()) return;
  // A level open before the bracket began: every change of the bracket goes.
  outerLevels_ = std::min(outerLevels_, level + 1);
  if (base_ == 0 || !Writing()) return;
  Database->RestoreSavepoint(base_);
  base_ = Database->BeginSavepoint();
}

}  // namespace ostrix
