// Helpers of the SQLite provider tests: connections, commands and direct
// SQLite reads of what they wrote.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sqlengine/SQLiteCommand.h"
#include "sqlengine/SQLiteConnection.h"
#include "tools/Fixtures.h"

namespace ostrix::litetest {

template <class T, class U>
TObjectPtr<T> Downcast(TObjectPtr<U> object) {
  return TObjectPtr<T>(static_cast<T*>(object.release()));
}

// A connection with the given database, set up by setup before connecting.
template <class Setup>
TObjectPtr<TSQLiteConnection> OpenWith(const std::string& database, Setup setup) {
  auto connection = Downcast<TSQLiteConnection>(TSQLiteConnection::Class.Create());
  connection->SetProp(prDatabase, Variant(database));
  setup(*connection);
  connection->Connect(std::string());
  return connection;
}

inline TObjectPtr<TSQLiteConnection> Open(const std::string& database = ":memory:") {
  return OpenWith(database, [](TSQLiteConnection&) {});
}

inline TObjectPtr<TSQLiteCommand> NewCommand(TSQLiteConnection& connection, const std::string& sql) {
  auto command = Downcast<TSQLiteCommand>(TSQLiteCommand::Class.Create());
  command->SetConnection(&connection);
  command->SetSQL(sql);
  return command;
}

// Runs the text through a command (prepared and unprepared around it).
inline void Exec(TSQLiteConnection& connection, const std::string& sql) { connection.ExecSQL(sql); }

// The first column of the first row as text ("NULL" for NULL), read
// straight from SQLite.
inline std::string Scalar(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    return std::string("error: ") + sqlite3_errmsg(db);
  std::string result = "no row";
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    result = text ? reinterpret_cast<const char*>(text) : "NULL";
  }
  sqlite3_finalize(stmt);
  return result;
}

inline std::string Scalar(TSQLiteConnection& connection, const std::string& sql) {
  return Scalar(connection.Handle(), sql);
}

// Runs a Python script (written to a file in dir) and returns its output.
inline std::string RunPython(const testing::TempDir& dir, const std::string& script) {
  const std::string path = dir.File("script.py");
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  std::string output;
  if (FILE* pipe = popen(("/usr/bin/python3 " + path + " 2>&1").c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  return output;
}

}  // namespace ostrix::litetest
