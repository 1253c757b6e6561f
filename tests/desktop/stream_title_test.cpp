// A station's title as the desktop gets it: whatever bytes the station sends,
// valid UTF-8 without control characters, and never longer than the bound.
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "media/stream_player.h"

namespace zelborfm {
namespace {

TEST(StreamTitle, OddBytesBecomeTextThatTheDesktopCanShow) {
  struct {
    const char* why;
    std::string raw;
    std::string clean;
  } rows[] = {
      {"plain", "Artist - Title", "Artist - Title"},
      {"UTF-8 kept", "Zelbor \xc3\xa9t\xc3\xa9", "Zelbor \xc3\xa9t\xc3\xa9"},
      {"Latin-1 byte replaced", "Caf\xe9 Song", "Caf\xef\xbf\xbd Song"},
      {"control characters", "One\r\nTwo\tThree\x01", "One  Two Three"},
      {"trimmed", "  spaced  ", "spaced"},
      {"only blanks", " \n\t ", ""},
      {"a NUL inside", std::string("a\0b", 3),
       "a\xef\xbf\xbd"
       "b"},
      {"empty", "", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(CleanStreamTitle(row.raw), row.clean) << row.why;
}

TEST(StreamTitle, ALongTitleIsCutAtACharacterBoundary) {
  std::string raw;
  for (int i = 0; i < 5000; ++i) raw += "\xe2\x82\xac";  // the euro sign, 3 bytes
  const std::string clean = CleanStreamTitle(raw);
  EXPECT_LE(clean.size(), kMaxTitleBytes);
  EXPECT_GT(clean.size(), kMaxTitleBytes - 3);
  EXPECT_EQ(clean.size() % 3, 0u) << "a character was cut in half";
  EXPECT_EQ(
      QString::fromUtf8(clean.data(), static_cast<qsizetype>(clean.size())).toUtf8().toStdString(),
      clean);
}

}  // namespace
}  // namespace zelborfm
