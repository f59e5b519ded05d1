// The exception every failing SQLite call of the SQLite provider ends in.
#pragma once

#include <string>

#include "base/CRTypes.h"

namespace ostrix {

// Its error code is a SQLite result code: the database's extended result
// code when SQLite reports one, else the primary code the call returned
// (TSQLite3API::GetErrorCodeAndMessage gives both code and message).
class ESQLiteError : public ECRError {
public:
  ESQLiteError(int32_t errorCode, std::string message) : ECRError(errorCode, std::move(message)) {}
  const char* ClassName() const noexcept override { return "ESQLiteError"; }
};

}  // namespace ostrix
