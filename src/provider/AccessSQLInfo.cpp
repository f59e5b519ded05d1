// How the Access provider quotes names.
#include <string>

#include "provider/AccessSQLInfo.h"

// Both tests for a bracketed name run before the base class's quoting rules, which decide for
// names in any other form.
#define OSTRIX_UNIT "AccessClasses"

namespace ostrix {

bool TAccessSQLInfo::FirstCharNeedsQuote(char c, int identCase) const {
  return TSQLInfo::FirstCharNeedsQuote(c, identCase) || (c >= '0' && c <= '9');
}

namespace {

bool IsBracketed(const std::string& name) {
  // The first "]" must be the last character: "[a].[b]" fails (3 against 6), while "[]" passes and
  // unquotes to an empty name.
  return name.size() >= 2 && name.front() == '[' && name.back() == ']' &&
         name.find(']', 1) == name.size() - 1;
}

}  // namespace

bool TAccessSQLInfo::IsQuoted(const std::string& name) const { return IsBracketed(name) || TSQLInfo::IsQuoted(name); }

std::string TAccessSQLInfo::UnQuote(const std::string& name) const {
  if (IsBracketed(name)) return name.substr(1, name.size() - 2);
  return TSQLInfo::UnQuote(name);
}

}  // namespace ostrix
