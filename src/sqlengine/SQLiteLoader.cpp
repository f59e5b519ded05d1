// The SQLite bulk loader: row-by-row INSERTs, committed in chunks when it
// handles transactions itself.
#include "sqlengine/SQLiteCommand.h"
#include "sqlengine/SQLiteLoader.h"
#include "sqlengine/SQLiteProps.h"

#define OSTRIX_UNIT "LiteClassesVirtual"

namespace ostrix {

TObjectPtr<TCRCommand> TSQLiteLoader::CreateCommand() { return TSQLiteCommand::Class.Create(); }

// A transaction set on the loader goes before the connection's internal one; with neither a
// transaction nor a connection the result is null.
TCRTransaction* TSQLiteLoader::LoaderTransaction() const {
  if (Transaction) return Transaction;
  return Connection ? Connection->GetInternalTransaction() : nullptr;
}

bool TSQLiteLoader::SetProp(TPropId id, const Variant& value) {
  switch (id) {
    case prAutoCommit:
      AutoCommit = value.AsBoolean();
      return true;
    case prLoaderOption1017:
      CommitInterval = value.AsInteger();
      return true;
    default:
      return TCRSimpleLoader::SetProp(id, value);
  }
}

bool TSQLiteLoader::GetProp(TPropId id, Variant& value) {
  switch (id) {
    case prAutoCommit:
      value = AutoCommit;
      return true;
    case prLoaderOption1017:
      value = CommitInterval;
      return true;
    default:
      return TCRSimpleLoader::GetProp(id, value);
  }
}

void TSQLiteLoader::InternalPrepare() {
  TCRSimpleLoader::InternalPrepare();
  if (!Connection) return;
  // FlushRow and Finish look at this copy, so setting prAutoCommit during a load has no effect
  // until the next prepare.
  AutoCommitActive = AutoCommit;
  if (!AutoCommitActive) return;
  TCRTransaction* transaction = LoaderTransaction();
  // Work already open is committed, not rolled back, so that the loader's own transaction starts
  // with its first row.
  if (transaction->GetInTransaction(false)) transaction->Commit();
  transaction->StartTransaction();
}

void TSQLiteLoader::FlushRow() {
  TCRSimpleLoader::FlushRow();
  // An interval of 0 commits only at Finish.
  if (!AutoCommitActive || CommitInterval <= 0 || LoadedRows % CommitInterval != 0) return;
  TCRTransaction* transaction = LoaderTransaction();
  // With an interval of 100, a LoadedRows of 200 commits and opens the next transaction, while 250
  // leaves the rows pending.
  if (transaction->GetInTransaction(false)) transaction->Commit();
  transaction->StartTransaction();
}

// Commits the rows since the last interval before the inherited Finish runs. Clearing the flag
// keeps a repeated Finish from committing again.
void TSQLiteLoader::Finish() {
  if (AutoCommitActive) {
    TCRTransaction* transaction = LoaderTransaction();
    if (transaction && transaction->GetInTransaction(false)) transaction->Commit();
    AutoCommitActive = false;
  }
  TCRSimpleLoader::Finish();
}

}  // namespace ostrix
