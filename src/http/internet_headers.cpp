/*
 * Keeps header fields in one ordered Dictionary in which a name can hold several values: position
 * 0 is stored under the bare name and position k under "name:k". AppendHeader stores each new
 * value at the lowest free key that FreeKey finds. FreeKey uses a per-name hint, so every delete,
 * and SetSingleHeader, drops that name's hint, because a lower key may now be free. ParseHeaders
 * keeps the raw text, clears all entries, joins continuation lines and appends each "name: value"
 * line. FormatHTTPHeaders and FormatEmailHeaders write the entries back out, with the ":k" suffix
 * removed from each key.
 */
#include "http/internet_headers.h"

#include "base/strings.h"

namespace zelborfm {

namespace {

// Takes the text before the first colon, or the whole key when it has none: "Received:2" gives
// "Received" and "Date" gives "Date".
std::string_view NamePart(std::string_view key) { return key.substr(0, key.find(':')); }

std::string_view TrimLeadingBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

void AppendLine(std::string& out, std::string_view name, std::string_view value) {
  // The CRLF goes only between lines, so the result never ends with a line end.
  if (!out.empty()) out += kCRLF;
  out.append(name).append(": ").append(value);
}

}  // namespace

std::string InternetHeaders::KeyOf(std::string_view name, int64_t position) {
  std::string key(name);
  // Position 0 is the bare name, so ("To", 0) gives "To" and ("To", 2) gives "To:2".
  if (position != 0) key.append(":").append(std::to_string(position));
  return key;
}

// The lowest free key of the name: the bare name, else name:1, name:2, ...
// (built on the text before the name's first colon). The hint skips the
// positions already known to be taken.
std::string InternetHeaders::FreeKey(std::string_view name) {
  // A free key is returned unchanged, even one such as "X:5" passed in by the positional
  // SetHeader.
  if (!headers_.HasKey(name)) return std::string(name);
  std::string_view base = NamePart(name);
  // The hint is keyed by the folded base, so "To" and "TO" share one hint.
  int64_t& hint = firstFreeHint_[FoldCase(base)];
  // Example: with "To" and "To:1" taken and no hint, k=1 is taken and k=2 is free, so "To:2" is
  // returned and the hint becomes 3.
  int64_t k = hint > 1 ? hint : 1;
  std::string key;
  for (;; ++k) {
    key = KeyOf(base, k);
    if (!headers_.HasKey(key)) break;
  }
  hint = k + 1;
  return key;
}

void InternetHeaders::AppendHeader(std::string_view name, std::string_view value) {
  headers_.SetValue(FreeKey(name), std::string(value));
}

std::string InternetHeaders::CommaSeparatedValues(std::string_view name) const {
  std::string out;
  // Values 0..NameCount-1 are joined with ", "; an absent name gives an empty string.
  int64_t n = NameCount(name);
  for (int64_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += Value(name, i);
  }
  return out;
}

void InternetHeaders::Delete(std::string_view name) {
  int64_t n = NameCount(name);
  if (n == 0) return;
  // Positions below the hint are about to be freed, so the hint has to go.
  firstFreeHint_.erase(FoldCase(NamePart(name)));
  for (int64_t i = 0; i < n; ++i) headers_.Remove(KeyOf(name, i));
}

void InternetHeaders::Delete(std::string_view name, int64_t position) {
  std::string key = KeyOf(name, position);
  if (!headers_.HasKey(key)) return;
  firstFreeHint_.erase(FoldCase(NamePart(name)));
  headers_.Remove(key);
  // Close the gap: every later value moves down one position.
  for (int64_t p = position + 1;; ++p) {
    std::string next = KeyOf(name, p);
    if (!headers_.HasKey(next)) break;
    headers_.SetValue(KeyOf(name, p - 1), headers_.Value(next));
    headers_.Remove(next);
  }
}

void InternetHeaders::DeleteAllHeaders() {
  headers_.Clear();
  firstFreeHint_.clear();
}

std::string InternetHeaders::Name(int64_t position) const {
  return std::string(NamePart(headers_.Key(position)));
}

int64_t InternetHeaders::NameCount(std::string_view name) const {
  // Counts positions 0, 1, 2, ... and stops at the first missing key.
  if (!headers_.HasKey(name)) return 0;
  int64_t n = 1;
  while (headers_.HasKey(KeyOf(name, n))) ++n;
  return n;
}

void InternetHeaders::SetHeader(std::string_view name, std::string_view value) {
  // A name with several values loses all of them first; a single value is simply overwritten.
  if (NameCount(name) > 1) Delete(name);
  headers_.SetValue(name, std::string(value));
}

void InternetHeaders::SetHeader(std::string_view name, std::string_view value, int64_t position) {
  std::string key = KeyOf(name, position);
  // A missing key is added under exactly that key, because FreeKey returns a free key unchanged.
  if (headers_.HasKey(key))
    headers_.SetValue(key, std::string(value));
  else
    AppendHeader(key, value);
}

void InternetHeaders::SetSingleHeader(std::string_view name, std::string_view value) {
  // Walks backwards so that removing an entry cannot shift the indexes still to be visited; the
  // bare-name key is kept, so its value is overwritten in place.
  for (int64_t i = Count() - 1; i >= 0; --i) {
    const std::string key = headers_.Key(i);
    if (EqualsIgnoreCase(NamePart(key), name) && !EqualsIgnoreCase(key, name)) headers_.Remove(key);
  }
  firstFreeHint_.erase(FoldCase(NamePart(name)));
  headers_.SetValue(name, std::string(value));
}

std::string InternetHeaders::Source() const {
  return rawHeaders_.empty() ? FormatHTTPHeaders() : rawHeaders_;
}

std::string InternetHeaders::Value(int64_t position) const {
  if (position > Count() - 1) return {};
  return headers_.Value(headers_.Key(position));
}

std::string InternetHeaders::Value(std::string_view name, int64_t position) const {
  // Position 0, and any negative position, reads the bare name; a missing key gives an empty
  // string.
  return headers_.Lookup(position < 1 ? std::string(name) : KeyOf(name, position), {});
}

std::string_view InternetHeaders::DetermineEOLCharacter(std::string_view text) {
  // CRLF is tested before LF because CRLF text also contains LF; text with no line end falls back
  // to CRLF.
  if (text.find("\r\n") != std::string_view::npos) return "\r\n";
  if (text.find('\n') != std::string_view::npos) return "\n";
  if (text.find('\r') != std::string_view::npos) return "\r";
  return "\r\n";
}

std::string InternetHeaders::FormatHTTPHeaders() const {
  std::string out;
  for (int64_t i = 0; i < Count(); ++i) {
    const std::string& key = headers_.Key(i);
    AppendLine(out, NamePart(key), headers_.Value(key));
  }
  return out;
}

std::string InternetHeaders::FormatEmailHeaders() const {
  std::string out;
  auto single = [&](std::string_view name) {
    if (HasHeader(name)) AppendLine(out, name, Value(name));
  };
  single("Return-Path");
  int64_t received = NameCount("Received");
  for (int64_t i = 0; i < received; ++i) AppendLine(out, "Received", Value("Received", i));
  single("Date");
  single("Subject");
  single("From");
  if (NameCount("To") > 0) AppendLine(out, "To", CommaSeparatedValues("To"));
  if (NameCount("CC") > 0) AppendLine(out, "CC", CommaSeparatedValues("CC"));
  // The names are folded and set between colons, so a lookup of ":name:" matches only whole names.
  // BCC is in the list but is never written.
  static const std::string kWritten =
      FoldCase(":Date:Subject:From:To:CC:BCC:Received:Return-Path:");
  for (int64_t i = 0; i < Count(); ++i) {
    const std::string& key = headers_.Key(i);
    std::string_view name = NamePart(key);
    // Example: "Cc" folds to "cc", and ":cc:" is found, so it is skipped because it was already
    // written as CC.
    if (kWritten.find(":" + FoldCase(name) + ":") != std::string::npos) continue;
    AppendLine(out, name, headers_.Value(key));
  }
  return out;
}

void InternetHeaders::ParseHeaders(std::string_view text) {
  rawHeaders_ = std::string(text);
  std::string_view eol = DetermineEOLCharacter(text);
  DeleteAllHeaders();
  std::string eolBlank(eol), eolTab(eol);
  eolBlank += ' ';
  eolTab += '\t';
  // A line end followed by a blank or a tab marks a continuation line, so it becomes one space.
  std::string unfolded = ReplaceAll(ReplaceAll(text, eolBlank, " "), eolTab, " ");
  std::string_view rest = unfolded;
  while (true) {
    size_t end = rest.find(eol);
    std::string_view line = rest.substr(0, end);
    size_t colon = line.find(':');
    // Lines without a colon, blank lines included, are dropped. Only leading blanks are trimmed
    // from the value, and a repeated name goes to name:1, name:2, and so on.
    if (colon != std::string_view::npos)
      AppendHeader(line.substr(0, colon), TrimLeadingBlanks(line.substr(colon + 1)));
    // The last line, which has no line end, is handled before the loop stops.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + eol.size());
  }
}

}  // namespace zelborfm
