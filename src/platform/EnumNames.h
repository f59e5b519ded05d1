// Names of enumeration values: a constexpr table mapping each value to its
// name and back, names compared without regard to (ASCII) letter case.
//
//   enum class TColor { clRed, clGreen };
//   constexpr auto ColorNames = MakeEnumNames<TColor>({
//       {TColor::clRed, "clRed"}, {TColor::clGreen, "clGreen"}});
//   ColorNames.NameOf(TColor::clGreen);   // "clGreen"
//   ColorNames.ValueOf("CLRED");          // TColor::clRed
//   ColorNames.ValueOf("blue");           // std::nullopt
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace ostrix {

template <class E>
struct TEnumName {
  E Value;
  std::string_view Name;
};

constexpr bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

template <class E, size_t N>
struct TEnumNames {
  std::array<TEnumName<E>, N> Entries;

  // The name of the value; empty when the table does not hold it.
  constexpr std::string_view NameOf(E value) const {
    for (const auto& e : Entries)
      if (e.Value == value) return e.Name;
    return {};
  }
  // The value of the first entry with that name, any letter case.
  constexpr std::optional<E> ValueOf(std::string_view name) const {
    for (const auto& e : Entries)
      if (SameTextAscii(e.Name, name)) return e.Value;
    return std::nullopt;
  }
  constexpr size_t size() const { return N; }
};

template <class E, size_t N>
constexpr TEnumNames<E, N> MakeEnumNames(const TEnumName<E> (&entries)[N]) {
  TEnumNames<E, N> table{};
  for (size_t i = 0; i < N; ++i) table.Entries[i] = entries[i];
  return table;
}

}  // namespace ostrix
