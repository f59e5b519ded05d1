// A record set for the framework tests whose statements run in the scripted
// connection's SQLite database: the command prepares its final text, binds
// the values of its markers by position (each marker item's parameter) and
// keeps the statement; the record set describes the columns from the
// statement and fetches its rows, each field from the column its
// ActualFieldNo names (fields without one stay null). Every execution is
// logged on the connection with the values bound.
#pragma once

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/MemUtils.h"
#include "framework/ScriptedProvider.h"

namespace ostrix::fwtest {

// Runs a record set's statements in a real SQLite database, so that tests fetch rows the engine
// produced. The record set describes its fields through a short-lived statement of its own, while
// the command holds the one that is executed. Execute already steps to the first row, and HasRow
// tells FetchBlock whether a row is waiting to be copied. The connection must be a
// TScriptConnection on which OpenSQLite has been called, since both sides use its Db.
class TLiteCommand;
class TLiteCommandClass : public TClassImpl<TLiteCommand, TCRCommandClass> {
public:
  using TClassImpl::TClassImpl;
  TSQLParserClass GetParserClass() const override { return SQLParserClassOf<TSQLParser>(); }
  const TCRMapRulesClass& GetMapRulesClass() const override { return TScriptMapRules::Class; }
};

// Byte arrays are bound here as blobs because BindValue would turn them into text. The element
// count serves as the byte count, and SQLITE_TRANSIENT makes SQLite copy the bytes, so the value
// may go away before the statement runs.
inline void BindLiteValue(sqlite3_stmt* stmt, int index, const Variant& value) {
  if (value.VType() == varByteArray) {
    const TVarArray* array = value.Array();
    const auto count = static_cast<int>(array->Bound(0).ElementCount);
    sqlite3_bind_blob(stmt, index, array->Data(), count, SQLITE_TRANSIENT);
    return;
  }
  BindValue(stmt, index, value);
}

class TLiteCommand : public TCRCommand {
public:
  OSTRIX_CLASS(TLiteCommand, TCRCommand, TLiteCommandClass)

  ~TLiteCommand() override { Finalize(); }

  // Relies on the order of the cursor states: csPrepared and every state after it count as
  // prepared.
  bool GetPrepared() override { return CursorState >= csPrepared; }
  TCursorState GetCursorState() override { return CursorState; }
  void SetCursorState(TCursorState value) override { CursorState = value; }
  void Close() override { Finalize(); }

  // The cast is unchecked, so the command must belong to a TScriptConnection; Db stays null until
  // OpenSQLite.
  sqlite3* Db() const { return static_cast<TScriptConnection*>(Connection)->Db; }

  void Execute() override {
    // Drops the statement of an earlier execution, whose handle the prepare below would overwrite.
    Finalize();
    auto* connection = static_cast<TScriptConnection*>(Connection);
    TScriptExecution entry{FinalSQL, {}, 1, 0};
    if (sqlite3_prepare_v2(Db(), FinalSQL.c_str(), -1, &Stmt, nullptr) != SQLITE_OK)
      throw ECRError(1, sqlite3_errmsg(Db()));
    // By position: the n-th marker of the text takes the n-th marker item's
    // parameter.
    for (int i = 0; i < ParamsInfo.Count(); ++i) {
      // A parameter used by two markers is bound and logged twice: with "a = :p OR b = :p" the
      // items 0 and 1 share one ParamRef and fill SQLite's positions 1 and 2. A marker without a
      // parameter binds null.
      TParamDesc* param = ParamsInfo.GetItem(i)->ParamRef;
      Variant value = !param || param->GetIsNull() ? Variant::Null() : param->GetValue();
      // A blob object is flattened to its bytes before logging, so the log keeps the content at
      // execution time and not a reference. An object that is not a TBlob becomes an empty array.
      if (param && value.VType() == varObjectRef) {
        auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(value));
        std::vector<uint8_t> bytes = blob ? blob->GetAsBytes() : std::vector<uint8_t>();
        value = ByteArrayVariant(bytes.data(), static_cast<uint32_t>(bytes.size()));
      }
      entry.Values.push_back(value);
      BindLiteValue(Stmt, i + 1, value);
    }
    // Logged before stepping: a statement that fails while running still appears in the log, one
    // that fails to prepare does not.
    connection->Log.push_back(entry);
    Step();
    // Set for every statement, also one without a result; an INSERT just leaves HasRow false, and
    // the first fetch returns no rows.
    ResultKind = rkRows;
    CursorState = csExecuted;
  }

  // Moves to the next row; false at the end (the cursor is then fetched).
  bool Step() {
    // Only HasRow changes here; FetchBlock is what moves the cursor state to csFetched.
    const int rc = sqlite3_step(Stmt);
    if (rc == SQLITE_ROW) {
      HasRow = true;
      return true;
    }
    if (rc != SQLITE_DONE) throw ECRError(rc, sqlite3_errmsg(Db()));
    HasRow = false;
    return false;
  }

  // May be called repeatedly, as Stmt is null after the first call. It has to run before the
  // connection closes its database, because sqlite3_close refuses while a statement is open.
  void Finalize() {
    if (Stmt) sqlite3_finalize(Stmt);
    Stmt = nullptr;
    HasRow = false;
  }

  TCursorState CursorState = csInactive;
  sqlite3_stmt* Stmt = nullptr;
  bool HasRow = false;
};

class TLiteRecordSet : public TCRRecordSet {
public:
  OSTRIX_CLASS(TLiteRecordSet, TCRRecordSet, TClassImpl<TLiteRecordSet, TCRRecordSetClass>)

  void CreateCommand() override { SetCommand(TLiteCommand::Class.Create()); }
  TLiteCommand& LiteCommand() { return static_cast<TLiteCommand&>(*Command); }

  // The statement's columns: INTEGER, REAL, BLOB, TEXT (dtString of 400
  // characters), WTEXT (dtWideString of 400), BYTES (dtBytes of 16), MEMO
  // (dtMemo); the declared type of an expression column is taken as
  // INTEGER.
  void InternalInitFieldDescs() override {
    if (TablesInfo->Count() == 0 && !Command->FinalSQL.empty())
      Command->GetSQLInfo()->ParseTablesInfo(Command->FinalSQL, *TablesInfo);
    // A separate statement, never stepped, so describing works before Execute and leaves the
    // command's current row alone.
    sqlite3_stmt* stmt = nullptr;
    sqlite3* db = LiteCommand().Db();
    if (sqlite3_prepare_v2(db, Command->FinalSQL.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw ECRError(1, sqlite3_errmsg(db));
    const int count = sqlite3_column_count(stmt);
    for (int i = 0; i < count; ++i) {
      const char* declared = sqlite3_column_decltype(stmt, i);
      // The comparison ignores case but is otherwise exact: "text" gives dtString, while
      // "VARCHAR(20)" matches no branch and keeps the integer defaults.
      const std::string type = declared ? UpperCase(declared) : "INTEGER";
      uint16_t dataType = dtInteger;
      uint16_t length = 0;
      uint16_t dbType = sdbInt;
      if (type == "REAL") {
        dataType = dtFloat;
        dbType = sdbFloat;
      } else if (type == "TEXT") {
        dataType = dtString;
        length = 400;
        dbType = sdbText;
      } else if (type == "WTEXT") {
        dataType = dtWideString;
        length = 400;
        dbType = sdbText;
      } else if (type == "BLOB") {
        dataType = dtBlob;
        dbType = sdbText;
      } else if (type == "BYTES") {
        dataType = dtBytes;
        length = 16;
        dbType = sdbText;
      } else if (type == "MEMO") {
        dataType = dtMemo;
        dbType = sdbText;
      }
      TObjectPtr<TFieldDesc> f = CreateFieldDesc();
      auto* field = static_cast<TCRFieldDesc*>(f.get());
      field->Name = sqlite3_column_name(stmt, i);
      field->ActualName = field->Name;
      field->SetDataType(dataType);
      field->Length = length;
      field->Size = GetBufferSize(dataType, length);
      // FieldNo counts from 1 and ActualFieldNo from 0, the latter being the index the
      // sqlite3_column calls take in FetchBlock.
      field->FieldNo = static_cast<uint16_t>(i + 1);
      field->ActualFieldNo = i;
      field->DBType = dbType;
      field->DBLength = length;
      // Every column is assigned to the first table, even in a join.
      if (TablesInfo->Count() > 0) field->TableInfo = TablesInfo->GetItem(0);
      Fields->Add(std::unique_ptr<TFieldDesc>(f.release()));
    }
    sqlite3_finalize(stmt);
    ++Describes;
  }

  // Copies the waiting row, then steps, until the block is full or the rows end. With 30 rows and
  // blocks of 25, the first call takes 25 and leaves row 26 waiting; the second takes 5 and marks
  // the cursor fetched. With exactly 25 rows the first call already marks it, since the last Step
  // finds the end.
  void FetchBlock(TBlockHeader* block, bool, int32_t& rowsFetched) override {
    rowsFetched = 0;
    TLiteCommand& command = LiteCommand();
    while (rowsFetched < block->ItemCount && command.HasRow) {
      uint8_t* record = ItemRecord(BlockManager->ItemAt(block, rowsFetched));
      InitRecord(record);
      CreateComplexFields(record, true);
      for (const auto& f : *Fields) {
        if (f->ActualFieldNo < 0 || f->FieldDescKind == fdkCalculated) continue;
        const int column = f->ActualFieldNo;
        // Chosen by the type of the value in this row, not by the field's type, as SQLite lets an
        // expression yield different types from row to row.
        switch (sqlite3_column_type(command.Stmt, column)) {
          case SQLITE_NULL:
            break;
          case SQLITE_INTEGER:
            PutFieldAsVariant(f.get(), record, Variant(sqlite3_column_int64(command.Stmt, column)), false);
            break;
          case SQLITE_FLOAT:
            PutFieldAsVariant(f.get(), record, Variant(sqlite3_column_double(command.Stmt, column)), false);
            break;
          case SQLITE_BLOB: {
            const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(command.Stmt, column));
            const int size = sqlite3_column_bytes(command.Stmt, column);
            PutFieldAsVariant(f.get(), record, ByteArrayVariant(bytes, static_cast<uint32_t>(size)), false);
            break;
          }
          default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(command.Stmt, column));
            PutFieldAsVariant(f.get(), record, Variant(std::string(text ? text : "")), false);
          }
        }
      }
      ++rowsFetched;
      // Comes after all fields are stored, because stepping invalidates the text and blob pointers
      // of the current row.
      command.Step();
    }
    if (!command.HasRow) command.SetCursorState(csFetched);
  }

  void InternalClose() override {
    TCRRecordSet::InternalClose();
    CloseCommand();
  }
  // Answers true until a test sets ReadColumnsInfo.
  bool SkipColumnsInfo() override { return !ReadColumnsInfo; }

  int Describes = 0;
  bool ReadColumnsInfo = false;
};

}  // namespace ostrix::fwtest
