#pragma once
// Byte-string helpers with the runtime's semantics. Strings are bytes (UTF-8
// for text); data from the network carries no encoding, so characters are bytes.
#include <cstdint>
#include <string>
#include <string_view>

namespace zelborfm {

// ASCII lower-casing, used for case-insensitive names.
std::string FoldCase(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Val: the number at the start of s (leading blanks skipped, optional sign,
// digits, optional fraction and exponent); 0 when s does not begin with one.
double Val(std::string_view s);
// Val truncated toward zero and clamped to the int64 range.
int64_t ValInt(std::string_view s);

// NthField: the n-th (from 1) field of s split at sep; empty when absent.
std::string_view NthField(std::string_view s, std::string_view sep, int64_t n);

// Replaces every occurrence of from with to, in one pass.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// The value of a hexadecimal digit (either case); -1 for any other byte.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Trims blanks, tabs, CR and LF.
std::string_view Trim(std::string_view s);
std::string_view LTrim(std::string_view s);

// The platform line ending ("\n" here).
inline constexpr std::string_view EndOfLine = "\n";

}  // namespace zelborfm
