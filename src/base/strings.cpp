/*
 * Implements the byte-string helpers with ASCII-only case folding and number parsing that never
 * raises. Val scans the longest leading number itself and passes only that span to strtod, so
 * anything after it is ignored; ValInt builds on Val.
 */
#include "base/strings.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace zelborfm {

// Only A to Z change; bytes of UTF-8 sequences lie outside that range and pass through.
static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string FoldCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

double Val(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // A sign or point without digits, as in "-." or "abc", gives 0.
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    // An exponent marker needs a digit: in "2e" or "2e+" it is left out and the value is 2.
    if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      i = j;
    }
  }
  std::string number(s.substr(start, i - start));
  double v = std::strtod(number.c_str(), nullptr);
  // Overflow such as "1e999" makes strtod return infinity, which is reported as 0.
  return std::isfinite(v) ? v : 0;
}

int64_t ValInt(std::string_view s) {
  double v = std::trunc(Val(s));
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::string_view NthField(std::string_view s, std::string_view sep, int64_t n) {
  // A field number below 1 or an empty separator gives nothing, except that field 1 is then the
  // whole string.
  if (n < 1 || sep.empty()) return n == 1 ? s : std::string_view();
  size_t start = 0;
  for (int64_t field = 1;; ++field) {
    size_t end = s.find(sep, start);
    // For "a,b,c" split at "," with n 2: field 1 ends at offset 1, start moves to 2, and field 2
    // is "b".
    if (field == n) return s.substr(start, end == std::string_view::npos ? s.npos : end - start);
    if (end == std::string_view::npos) return {};
    start = end + sep.size();
  }
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  for (size_t pos; (pos = s.find(from, start)) != std::string_view::npos;
       start = pos + from.size()) {
    out.append(s.substr(start, pos - start));
    out.append(to);
  }
  out.append(s.substr(start));
  return out;
}

static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view LTrim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = LTrim(s);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace zelborfm
