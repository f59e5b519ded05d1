// The Jet virtual command and record set: statements that would change the
// schema are refused; the engine's own table statements pass.
#include <algorithm>
#include <cctype>

#include "framework/CRProps.h"
#include "platform/Exceptions.h"
#include "provider/JetVirtualConnection.h"

namespace ostrix {

namespace {

bool IsWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

}  // namespace

std::vector<std::vector<std::string>> SQLStatementWords(std::string_view sql) {
  std::vector<std::vector<std::string>> statements;
  bool inStatement = false;
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (c <= ' ') {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == ';') {
      inStatement = false;
      ++i;
    } else {
      if (!inStatement) {
        inStatement = true;
        statements.emplace_back();
        if (!IsWordStart(c)) statements.back().emplace_back(1, static_cast<char>(c));
      }
      if (c == '\'' || c == '"' || c == '`' || c == '[') {
        const char close = c == '[' ? ']' : static_cast<char>(c);
        ++i;
        while (i < n) {
          if (sql[i] == close) {
            // A doubled quote stays inside; a bracket closes at once.
            if (close != ']' && i + 1 < n && sql[i + 1] == close) {
              i += 2;
              continue;
            }
            break;
          }
          ++i;
        }
        ++i;
      } else if (IsWordStart(c)) {
        std::string word;
        while (i < n && IsWordChar(static_cast<unsigned char>(sql[i])))
          word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
        statements.back().push_back(std::move(word));
      } else if (IsWordChar(c)) {
        while (i < n && IsWordChar(static_cast<unsigned char>(sql[i]))) ++i;
      } else {
        ++i;
      }
    }
  }
  return statements;
}

std::vector<std::string> SQLStatementFirstWords(std::string_view sql) {
  std::vector<std::string> words;
  for (std::vector<std::string>& statement : SQLStatementWords(sql)) words.push_back(std::move(statement.front()));
  return words;
}

// ---------------------------------------------------------------------------
// Command

TJetVirtualConnection* TJetVirtualCommand::JetConnection() const {
  return dynamic_cast<TJetVirtualConnection*>(Connection);
}

void TJetVirtualCommand::CheckNoDDL() {
  const TJetVirtualConnection* connection = JetConnection();
  if (connection && connection->AllowDDL) return;
  for (const std::vector<std::string>& words : SQLStatementWords(SQL)) {
    const std::string& word = words.front();
    if (word == "CREATE" || word == "ALTER" || word == "DROP")
      throw Exception("CREATE, ALTER and DROP statements are not supported");
    // SQLite would return the values it handed to the table, not the row the
    // table stored (its AutoNumber, its defaults, its calculated columns).
    if (std::find(words.begin() + 1, words.end(), "RETURNING") != words.end())
      throw Exception("RETURNING is not supported: the values it gives are not the stored row; read the row "
                      "back with a SELECT");
  }
}

void TJetVirtualCommand::SetConnection(TCRConnection* value) {
  TJetVirtualConnection* engine = JetEngineConnection(value);
  TCRVirtualCommand::SetConnection(engine ? engine : value);
}

void TJetVirtualCommand::InternalPrepare() {
  // Every statement of the text, whatever the first one is.
  CheckNoDDL();
  TCRVirtualCommand::InternalPrepare();
}

bool TJetVirtualCommand::BatchNeedsTransaction() {
  const TJetVirtualConnection* connection = JetConnection();
  // Between statements the bracket holds the file's transaction only for an
  // SQL transaction.
  if (connection && connection->StatementTransaction.Owned()) return false;
  return TCRVirtualCommand::BatchNeedsTransaction();
}

void TJetVirtualCommand::InternalExecuteBatch(int32_t iters, int32_t offset) {
  TJetVirtualConnection* connection = JetConnection();
  TJetDatabase* database = connection ? connection->Database.get() : nullptr;
  if (database == nullptr || !database->IsOpen() || !database->InTransaction)
    return TCRVirtualCommand::InternalExecuteBatch(iters, offset);
  const uint64_t savepoint = database->BeginSavepoint();
  try {
    TCRVirtualCommand::InternalExecuteBatch(iters, offset);
  } catch (...) {
    // The batch's error goes on; a failure while undoing must not replace it.
    try {
      database->RestoreSavepoint(savepoint);
    } catch (...) {
    }
    throw;
  }
  database->ReleaseSavepoint(savepoint);
}

void TJetVirtualCommand::CreateVirtualTables() {
  TJetVirtualConnection* connection = JetConnection();
  if (!connection) return TCRVirtualCommand::CreateVirtualTables();
  const FlagScope allowDDL(connection->AllowDDL);
  TCRVirtualCommand::CreateVirtualTables();
}

void TJetVirtualCommand::DropVirtualTables() {
  TJetVirtualConnection* connection = JetConnection();
  if (!connection) return TCRVirtualCommand::DropVirtualTables();
  const FlagScope allowDDL(connection->AllowDDL);
  TCRVirtualCommand::DropVirtualTables();
}

// ---------------------------------------------------------------------------
// Record set

void TJetVirtualRecordSet::CreateCommand() { SetCommand(TJetVirtualCommand::Class.Create()); }

void TJetVirtualRecordSet::SetConnection(TCRConnection* value) {
  TJetVirtualConnection* engine = JetEngineConnection(value);
  TCRVirtualRecordSet::SetConnection(engine ? engine : value);
}

bool TJetVirtualRecordSet::SetProp(TPropId id, const Variant& value) {
  if (id == prCommandOption89) return true;
  return TCRVirtualRecordSet::SetProp(id, value);
}

bool TJetVirtualRecordSet::GetProp(TPropId id, Variant& value) {
  if (id == prCommandOption89) {
    value = Variant(false);
    return true;
  }
  return TCRVirtualRecordSet::GetProp(id, value);
}

}  // namespace ostrix
