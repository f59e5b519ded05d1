// A host over an in-memory database opened directly through an entry-point
// table, with the text mode settable, and helpers that run SQL on it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/NumText.h"
#include "sqlengine/SQLiteHost.h"

namespace ostrix::litetest {

class TestHost : public SQLiteHost {
public:
  TestHost() {
    api.Direct = true;
    LoadClientLibrary(api);
  }
  ~TestHost() override { Close(); }

  TSQLite3API& SQLiteAPI() override { return api; }
  bool UseUnicode() const override { return useUnicode; }
  bool AnsiText() const override { return ansiText; }

  void Open() {
    ASSERT_EQ(api.sqlite3_open_v2(":memory:", &api.Handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    api.sqlite3_extended_result_codes(api.Handle, 1);
  }
  // Closes the database (every statement must be finalized).
  int Close() {
    if (!api.Handle) return SQLITE_OK;
    const int rc = api.sqlite3_close(api.Handle);
    if (rc == SQLITE_OK) api.Handle = nullptr;
    return rc;
  }

  // The rows of a query, each as "v|v|..." (NULL, i:5, r:1.5 as SQLite writes
  // the real, t:text, b:hex); a failure gives one row "error <code>: <message>".
  std::vector<std::string> Query(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> rows;
    int rc = api.sqlite3_prepare_v2(api.Handle, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return {"error " + std::to_string(rc) + ": " + api.GetErrorMessage()};
    while ((rc = api.sqlite3_step(stmt)) == SQLITE_ROW) rows.push_back(RowText(stmt));
    if (rc != SQLITE_DONE)
      rows = {"error " + std::to_string(api.sqlite3_extended_errcode(api.Handle)) + ": " + api.GetErrorMessage()};
    api.sqlite3_finalize(stmt);
    return rows;
  }
  // The first row of a query, or its error.
  std::string Value(const std::string& sql) {
    const std::vector<std::string> rows = Query(sql);
    return rows.empty() ? std::string("no row") : rows.front();
  }

  std::string RowText(sqlite3_stmt* stmt) {
    std::string row;
    for (int i = 0; i < api.sqlite3_column_count(stmt); ++i) {
      if (i > 0) row += "|";
      switch (api.sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL: row += "NULL"; break;
        case SQLITE_INTEGER: row += "i:" + std::to_string(api.sqlite3_column_int64(stmt, i)); break;
        case SQLITE_FLOAT:
          row += "r:" + std::string(reinterpret_cast<const char*>(api.sqlite3_column_text(stmt, i)));
          break;
        case SQLITE_TEXT: {
          const auto* text = reinterpret_cast<const char*>(api.sqlite3_column_text(stmt, i));
          row += "t:" + std::string(text, static_cast<size_t>(api.sqlite3_column_bytes(stmt, i)));
          break;
        }
        default: {
          const auto* bytes = static_cast<const uint8_t*>(api.sqlite3_column_blob(stmt, i));
          row += "b:";
          for (int k = 0; k < api.sqlite3_column_bytes(stmt, i); ++k) row += IntToHex(bytes[k], 2);
        }
      }
    }
    return row;
  }

  TSQLite3API api;
  bool useUnicode = false;
  bool ansiText = false;
};

// A prepared statement finalized on scope exit.
class Statement {
public:
  Statement(TestHost& host, const std::string& sql) : host_(host) {
    EXPECT_EQ(host.api.sqlite3_prepare_v2(host.api.Handle, sql.c_str(), -1, &stmt_, nullptr), SQLITE_OK)
        << host.api.GetErrorMessage();
  }
  ~Statement() { host_.api.sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // The next row as TestHost writes it; "done" at the end, else the error.
  std::string Step() {
    const int rc = host_.api.sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return host_.RowText(stmt_);
    if (rc == SQLITE_DONE) return "done";
    return "error " + std::to_string(rc) + ": " + host_.api.GetErrorMessage();
  }

private:
  TestHost& host_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace ostrix::litetest
