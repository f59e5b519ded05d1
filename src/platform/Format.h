// The one message formatter of the system. Its conventions: "%s" text, "%d" signed integer, "%u" unsigned, "%x" upper-case
// hexadecimal, "%f" "%e" "%g" "%n" floating point, "%%" a percent sign;
// optional "index:" (e.g. "%0:s"), "-" for left alignment, a width and
// ".precision" (for %d/%x the minimum digit count, for %f the decimals, for
// %s the maximum length). A missing argument or a mismatched kind raises
// EConvertError("Format '%s' invalid or incompatible with argument").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace ostrix {

class FormatArg {
public:
  enum class Kind { Int, UInt, Float, Text };
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  FormatArg(T v) : kind_(Kind::Int), i_(v) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
  FormatArg(T v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(bool v) : kind_(Kind::Int), i_(v ? 1 : 0) {}
  FormatArg(double v) : kind_(Kind::Float), f_(v) {}
  FormatArg(float v) : kind_(Kind::Float), f_(v) {}
  FormatArg(const char* v) : kind_(Kind::Text), s_(v ? v : "") {}
  FormatArg(std::string_view v) : kind_(Kind::Text), s_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::Text), s_(v) {}

  Kind kind() const { return kind_; }
  int64_t AsInt() const { return kind_ == Kind::UInt ? static_cast<int64_t>(u_) : i_; }
  uint64_t AsUInt() const { return kind_ == Kind::UInt ? u_ : static_cast<uint64_t>(i_); }
  double AsFloat() const { return f_; }
  std::string_view AsText() const { return s_; }

private:
  Kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  std::string_view s_;
};

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args);
inline std::string Format(std::string_view fmt) { return Format(fmt, {}); }

// A value's text as a message quotes it: in single quotes and whole, each
// control character written as Python's repr writes it ("\t", "\n", "\r",
// "\x00" and the other C0 and C1 characters and DEL in "\xhh" form, a
// surrogate that is no half of a pair, which UTF-8 has no form for, in
// "\udxxx" form), so that a zero byte ends no message, a line break splits
// none and every message encodes as UTF-8.
std::string QuotedText(std::string_view text);

}  // namespace ostrix
