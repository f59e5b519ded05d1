// Collations written in this system's code, registered on a SQLite database:
// TCustomLiteCollationDesc (one collation: its name and comparison of
// SQLite's texts), TLiteCollationDesc (compares 8-bit strings),
// TLiteWideCollationDesc (compares UTF-16 strings), TSQLiteCollationManager
// (the collations of one connection) and the case-insensitive Unicode
// comparison "UniNoCase".
//
// As with user functions, SQLite holds a descriptor through its destroy
// callback: one that its manager lets go of while SQLite still uses it (SQLite
// refuses to drop a collation while a statement runs) frees itself when SQLite
// releases it. No exception leaves the compare callback; a comparison that
// fails counts as equal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ClassDesc.h"
#include "sqlengine/SQLiteHost.h"

namespace ostrix {

using TLiteCollation = int32_t (*)(const std::string& a, const std::string& b);
using TLiteCollationMethod = std::function<int32_t(const std::string& a, const std::string& b)>;
using TLiteWideCollation = int32_t (*)(const std::u16string& a, const std::u16string& b);
using TLiteWideCollationMethod = std::function<int32_t(const std::u16string& a, const std::u16string& b)>;

class TCustomLiteCollationDesc : public TObject {
public:
  OSTRIX_CLASS(TCustomLiteCollationDesc, TObject, TClassDesc)

  // The text representation is fixed here by the host's text mode:
  // SQLITE_UTF16 in UTF-8 mode, SQLITE_UTF8 in 8-bit mode.
  TCustomLiteCollationDesc(SQLiteHost* connection, std::string name);

  // Registers the collation on the host's open database under its name as
  // it is (the result is ignored: a collation SQLite refuses is absent).
  void Register();
  // Removes the collation from the open database; nothing when the host is
  // not connected.
  void Unregister();

  // Compares SQLite's two texts (lengths in bytes): negative, 0 or positive.
  virtual int32_t Compare(int32_t lengthA, const void* a, int32_t lengthB, const void* b) = 0;

  SQLiteHost* Connection() const { return connection_; }
  const std::string& Name() const { return name_; }
  int32_t TextRepresentation() const { return textRepresentation_; }

  // How many registrations SQLite holds now.
  int SQLiteHolds() const { return holds_; }
  // Hands the descriptor over to SQLite's holds: freed now when SQLite holds
  // none, else when SQLite releases the last.
  static void Retire(TObjectPtr<TCustomLiteCollationDesc> desc);

private:
  static void ReleaseHold(void* userData) noexcept;

  SQLiteHost* connection_;
  std::string name_;
  int32_t textRepresentation_;
  int holds_ = 0;
  bool retired_ = false;
};

// Compares 8-bit strings: UTF-16 texts are narrowed to UTF-8 first, 8-bit
// texts are taken as they are.
class TLiteCollationDesc : public TCustomLiteCollationDesc {
public:
  OSTRIX_CLASS(TLiteCollationDesc, TCustomLiteCollationDesc, TClassDesc)

  // The comparison method is compareMethod; the function stays unset.
  TLiteCollationDesc(SQLiteHost* connection, std::string name, TLiteCollationMethod compareMethod);
  int32_t Compare(int32_t lengthA, const void* a, int32_t lengthB, const void* b) override;

  TLiteCollation CompareFunction = nullptr;
  TLiteCollationMethod CompareMethod;
};

// Compares UTF-16 strings: 8-bit texts are widened from UTF-8 first.
class TLiteWideCollationDesc : public TCustomLiteCollationDesc {
public:
  OSTRIX_CLASS(TLiteWideCollationDesc, TCustomLiteCollationDesc, TClassDesc)

  // The comparison function is compareFunction; the method stays unset.
  TLiteWideCollationDesc(SQLiteHost* connection, std::string name, TLiteWideCollation compareFunction);
  int32_t Compare(int32_t lengthA, const void* a, int32_t lengthB, const void* b) override;

  TLiteWideCollation CompareFunction = nullptr;
  TLiteWideCollationMethod CompareMethod;
};

// The collations of one connection. Unlike functions they are not registered
// again by a later connect: their owner registers them after each connect.
class TSQLiteCollationManager : public TObject {
public:
  OSTRIX_CLASS(TSQLiteCollationManager, TObject, TClassDesc)

  explicit TSQLiteCollationManager(SQLiteHost* connection) : connection_(connection) {}
  // UnregisterAll.
  ~TSQLiteCollationManager() override;

  // A new TLiteCollationDesc or TLiteWideCollationDesc, added with
  // AddCollation.
  void RegisterCollation(std::string_view name, TLiteCollationMethod compareMethod);
  void RegisterWideCollation(std::string_view name, TLiteWideCollation compareFunction);
  // Removes the descriptor of the same name, then registers desc (when
  // connected) and keeps it.
  void AddCollation(TObjectPtr<TCustomLiteCollationDesc> desc);
  // Unregisters desc and lets it go.
  void RemoveCollation(TCustomLiteCollationDesc* desc);
  // The descriptor whose name equals name exactly (case-sensitive); nullptr
  // when none.
  TCustomLiteCollationDesc* FindCollation(std::string_view name) const;
  // RemoveCollation of the descriptor of that name, when there is one.
  void UnregisterCollation(std::string_view name);
  // "UniNoCase" (UniNoCaseCompare) registered, or removed.
  void RegisterDefaultCollations();
  void UnregisterDefaultCollations();
  // Unregisters every descriptor (when connected), then lets them all go.
  void UnregisterAll();

  int Count() const { return static_cast<int>(items_.size()); }
  TCustomLiteCollationDesc* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
  SQLiteHost* Connection() const { return connection_; }

private:
  SQLiteHost* connection_;
  std::vector<TObjectPtr<TCustomLiteCollationDesc>> items_;
};

// Both strings upper-cased code unit by code unit (no locale rules, lengths
// kept), then compared by code unit values over the shorter length, the
// shorter string first when those agree: -1, 0 or 1.
int32_t UniNoCaseCompare(const std::u16string& s1, const std::u16string& s2);

}  // namespace ostrix
