// What the parts that register callbacks on a SQLite database (the virtual
// table module, user functions, collations) need of the connection that owns
// the database: its entry-point table and open handle, its text exchange
// mode, and its value formatters. The defaults serve a database opened
// directly through an entry-point table; a connection answers with its own
// settings.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Variant.h"
#include "sqlengine/SQLiteApi.h"

namespace ostrix {

// Writes value as printf's "%0<width>d" does at out; returns the end. Date
// texts of a scan are written with it (one per row and date column).
char* PutDigits(char* out, int value, int width);

class SQLiteHost {
public:
  virtual ~SQLiteHost() = default;

  // The entry-point table; its Handle is the open database.
  virtual TSQLite3API& SQLiteAPI() = 0;
  // Whether a database is open.
  virtual bool Connected() { return SQLiteAPI().Handle != nullptr; }
  // Text exchange settings (prUseUnicode, prLiteAnsiText). Text travels as
  // UTF-8 unless UseUnicode is off and AnsiText on, when it travels as 8-bit
  // text without conversion.
  virtual bool UseUnicode() const { return false; }
  virtual bool AnsiText() const { return false; }
  bool UTF8Mode() const { return UseUnicode() || !AnsiText(); }
  // Text for SQLite (8-bit text is UTF-8 here: unchanged in both modes).
  virtual std::string EncodeText(std::string_view text) const { return std::string(text); }
  // Raises ESQLiteError for a result code other than SQLITE_OK.
  virtual void Check(int32_t resultCode);
  // Text of a date or time value of that data type ("yyyy-mm-dd",
  // "hh:nn:ss" with fractionDigits > 0 adding the milliseconds).
  virtual std::string DateTimeToText(uint16_t dataType, int16_t fractionDigits, const Variant& value);
  // Text of a memo value (a TBlob or any Variant).
  virtual std::string VariantToText(const Variant& value);
  // Whether VariantToText gives an 8-bit text value (varString) exactly as
  // it is, so that SQLite may take the value's own bytes.
  virtual bool PassesTextUnchanged(const Variant& value) { return value.VType() == varString; }
  // Bytes of a binary value (a byte array, a TBlob, else its text).
  virtual std::vector<uint8_t> VariantToBytes(const Variant& value);
};

// Takes every descriptor off the database (when connected) and retires it,
// also after a failure; the first failure is raised once all are retired.
template <class Desc, class Items>
void UnregisterAndRetireAll(Items& list, bool connected) {
  Items items = std::move(list);
  list.clear();
  std::exception_ptr failure;
  if (connected) {
    for (const auto& desc : items) {
      try {
        desc->Unregister();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  }
  for (auto& desc : items) Desc::Retire(std::move(desc));
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ostrix
