/*
 * These tests cover a header collection that keeps name/value entries in order, looks names up
 * without regard to case, and numbers each name's values by position. ParseHeaders replaces the
 * collection with what it finds in a text, unfolding continued lines and skipping lines without a
 * colon; Source then gives that text back unchanged. Without a parse, Source formats the entries.
 * Append, set and delete edit entries by name and position, and setting past the end leaves a gap
 * that later appends fill. The collection also formats its entries as HTTP or email headers.
 */
#include "http/internet_headers.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/exceptions.h"

namespace zelborfm {
namespace {

// name -> value pairs in the collection's order.
std::vector<std::pair<std::string, std::string>> Entries(const InternetHeaders& h) {
  // Entries reads by overall index 0 to Count-1, so the pairs come out in the collection's order,
  // and several tests compare that whole order.
  std::vector<std::pair<std::string, std::string>> out;
  for (int64_t i = 0; i < h.Count(); ++i) out.emplace_back(h.Name(i), h.Value(i));
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(InternetHeaders, ParsesBlockWithRepeatedNames) {
  InternetHeaders h;
  h.ParseHeaders(
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n");
  // The status line has no colon and is skipped, which leaves three entries. Set-Cookie position 1
  // is its second value.
  EXPECT_EQ(h.Count(), 3);
  EXPECT_EQ(h.NameCount("set-cookie"), 2);
  EXPECT_EQ(h.Value("Set-Cookie", 1), "b=2");
  EXPECT_EQ(h.Value("SET-COOKIE"), "a=1");
  EXPECT_EQ(h.CommaSeparatedValues("Set-Cookie"), "a=1, b=2");
  // A missing name yields an empty string, not an exception.
  EXPECT_EQ(h.Value("content-length"), "");
  EXPECT_EQ(h.CommaSeparatedValues("X-None"), "");
}

struct ParseCase {
  const char* comment;
  std::string text;
  Pairs expected;
};

// PrintTo makes gtest label each case by its comment instead of dumping the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.comment; }

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesEntries) {
  InternetHeaders h;
  h.ParseHeaders(GetParam().text);
  EXPECT_EQ(Entries(h), GetParam().expected) << GetParam().comment;
  // Source must return the exact text given to ParseHeaders, however the entries were unfolded.
  EXPECT_EQ(h.Source(), GetParam().text) << "the parsed text comes back byte for byte";
}

// In the CR LF case, the text holds CR LF, so that becomes the line end, and the lone LF after "1"
// stays inside A's value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTable,
    ::testing::Values(
        ParseCase{"later colons stay in the value", "X-Time:10:20:30", {{"X-Time", "10:20:30"}}},
        ParseCase{"blanks before the colon stay in the name, trailing blanks in the value",
                  "X-A :  v  ",
                  {{"X-A ", "v  "}}},
        ParseCase{"tab continuation unfolds to one blank",
                  "Subject: one\r\n\ttwo\r\n",
                  {{"Subject", "one two"}}},
        ParseCase{"LF-only text unfolds LF and blank",
                  "Subject: one\n two\nX: y\n",
                  {{"Subject", "one two"}, {"X", "y"}}},
        ParseCase{"only the line end and one blank fold", "A: 1\r\n   2", {{"A", "1   2"}}},
        ParseCase{"CR LF text keeps a lone LF inside its line",
                  "A: 1\nB: 2\r\nC: 3",
                  {{"A", "1\nB: 2"}, {"C", "3"}}},
        ParseCase{"CR-only text", "A: 1\rB: 2", {{"A", "1"}, {"B", "2"}}},
        ParseCase{"no line end at all is one line", "A: 1 B: 2", {{"A", "1 B: 2"}}},
        ParseCase{
            "lines without a colon are skipped", "HTTP/1.1 404 Not Found\r\nstray\r\n\r\n", {}},
        ParseCase{
            "an empty name and an empty value are kept", ": v\r\nE:", {{"", "v"}, {"E", ""}}}));

TEST(InternetHeaders, DetermineEOLCharacter) {
  // A CR LF anywhere wins, so "\r\n" is chosen even though LF comes first. Otherwise LF beats CR,
  // CR comes last, and a text with no line end defaults to CR LF.
  EXPECT_EQ(InternetHeaders::DetermineEOLCharacter("a\nb\r\nc"), "\r\n");
  EXPECT_EQ(InternetHeaders::DetermineEOLCharacter("a\rb\nc"), "\n");
  EXPECT_EQ(InternetHeaders::DetermineEOLCharacter("a\rb"), "\r");
  EXPECT_EQ(InternetHeaders::DetermineEOLCharacter("ab"), "\r\n");
}

TEST(InternetHeaders, ParsingReplacesEverything) {
  InternetHeaders h;
  h.AppendHeader("Old", "1");
  // The parse drops Old before adding the two New values.
  h.ParseHeaders("New: 2\r\nNew: 3");
  EXPECT_EQ(Entries(h), (Pairs{{"New", "2"}, {"New", "3"}}));
  // Appending after a parse still finds the first free position.
  h.AppendHeader("new", "4");
  EXPECT_EQ(h.NameCount("NEW"), 3);
  EXPECT_EQ(h.Value("New", 2), "4");
}

TEST(InternetHeaders, SourceIsTheParsedTextEvenAfterChanges) {
  InternetHeaders h;
  const std::string text = "HTTP/1.0 200 OK\r\nA: 1\r\n";
  h.ParseHeaders(text);
  // Source keeps the parsed text through set, delete, append and clear; only Count reflects those
  // edits.
  h.SetHeader("A", "2");
  h.Delete("A");
  h.AppendHeader("B", "3");
  h.DeleteAllHeaders();
  EXPECT_EQ(h.Source(), text);
  EXPECT_EQ(h.Count(), 0);
}

TEST(InternetHeaders, SourceOfBuiltCollectionIsHTTPForm) {
  InternetHeaders h;
  EXPECT_EQ(h.Source(), "");
  h.AppendHeader("Accept", "*/*");
  h.SetHeader("Accept-Language", "en");
  h.AppendHeader("Accept", "text/html");
  // A collection that was never parsed formats its entries for Source. Entries are joined by CR LF
  // with no trailing line end, and the second Accept keeps its place after Accept-Language instead
  // of merging.
  EXPECT_EQ(h.Source(), "Accept: */*\r\nAccept-Language: en\r\nAccept: text/html");
  EXPECT_EQ(h.FormatHTTPHeaders(), h.Source());
}

TEST(InternetHeaders, DeletePositionClosesTheGap) {
  InternetHeaders h;
  h.AppendHeader("A", "1");
  h.AppendHeader("A", "2");
  // Deleting position 0 shifts the later value down, so "2" becomes position 0.
  h.Delete("A", 0);
  EXPECT_EQ(h.Value("A"), "2");
  EXPECT_EQ(h.NameCount("A"), 1);

  InternetHeaders g;
  for (const char* v : {"0", "1", "2", "3"}) g.AppendHeader("X", v);
  g.Delete("x", 1);
  EXPECT_EQ(g.CommaSeparatedValues("X"), "0, 2, 3");
  g.Delete("X", 7);  // not there: nothing happens
  EXPECT_EQ(g.NameCount("X"), 3);
  g.AppendHeader("X", "4");  // lands after the moved values
  EXPECT_EQ(g.CommaSeparatedValues("X"), "0, 2, 3, 4");
}

TEST(InternetHeaders, DeleteNameRemovesAllValues) {
  InternetHeaders h;
  h.AppendHeader("A", "1");
  h.AppendHeader("A", "2");
  h.AppendHeader("B", "3");
  h.Delete("a");
  EXPECT_EQ(Entries(h), (Pairs{{"B", "3"}}));
  h.Delete("missing");
  EXPECT_EQ(h.Count(), 1);
}

TEST(InternetHeaders, SetHeaderLeavesExactlyOneValue) {
  InternetHeaders h;
  for (const char* v : {"1", "2", "3"}) h.AppendHeader("A", v);
  h.SetHeader("a", "new");
  EXPECT_EQ(h.NameCount("A"), 1);
  EXPECT_EQ(h.Value("A"), "new");
  EXPECT_EQ(h.Count(), 1);
}

TEST(InternetHeaders, SetHeaderAtPositionPastTheEnd) {
  InternetHeaders h;
  h.AppendHeader("A", "0");
  h.AppendHeader("A", "1");
  // Setting position 3 while only 0 and 1 exist leaves a gap at 2. NameCount counts the 2 values
  // held, not the highest position.
  h.SetHeader("A", "3", 3);
  EXPECT_EQ(h.NameCount("A"), 2);
  EXPECT_EQ(h.Value("A", 3), "3");
  h.SetHeader("A", "one", 1);
  EXPECT_EQ(h.Value("A", 1), "one");
  // Position 1 already exists, so it is replaced and the total stays 3.
  EXPECT_EQ(h.Count(), 3);
  // The gap at position 2 is the first free one.
  h.AppendHeader("A", "2");
  EXPECT_EQ(h.NameCount("A"), 4);
  EXPECT_EQ(h.CommaSeparatedValues("A"), "0, one, 2, 3");
}

TEST(InternetHeaders, PositionsOutOfRange) {
  InternetHeaders h;
  h.AppendHeader("A", "1");
  // Value past the end returns empty while Name throws, and a negative overall index throws for
  // both.
  EXPECT_EQ(h.Value(h.Count()), "");
  EXPECT_THROW(h.Name(h.Count()), OutOfBoundsException);
  EXPECT_THROW(h.Name(-1), OutOfBoundsException);
  EXPECT_THROW(h.Value(int64_t{-1}), OutOfBoundsException);
  // A negative per-name position does not throw; here it gives the name's only value.
  EXPECT_EQ(h.Value("A", -5), "1");
  EXPECT_FALSE(h.HasHeader("B"));
  EXPECT_TRUE(h.HasHeader("a"));
}

TEST(InternetHeaders, OrderIsStableWhileUnchanged) {
  InternetHeaders h;
  // Fifty values are spread over seven names, H0 to H6. Two reads with no change in between must
  // give the same order and the same text.
  for (int i = 0; i < 50; ++i) h.AppendHeader("H" + std::to_string(i % 7), std::to_string(i));
  auto first = Entries(h);
  EXPECT_EQ(Entries(h), first);
  EXPECT_EQ(h.FormatHTTPHeaders(), h.FormatHTTPHeaders());
}

TEST(InternetHeaders, EmailForm) {
  InternetHeaders h;
  h.AppendHeader("To", "a");
  h.AppendHeader("To", "b");
  h.AppendHeader("BCC", "c");
  h.AppendHeader("X-Mailer", "m");
  // In this collection, BCC is left out and both To values share one comma-separated line.
  EXPECT_EQ(h.FormatEmailHeaders(), "To: a, b\r\nX-Mailer: m");

  InternetHeaders m;
  m.AppendHeader("x-other", "o");
  m.AppendHeader("cc", "c1");
  m.AppendHeader("Subject", "s1");
  m.AppendHeader("Subject", "s2");
  m.AppendHeader("Received", "r1");
  m.AppendHeader("Received", "r2");
  m.AppendHeader("From", "f");
  m.AppendHeader("Date", "d");
  m.AppendHeader("Return-Path", "p");
  m.AppendHeader("Path", "kept");  // not one of the fixed names
  // The fixed names come first, in the order Return-Path, Received, Date, Subject, From, CC, with
  // cc written as CC. Received keeps every line but Subject only its first. Other names follow in
  // insertion order, Path among them.
  EXPECT_EQ(m.FormatEmailHeaders(),
            "Return-Path: p\r\nReceived: r1\r\nReceived: r2\r\nDate: d\r\nSubject: s1\r\n"
            "From: f\r\nCC: c1\r\nx-other: o\r\nPath: kept");
}

TEST(InternetHeaders, ManyValuesOfOneNameParseInOrder) {
  std::string block = "HTTP/1.0 200 OK\r\n";
  // 4000 values of one name check that per-name positions follow parse order at the start, the end
  // and the middle.
  const int n = 4000;
  for (int i = 0; i < n; ++i) block += "X-Many: " + std::to_string(i) + "\r\n";
  InternetHeaders h;
  h.ParseHeaders(block);
  ASSERT_EQ(h.NameCount("x-many"), n);
  EXPECT_EQ(h.Value("X-Many", 0), "0");
  EXPECT_EQ(h.Value("X-Many", n - 1), std::to_string(n - 1));
  EXPECT_EQ(h.Value("X-Many", 1234), "1234");
}

}  // namespace
}  // namespace zelborfm
