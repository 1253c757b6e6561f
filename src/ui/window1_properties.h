/*
 * Builds the player window's property lists at compile time with Make from named, typed values:
 * Window1::Layout applies the window's list, and CreateControls0 applies each control's list right
 * after adding the control. The three buttons share one list shape through ButtonProperties. Each
 * static_assert pins a list's size, so a changed name, value or field count shows up when
 * building.
 */
#pragma once
// The player window's six property lists, stored as bytes. The window's list
// is applied by Window1::Layout, each control's when it is created.
#include "gui/property_list.h"

namespace zelborfm::window1 {

using namespace plist;

// Not part of a control array.
inline constexpr int64_t kNoIndex = -2147483648LL;

// The other lists fit inside this window: the slider spans 20 to 200 across and 33 to 56 down, the
// buttons reach 88 down, all within 212 by 99.
inline constexpr auto kWindowProperties = Make(  //
    Integer("Width", 212), Integer("Height", 99), Integer("MinWidth", 64), Integer("MinHeight", 64),
    Integer("MaxWidth", 32000), Integer("MaxHeight", 32000), Integer("Frame", 0),
    String("Title", "ZelborFM"), Boolean("CloseButton", true), Boolean("Resizeable", false),
    Boolean("MaximizeButton", false), Boolean("MinimizeButton", true),
    Boolean("FullScreenButton", false), Boolean("Composite", false), Integer("MacProcID", 0),
    Integer("Placement", 0), Boolean("Visible", true), Boolean("LiveResize", true),
    Boolean("FullScreen", false), Boolean("HasBackColor", false),
    ColorValue("BackColor", Color{0xff, 0xff, 0xff, 0x00}), Boolean("MenuBarVisible", true));
static_assert(kWindowProperties.size() == 330);

// The player takes the window's full width of 212 but has Visible false, so only the buttons and
// the slider show.
inline constexpr auto kMoviePlayer1Properties = Make(  //
    String("Name", "MoviePlayer1"), Integer("Index", kNoIndex), Integer("Left", 0),
    Integer("Top", 0), Integer("Width", 212), Integer("Height", 21), Boolean("LockLeft", true),
    Boolean("LockTop", true), Boolean("LockRight", false), Boolean("LockBottom", false),
    Integer("TabPanelIndex", 0), Integer("TabIndex", 0), Boolean("TabStop", true),
    Boolean("AutoResize", true), Boolean("Border", false), Boolean("Speaker", false),
    Boolean("HasStep", false), Boolean("Visible", false), String("HelpTag", ""),
    Boolean("AutoDeactivate", false), Integer("PlayerType", 0), Integer("Controller", 0),
    Boolean("AutoPlay", true), Boolean("Looping", true), Boolean("Palindrome", false),
    String("InitialParent", ""));
static_assert(kMoviePlayer1Properties.size() == 341);

// The three buttons differ in name, place, width, tab order, caption and
// whether they start enabled.
template <size_t N, size_t C>
constexpr auto ButtonProperties(const char (&name)[N], int64_t left, int64_t width,
                                int64_t tabIndex, const char (&caption)[C], bool enabled) {
  // Every button sits at Top 68 with Height 20; with lefts 20, 99 and 178 and widths 67, 67 and
  // 22, neighbours are 12 apart (20+67=87 to 99, 99+67=166 to 178) and the last ends at 200, in
  // line with the slider.
  return Make(String("Name", name), Integer("Index", kNoIndex), Integer("Left", left),
              Integer("Top", 68), Integer("Width", width), Integer("Height", 20),
              Boolean("LockLeft", true), Boolean("LockTop", true), Boolean("LockRight", false),
              Boolean("LockBottom", false), Integer("TabPanelIndex", 0),
              Integer("TabIndex", tabIndex), Boolean("TabStop", true), String("Caption", caption),
              Boolean("Default", false), Boolean("Cancel", false), Boolean("Enabled", enabled),
              Boolean("Visible", true), String("HelpTag", ""), Boolean("AutoDeactivate", true),
              Integer("ButtonStyle", 0), String("TextFont", "System"), Single("TextSize", 0.0f),
              Byte("TextUnit", 0), Boolean("Bold", false), Boolean("Italic", false),
              Boolean("Underline", false), String("InitialParent", ""));
}

// Play starts enabled and Stop disabled, the pair the window's Play and Stop handlers swap; tab
// indexes 2, 3 and 5, then the slider's 6, set the focus order.
inline constexpr auto kPushButton2Properties =
    ButtonProperties("PushButton2", 20, 67, 2, "Play", true);
static_assert(kPushButton2Properties.size() == 362);

inline constexpr auto kPushButton1Properties =
    ButtonProperties("PushButton1", 99, 67, 3, "Stop", false);
static_assert(kPushButton1Properties.size() == 362);

inline constexpr auto kPushButton3Properties =
    ButtonProperties("PushButton3", 178, 22, 5, "?", true);
// This size is 3 below the other two buttons', as "?" is 3 characters shorter than "Play" or
// "Stop".
static_assert(kPushButton3Properties.size() == 359);

// Value equals Maximum at 250, so the slider starts at its top, and Window1 passes that value to
// SetVolume as it is.
inline constexpr auto kSlider1Properties = Make(  //
    String("Name", "Slider1"), Integer("Index", kNoIndex), Integer("Left", 20), Integer("Top", 33),
    Integer("Width", 180), Integer("Height", 23), Boolean("LockLeft", true),
    Boolean("LockTop", true), Boolean("LockRight", false), Boolean("LockBottom", false),
    Integer("TabPanelIndex", 0), Integer("TabIndex", 6), Boolean("TabStop", true),
    Boolean("Enabled", true), Boolean("Visible", true), String("HelpTag", ""),
    Boolean("AutoDeactivate", true), Integer("Minimum", 0), Integer("Value", 250),
    Integer("Maximum", 250), Integer("LineStep", 1), Integer("PageStep", 20),
    Boolean("LiveScroll", false), Integer("TickStyle", 0), String("InitialParent", ""));
static_assert(kSlider1Properties.size() == 348);

}  // namespace zelborfm::window1
