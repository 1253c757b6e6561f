// The property-list format and the player window's six lists: sizes, every
// entry read back, and the faults a list can have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exceptions.h"
#include "gui/controls.h"
#include "gui/movie_player.h"
#include "gui/property_list.h"
#include "gui/window.h"
#include "ui/window1_properties.h"

namespace zelborfm {
namespace {

// I, B, S, C, F and Y build int64_t, bool, string, Color, float and uint8_t entries.
// std::in_place_type fixes the variant alternative, so a literal 0 given to Y is stored as
// uint8_t, not int. EXPECT_EQ on two PropertyValues only matches when both hold the same
// alternative.
PropertyEntry I(const char* name, int64_t v) {
  return {name, PropertyValue(std::in_place_type<int64_t>, v)};
}
PropertyEntry B(const char* name, bool v) {
  return {name, PropertyValue(std::in_place_type<bool>, v)};
}
PropertyEntry S(const char* name, const char* v) {
  return {name, PropertyValue(std::in_place_type<std::string>, v)};
}
PropertyEntry C(const char* name, Color v) {
  return {name, PropertyValue(std::in_place_type<Color>, v)};
}
PropertyEntry F(const char* name, float v) {
  return {name, PropertyValue(std::in_place_type<float>, v)};
}
PropertyEntry Y(const char* name, uint8_t v) {
  return {name, PropertyValue(std::in_place_type<uint8_t>, v)};
}

// The -2^31 Index that every control list carries. It is stored in 8 little-endian bytes as 00 00
// 00 80 ff ff ff ff, as checked in ValuesAreLittleEndianInTheirDeclaredWidths.
constexpr int64_t kNoIndex = -2147483648LL;

// The 28 entries of a push-button list, in stored order; only name, left, width, tab index,
// caption and enabled differ between buttons. The order matters because decoding is compared index
// by index and encoding byte by byte. Caption lengths explain the sizes: "Play" and "Stop" give
// 362 bytes, and "?" is 3 characters shorter, giving 359.
std::vector<PropertyEntry> ButtonEntries(const char* name, int64_t left, int64_t width,
                                         int64_t tabIndex, const char* caption, bool enabled) {
  return {S("Name", name),       I("Index", kNoIndex),
          I("Left", left),       I("Top", 68),
          I("Width", width),     I("Height", 20),
          B("LockLeft", true),   B("LockTop", true),
          B("LockRight", false), B("LockBottom", false),
          I("TabPanelIndex", 0), I("TabIndex", tabIndex),
          B("TabStop", true),    S("Caption", caption),
          B("Default", false),   B("Cancel", false),
          B("Enabled", enabled), B("Visible", true),
          S("HelpTag", ""),      B("AutoDeactivate", true),
          I("ButtonStyle", 0),   S("TextFont", "System"),
          F("TextSize", 0.0f),   Y("TextUnit", 0),
          B("Bold", false),      B("Italic", false),
          B("Underline", false), S("InitialParent", "")};
}

// bytes is a stored list; cls supplies the declared types that decoding needs; size is the
// expected byte length; entries is the expected decode in stored order.
struct ListCase {
  const char* label;
  std::string_view bytes;
  const PropertyClass& cls;
  size_t size;
  std::vector<PropertyEntry> entries;
};

// One row per property list of the player window: the window itself (22 entries), the movie player
// (26), three buttons and the slider (25).
std::vector<ListCase> Window1Lists() {
  using namespace window1;
  return {
      {"Window",
       plist::View(kWindowProperties),
       Window::Class(),
       330,
       {I("Width", 212),
        I("Height", 99),
        I("MinWidth", 64),
        I("MinHeight", 64),
        I("MaxWidth", 32000),
        I("MaxHeight", 32000),
        I("Frame", 0),
        S("Title", "ZelborFM"),
        B("CloseButton", true),
        B("Resizeable", false),
        B("MaximizeButton", false),
        B("MinimizeButton", true),
        B("FullScreenButton", false),
        B("Composite", false),
        I("MacProcID", 0),
        I("Placement", 0),
        B("Visible", true),
        B("LiveResize", true),
        B("FullScreen", false),
        B("HasBackColor", false),
        C("BackColor", {0xff, 0xff, 0xff, 0}),
        B("MenuBarVisible", true)}},
      {"MoviePlayer1",
       plist::View(kMoviePlayer1Properties),
       MoviePlayer::Class(),
       341,
       {S("Name", "MoviePlayer1"),
        I("Index", kNoIndex),
        I("Left", 0),
        I("Top", 0),
        I("Width", 212),
        I("Height", 21),
        B("LockLeft", true),
        B("LockTop", true),
        B("LockRight", false),
        B("LockBottom", false),
        I("TabPanelIndex", 0),
        I("TabIndex", 0),
        B("TabStop", true),
        B("AutoResize", true),
        B("Border", false),
        B("Speaker", false),
        B("HasStep", false),
        B("Visible", false),
        S("HelpTag", ""),
        B("AutoDeactivate", false),
        I("PlayerType", 0),
        I("Controller", 0),
        B("AutoPlay", true),
        B("Looping", true),
        B("Palindrome", false),
        S("InitialParent", "")}},
      {"PushButton2", plist::View(kPushButton2Properties), PushButton::Class(), 362,
       ButtonEntries("PushButton2", 20, 67, 2, "Play", true)},
      {"PushButton1", plist::View(kPushButton1Properties), PushButton::Class(), 362,
       ButtonEntries("PushButton1", 99, 67, 3, "Stop", false)},
      {"PushButton3", plist::View(kPushButton3Properties), PushButton::Class(), 359,
       ButtonEntries("PushButton3", 178, 22, 5, "?", true)},
      {"Slider1",
       plist::View(kSlider1Properties),
       Slider::Class(),
       348,
       {S("Name", "Slider1"),   I("Index", kNoIndex),      I("Left", 20),
        I("Top", 33),           I("Width", 180),           I("Height", 23),
        B("LockLeft", true),    B("LockTop", true),        B("LockRight", false),
        B("LockBottom", false), I("TabPanelIndex", 0),     I("TabIndex", 6),
        B("TabStop", true),     B("Enabled", true),        B("Visible", true),
        S("HelpTag", ""),       B("AutoDeactivate", true), I("Minimum", 0),
        I("Value", 250),        I("Maximum", 250),         I("LineStep", 1),
        I("PageStep", 20),      B("LiveScroll", false),    I("TickStyle", 0),
        S("InitialParent", "")}},
  };
}

// The stored bytes carry only a name, a space and the raw value, with no type tag, so the decoder
// asks this lookup for each name's declared type. The lambda holds cls by reference.
PropertyTypeLookup LookupIn(const PropertyClass& cls) {
  return [&cls](std::string_view name) { return cls.TypeOf(name); };
}

TEST(PropertyListTest, EachListHasItsSizeAndDecodesToItsEntries) {
  for (const ListCase& c : Window1Lists()) {
    SCOPED_TRACE(c.label);
    // The byte length is checked before decoding, so a list of the wrong size is reported even if
    // it happens to decode.
    EXPECT_EQ(c.bytes.size(), c.size);
    const std::vector<PropertyEntry> decoded =
        DecodePropertyList(c.bytes, LookupIn(c.cls), c.cls.Name());
    // ASSERT ends the test here on a count mismatch, so the loop never indexes past either vector.
    ASSERT_EQ(decoded.size(), c.entries.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
      SCOPED_TRACE(c.entries[i].name);
      EXPECT_EQ(decoded[i].name, c.entries[i].name);
      EXPECT_EQ(decoded[i].value, c.entries[i].value);
    }
  }
}

TEST(PropertyListTest, EncodingTheEntriesGivesTheStoredBytesBack) {
  for (const ListCase& c : Window1Lists()) {
    SCOPED_TRACE(c.label);
    // Encoding is the exact inverse of decoding: the entries from Window1Lists must reproduce
    // every stored byte, widths and order included.
    EXPECT_EQ(EncodePropertyList(c.entries), std::string(c.bytes));
  }
}

TEST(PropertyListTest, ValuesAreLittleEndianInTheirDeclaredWidths) {
  // Width 212 = d4 00 .., Index -2^31 = 00 00 00 80 ff ff ff ff, Title
  // length 8, BackColor ff ff ff 00, TextSize 0.0f = four zero bytes.
  const std::string window(plist::View(window1::kWindowProperties));
  // 14 bytes are "Width " (6) plus an 8-byte integer whose first byte is 212 = 0xd4.
  EXPECT_EQ(window.substr(0, 14), std::string("Width \xd4\0\0\0\0\0\0\0", 14));
  const size_t title = window.find("Title ");
  ASSERT_NE(title, std::string::npos);
  // A string value is a 4-byte little-endian length, here 8, followed by that many bytes of text:
  // 12 bytes in all.
  EXPECT_EQ(window.substr(title + 6, 12), std::string("\x08\0\0\0ZelborFM", 12));
  // find would stop inside "HasBackColor ", which is stored earlier in the list; rfind reaches the
  // BackColor entry itself.
  const size_t color = window.rfind("BackColor ");  // not HasBackColor
  EXPECT_EQ(window.substr(color + 10, 4), std::string("\xff\xff\xff\x00", 4));

  const std::string button(plist::View(window1::kPushButton3Properties));
  const size_t index = button.find("Index ");
  EXPECT_EQ(button.substr(index + 6, 8), std::string("\0\0\0\x80\xff\xff\xff\xff", 8));
  const size_t size = button.find("TextSize ");
  // The 'T' right after four zero bytes is the start of the next name, TextUnit. This shows that a
  // single-precision value takes exactly 4 bytes, not 8.
  EXPECT_EQ(button.substr(size + 9, 5), std::string("\0\0\0\0T", 5));
}

TEST(PropertyListTest, SingleAndByteValuesRoundTrip) {
  // Each value is decoded at the width the PushButton class declares: 4 bytes for the float
  // TextSize, 1 byte for TextUnit and 8 bytes for the integer Width, which is -1.
  const auto list = plist::Make(plist::Single("TextSize", 12.5f), plist::Byte("TextUnit", 3),
                                plist::Integer("Width", -1));
  const auto decoded =
      DecodePropertyList(plist::View(list), LookupIn(PushButton::Class()), "PushButton");
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded[0].value, PropertyValue(12.5f));
  EXPECT_EQ(decoded[1].value, PropertyValue(std::in_place_type<uint8_t>, 3));
  EXPECT_EQ(decoded[2].value, PropertyValue(std::in_place_type<int64_t>, -1));
}

TEST(PropertyListTest, AnEmptyListHasNoEntries) {
  // Empty input decodes to no entries and raises no error.
  EXPECT_TRUE(DecodePropertyList("", LookupIn(Window::Class()), "Window").empty());
}

struct FaultCase {
  const char* label;
  std::string list;
  const char* messagePart;
};

// Each faulty list is decoded as a Window list. It must raise RuntimeException whose message holds
// both the case's own text and the "Property list of Window, byte " prefix.
TEST(PropertyListTest, FaultyListsRaiseAClearError) {
  // width is a valid 14-byte entry (6 + 8). title is 18 bytes: "Title " (6), a 4-byte length and 8
  // characters. The cases below are cut or extended from these. For example, width minus one byte
  // leaves 7 of the 8 value bytes. title minus one byte leaves 11 of the 12 bytes that the length
  // and text need, so the needed count covers both the length field and the text. A length of ff
  // ff ff ff with 3 bytes of text (13 bytes in all) is reported the same way as any short string.
  // Property names are matched with case here, unlike control names.
  const std::string width(plist::View(plist::Make(plist::Integer("Width", 300))));
  const std::string title(plist::View(plist::Make(plist::String("Title", "ZelborFM"))));
  const std::vector<FaultCase> cases = {
      {"name the class does not declare",
       width + std::string(plist::View(plist::Make(plist::Integer("Colour", 1)))),
       "Window has no property named \"Colour\""},
      {"a control's name on the window",
       std::string(plist::View(plist::Make(plist::String("Caption", "x")))),
       "no property named \"Caption\""},
      {"names are case-sensitive",
       std::string(plist::View(plist::Make(plist::Integer("width", 1)))),
       "no property named \"width\""},
      {"bytes after the last value", width + "Hei", "3 bytes after the last value"},
      {"a space-ended name with nothing after it", width + "Height ",
       "ends inside the integer value of \"Height\""},
      {"integer cut short", width.substr(0, width.size() - 1),
       "ends inside the integer value of \"Width\" (8 bytes needed, 7 left)"},
      {"string length cut short", title.substr(0, 8), "ends inside the string value of \"Title\""},
      {"string text cut short", title.substr(0, title.size() - 1), "(12 bytes needed, 11 left)"},
      {"string length far beyond the end",
       std::string("Title \xff\xff\xff\xff"
                   "abc",
                   13),
       "ends inside the string value"},
      {"empty name", " \x01", "empty property name"},
      {"boolean neither 0 nor 1", std::string("Visible \x02", 9),
       "boolean \"Visible\" has the value 2"},
      {"control characters in a name", std::string("Wid\nth \0\0\0\0\0\0\0\0", 15),
       "not printable ASCII"},
  };
  // Only a RuntimeException is caught; any other exception type escapes and fails the test.
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      DecodePropertyList(c.list, LookupIn(Window::Class()), "Window");
      // Reached only when decoding returns normally, which is itself a failure.
      ADD_FAILURE() << "no exception";
    } catch (const RuntimeException& e) {
      EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("Property list of Window, byte "), std::string::npos)
          << e.what();
    }
  }
}

TEST(PropertyListTest, FaultMessagesGiveTheOffsetOfTheBadEntry) {
  // The valid Width entry fills bytes 0 to 13, so the unknown "Nope" entry starts at byte 14. The
  // message must give that start offset.
  const std::string list = std::string(plist::View(plist::Make(plist::Integer("Width", 1)))) +
                           std::string(plist::View(plist::Make(plist::Integer("Nope", 1))));
  try {
    DecodePropertyList(list, LookupIn(Window::Class()), "Window");
    FAIL() << "no exception";
  } catch (const RuntimeException& e) {
    EXPECT_NE(std::string(e.what()).find("byte 14:"), std::string::npos) << e.what();
  }
}

// Find returns nullptr for a name the class does not declare. Each control class must see the
// shared names through its base classes but not a window-only name like Title.
TEST(PropertyListTest, ControlClassesFindTheirBaseClassesProperties) {
  // Name and Index come from Control, Left to InitialParent from RectControl.
  for (const PropertyClass* cls : {&PushButton::Class(), &Slider::Class(), &MoviePlayer::Class()}) {
    SCOPED_TRACE(std::string(cls->Name()));
    for (const char* name :
         {"Name", "Index", "Left", "Top", "Width", "Height", "LockLeft", "TabIndex", "TabStop",
          "Enabled", "Visible", "HelpTag", "InitialParent"})
      EXPECT_NE(cls->Find(name), nullptr) << name;
    EXPECT_EQ(cls->Find("Title"), nullptr);
  }
  // Properties of one control class do not leak into another: a slider has no Caption and a button
  // has no LiveScroll.
  EXPECT_EQ(Slider::Class().Find("Caption"), nullptr);
  EXPECT_EQ(PushButton::Class().Find("LiveScroll"), nullptr);
}

}  // namespace
}  // namespace zelborfm
