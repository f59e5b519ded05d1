// Small classes every layer uses: the exception with an error code, owning
// object lists and the name/value string lists.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Exceptions.h"

namespace ostrix {

// Exception carrying an integer error code beside its message. The message is
// stored as given (no formatting).
class ECRError : public Exception {
public:
  ECRError(int32_t errorCode, std::string message) : Exception(std::move(message)), ErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "ECRError"; }
  const int32_t ErrorCode;
};

}  // namespace ostrix
