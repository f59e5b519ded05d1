// The linked SQLite: filling an entry-point table in direct mode, and the
// page-encryption algorithms a SQLite connection can name.
//
// Encrypted SQLite database files are not supported: public SQLite has no
// page-codec hooks and no key functions, so the four key entries of a table
// stay at their stub (SQLiteEncryptionNotSupported) in every mode, and a
// connection that is given a key fails when it keys the database.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "sqlengine/LiteCallVirtual.h"

namespace ostrix {

// Algorithm of the page encryption ("PRAGMA encryption=" names it).
enum TLiteEncryptionAlgorithm : uint8_t {
  leTripleDES = 0,
  leBlowfish = 1,
  leAES128 = 2,
  leAES192 = 3,
  leAES256 = 4,
  leCast128 = 5,
  leRC4 = 6,
  leDefault = 7,  // no algorithm
};

// Display names of the algorithms, by value.
inline constexpr std::array<std::string_view, 8> LiteEncryptionAlgorithmNames{
    "TripleDES", "Blowfish", "AES128", "AES192", "AES256", "Cast128", "RC4", "Default"};

// Points every plain entry at the linked SQLite function of the same name;
// the key entries keep SQLiteEncryptionNotSupported. Returns true.
bool FillStaticSQLiteAPI(TCustomSQLite3API& api);

}  // namespace ostrix
