#pragma once
// The header fields of one HTTP message (or mail message). A name may carry
// several values: position 0 lives under the bare name, position k under
// "name:k". Names match without regard to ASCII letter case.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/dictionary.h"

namespace zelborfm {

// The line end that HTTP messages are written with.
inline constexpr std::string_view kCRLF = "\r\n";

class InternetHeaders {
 public:
  InternetHeaders() = default;

  void AppendHeader(std::string_view name, std::string_view value);
  std::string CommaSeparatedValues(std::string_view name) const;
  int64_t Count() const { return headers_.Count(); }
  void Delete(std::string_view name);
  void Delete(std::string_view name, int64_t position);
  void DeleteAllHeaders();
  // The name part of the entry at a position of the whole collection; raises
  // OutOfBoundsException outside 0..Count()-1.
  std::string Name(int64_t position) const;
  int64_t NameCount(std::string_view name) const;
  void SetHeader(std::string_view name, std::string_view value);
  void SetHeader(std::string_view name, std::string_view value, int64_t position);
  // Leaves the name with this one value: every other entry written under the
  // name goes, whatever its key (also "name:" or "name:x", which a caller can
  // make by hand and NameCount does not see). A value already set keeps its
  // place.
  void SetSingleHeader(std::string_view name, std::string_view value);
  // The parsed text as it was given, or else the HTTP form of the entries.
  std::string Source() const;
  // By position of the whole collection: empty past the end; a negative
  // position raises OutOfBoundsException.
  std::string Value(int64_t position) const;
  std::string Value(std::string_view name) const { return Value(name, 0); }
  std::string Value(std::string_view name, int64_t position) const;

  // Tools of the HTTP client.
  static std::string_view DetermineEOLCharacter(std::string_view text);
  std::string FormatEmailHeaders() const;
  std::string FormatHTTPHeaders() const;
  bool HasHeader(std::string_view name) const { return headers_.HasKey(name); }
  void ParseHeaders(std::string_view text);

 private:
  static std::string KeyOf(std::string_view name, int64_t position);
  std::string FreeKey(std::string_view name);

  Dictionary headers_;
  std::string rawHeaders_;
  // Per folded name, a position below which every key is known to be taken,
  // so appending many values of one name stays linear.
  std::unordered_map<std::string, int64_t> firstFreeHint_;
};

}  // namespace zelborfm
