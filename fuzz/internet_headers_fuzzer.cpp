// InternetHeaders: parsing any text, then formatting and editing the result.
// Input: one control byte, then the header text.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/strings.h"
#include "fuzz_input.h"
#include "http/internet_headers.h"

using zelborfm::FoldCase;
using zelborfm::InternetHeaders;

namespace {

struct Entry {
  std::string name;
  std::string value;
};

std::vector<Entry> Entries(const InternetHeaders& h) {
  std::vector<Entry> out;
  for (int64_t i = 0; i < h.Count(); ++i) out.push_back({h.Name(i), h.Value(i)});
  return out;
}

// Positions per name: entry i is value k of its name, where k counts the
// earlier entries of the same name; the name counts add up to the whole.
void CheckPositions(const InternetHeaders& h) {
  std::map<std::string, int64_t> seen;
  for (int64_t i = 0; i < h.Count(); ++i) {
    const std::string name = h.Name(i);
    FUZZ_CHECK(name.find(':') == std::string::npos);
    int64_t& k = seen[FoldCase(name)];
    FUZZ_CHECK(h.Value(name, k) == h.Value(i));
    ++k;
  }
  int64_t total = 0;
  for (const auto& [folded, count] : seen) {
    FUZZ_CHECK(h.NameCount(folded) == count);
    FUZZ_CHECK(h.HasHeader(folded));
    std::string joined;
    for (int64_t k = 0; k < count; ++k) {
      if (k) joined += ", ";
      joined += h.Value(folded, k);
    }
    FUZZ_CHECK(h.CommaSeparatedValues(folded) == joined);
    total += count;
  }
  FUZZ_CHECK(total == h.Count());
  FUZZ_CHECK(h.Value(h.Count()).empty());
}

// Formatting gives text that parses back to the same entries, as long as no
// name or value holds a line end and no name after the first starts with a
// blank (which would read as a folded line).
bool Formattable(const std::vector<Entry>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.name.find_first_of("\r\n") != std::string::npos) return false;
    if (e.value.find_first_of("\r\n") != std::string::npos) return false;
    if (i > 0 && !e.name.empty() && (e.name[0] == ' ' || e.name[0] == '\t')) return false;
    // A trailing blank run of a value stays; a leading one is trimmed on parse.
    if (!e.value.empty() && (e.value[0] == ' ' || e.value[0] == '\t')) return false;
  }
  return true;
}

void CheckRoundTrip(const InternetHeaders& h) {
  const std::vector<Entry> entries = Entries(h);
  if (!Formattable(entries)) return;
  const std::string formatted = h.FormatHTTPHeaders();
  InternetHeaders again;
  again.ParseHeaders(formatted);
  const std::vector<Entry> back = Entries(again);
  FUZZ_CHECK(back.size() == entries.size());
  for (size_t i = 0; i < back.size(); ++i) {
    FUZZ_CHECK(back[i].name == entries[i].name);
    FUZZ_CHECK(back[i].value == entries[i].value);
  }
  FUZZ_CHECK(again.FormatHTTPHeaders() == formatted);
}

void Edit(InternetHeaders& h, uint8_t control) {
  if (h.Count() == 0) return;
  const std::string name = h.Name(control % h.Count());
  const int64_t before = h.Count();
  const int64_t n = h.NameCount(name);
  FUZZ_CHECK(n >= 1);

  // Deleting one position moves every later value of the name down one.
  const int64_t position = (control >> 3) % n;
  std::vector<std::string> expected;
  for (int64_t k = 0; k < n; ++k)
    if (k != position) expected.push_back(h.Value(name, k));
  h.Delete(name, position);
  FUZZ_CHECK(h.Count() == before - 1);
  FUZZ_CHECK(h.NameCount(name) == n - 1);
  for (int64_t k = 0; k < n - 1; ++k) FUZZ_CHECK(h.Value(name, k) == expected[size_t(k)]);
  CheckPositions(h);

  h.AppendHeader(name, "appended");
  FUZZ_CHECK(h.NameCount(name) == n);
  FUZZ_CHECK(h.Value(name, n - 1) == "appended");
  CheckPositions(h);

  if (control & 4) {
    h.SetHeader(name, "only");
    FUZZ_CHECK(h.NameCount(name) == 1);
    FUZZ_CHECK(h.Value(name) == "only");
  } else {
    h.Delete(name);
    FUZZ_CHECK(h.NameCount(name) == 0);
    FUZZ_CHECK(!h.HasHeader(name));
    FUZZ_CHECK(h.Count() == before - n);
  }
  CheckPositions(h);
  (void)h.FormatEmailHeaders();
  CheckRoundTrip(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zelborfm::fuzz::FuzzInput in(data, size);
  const uint8_t control = in.Byte();
  const std::string text(in.Rest());

  InternetHeaders h;
  h.ParseHeaders(text);
  FUZZ_CHECK(h.Source() == text);
  CheckPositions(h);
  (void)h.FormatEmailHeaders();
  (void)InternetHeaders::DetermineEOLCharacter(text);
  CheckRoundTrip(h);
  Edit(h, control);

  // Parsing again replaces everything.
  h.ParseHeaders(text);
  CheckPositions(h);
  return 0;
}
