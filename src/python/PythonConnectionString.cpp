/*
 * Registers the connection-string keys of the Python tier and quotes texts for such strings.
 * InitParams declares the keys with their defaults, and the Access builder adds the provider's
 * keys through a nested builder class. QuoteConnectionStringText takes its special characters from
 * TConnectionStringBuilder, so writer and parser share one set.
 */
#include "python/PythonConnectionString.h"

#include <array>

#include "platform/Unicode.h"
#include "provider/AccessConnectionString.h"
#include "python/PythonPoolSettings.h"

namespace ostrix {

namespace {

constexpr std::array<std::string_view, 2> kTimeKindNames = {"tkLocal", "tkUTC"};

}  // namespace

const TEnumTypeInfo TimeKindTypeInfo{"TTimeKind", kTimeKindNames};

void TPythonConnectionStringBuilder::InitParams() {
  AddParam(1, "DisablePooling", {"disable_pooling"}, cpDisablePooling, varBoolean,
           Variant(PoolDefaults::DisablePooling));
  AddParam(1, "PoolId", {"pool_id"}, cpPoolId, varInteger, Variant(PoolDefaults::PoolId));
  // Asked of the actual class, so a descendant's class type can leave this key out by overriding
  // SupportsAutocommit.
  if (ClassType().SupportsAutocommit()) AddParam(2, "Autocommit", {}, cpAutocommit, varBoolean, Variant(true));
  AddParam(2, "TimeKind", {}, prTimeKind, varEnumeration, Variant(int32_t(tkLocal)), &TimeKindTypeInfo, "tk");
}

bool TPythonConnectionStringBuilder::IsIgnoredName(const std::string& name, const std::string& value) {
  // "HOST=" is dropped, while "HOST=x" is not ignored here.
  if (!value.empty()) return false;
  for (std::string_view ignored : {"DSN", "HOST", "PORT", "USER", "PASSWORD", "DATABASE"})
    if (SameTextAscii(name, ignored)) return true;
  return false;
}

void TPythonAccessConnectionStringBuilder::AfterConstruction() {
  TPythonConnectionStringBuilder::AfterConstruction();
  SetNestedBuilderClass(&TAccessConnectionStringBuilder::Class);
}

std::string QuoteConnectionStringText(const std::string& text) {
  if (text.find_first_of(TConnectionStringBuilder::GetSpecialChars()) == std::string::npos) return text;
  std::string quoted = "\"";
  // For example, a;"b becomes "a;""b".
  for (char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

}  // namespace ostrix
