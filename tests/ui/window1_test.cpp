// The player window as built from its property lists, on real Qt widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QPushButton>
#include <QSlider>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "gui/application.h"
#include "gui/window.h"
#include "support/gui/gui_app.h"
#include "support/qt_wait.h"
#include "ui/window1.h"
#include "ui/window1_properties.h"

namespace zelborfm {
namespace {

using testing::GuiTest;

// Each test starts from Window1::Instance(), the window built from its six property lists.
class Window1Test : public GuiTest {
 protected:
  void SetUp() override { window_ = Window1::Instance(); }
  QWidget* WidgetOf(const char* name) { return window_->ControlByName(name)->Widget(); }
  Ref<Window1> window_;
};

// Controls are created in the order their lists are stored. Each named accessor must return the
// very object that ControlByName finds.
TEST_F(Window1Test, HasExactlyTheFiveControlsByName) {
  ASSERT_EQ(window_->ControlCount(), 5);
  const std::vector<std::pair<const char*, std::string_view>> expected = {
      {"MoviePlayer1", "MoviePlayer"},
      {"PushButton2", "PushButton"},
      {"PushButton1", "PushButton"},
      {"PushButton3", "PushButton"},
      {"Slider1", "Slider"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    // Created in this order, each found by its name.
    EXPECT_EQ(window_->ControlAt(static_cast<int64_t>(i))->Name(), expected[i].first);
    ASSERT_NE(window_->ControlByName(expected[i].first), nullptr);
    EXPECT_EQ(window_->ControlByName(expected[i].first)->ClassName(), expected[i].second);
  }
  EXPECT_EQ(window_->MoviePlayer1().get(), window_->ControlByName("MoviePlayer1").get());
  EXPECT_EQ(window_->PushButton2().get(), window_->ControlByName("PushButton2").get());
  EXPECT_EQ(window_->PushButton1().get(), window_->ControlByName("PushButton1").get());
  EXPECT_EQ(window_->PushButton3().get(), window_->ControlByName("PushButton3").get());
  EXPECT_EQ(window_->Slider1().get(), window_->ControlByName("Slider1").get());
}

TEST_F(Window1Test, WindowIsAFixedSizeShownWindowTitledZelborFM) {
  QWidget* w = window_->Widget();
  EXPECT_EQ(w->windowTitle(), "ZelborFM");
  // Minimum, maximum and current size are all 212 by 99, from Width and Height. This is how the
  // window is kept at a fixed size even though its lists give MinWidth and MinHeight of 64 and
  // MaxWidth and MaxHeight of 32000.
  EXPECT_EQ(w->size(), QSize(212, 99));
  EXPECT_EQ(w->minimumSize(), QSize(212, 99));
  EXPECT_EQ(w->maximumSize(), QSize(212, 99));
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->isWindow());
  const Qt::WindowFlags flags = w->windowFlags();
  // The flags follow the list: CloseButton and MinimizeButton true, MaximizeButton and
  // FullScreenButton false, and Frame 0, which is not frameless.
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowFullscreenButtonHint);
  EXPECT_FALSE(flags & Qt::FramelessWindowHint);
  EXPECT_FALSE(w->isFullScreen());
  EXPECT_FALSE(w->autoFillBackground());  // HasBackColor false: the desktop's colour

  // A resize request is refused: the size stays fixed.
  w->resize(400, 300);
  // Because the minimum and maximum sizes are equal, Qt keeps the size at 212 by 99.
  EXPECT_EQ(w->size(), QSize(212, 99));
}

TEST_F(Window1Test, ControlsSitWhereTheirListsPutThem) {
  // Each rectangle is the Left, Top, Width and Height from the control's list, relative to the
  // window's widget, which is every control's direct parent.
  EXPECT_EQ(WidgetOf("MoviePlayer1")->geometry(), QRect(0, 0, 212, 21));
  EXPECT_EQ(WidgetOf("Slider1")->geometry(), QRect(20, 33, 180, 23));
  EXPECT_EQ(WidgetOf("PushButton2")->geometry(), QRect(20, 68, 67, 20));
  EXPECT_EQ(WidgetOf("PushButton1")->geometry(), QRect(99, 68, 67, 20));
  EXPECT_EQ(WidgetOf("PushButton3")->geometry(), QRect(178, 68, 22, 20));
  for (const char* name : {"MoviePlayer1", "PushButton2", "PushButton1", "PushButton3", "Slider1"})
    EXPECT_EQ(WidgetOf(name)->parentWidget(), window_->Widget()) << name;
}

TEST_F(Window1Test, ButtonsHaveTheirCaptionsAndStartingStates) {
  auto* play = qobject_cast<QPushButton*>(WidgetOf("PushButton2"));
  auto* stop = qobject_cast<QPushButton*>(WidgetOf("PushButton1"));
  auto* about = qobject_cast<QPushButton*>(WidgetOf("PushButton3"));
  ASSERT_TRUE(play && stop && about);
  EXPECT_EQ(play->text(), "Play");
  EXPECT_EQ(stop->text(), "Stop");
  EXPECT_EQ(about->text(), "?");
  EXPECT_TRUE(play->isEnabled());
  // Stop starts disabled because its list sets Enabled to false.
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_TRUE(about->isEnabled());
  for (QPushButton* b : {play, stop, about}) {
    EXPECT_TRUE(b->isVisible());
    EXPECT_TRUE(b->toolTip().isEmpty());  // HelpTag empty
    EXPECT_FALSE(b->isDefault());
    EXPECT_EQ(b->focusPolicy(), Qt::StrongFocus);  // TabStop true
    EXPECT_FALSE(b->font().bold());
  }
}

TEST_F(Window1Test, SliderReads250Of0To250AndReportsOnRelease) {
  auto* slider = qobject_cast<QSlider*>(WidgetOf("Slider1"));
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->minimum(), 0);
  EXPECT_EQ(slider->maximum(), 250);
  EXPECT_EQ(slider->value(), 250);
  EXPECT_EQ(slider->singleStep(), 1);
  EXPECT_EQ(slider->pageStep(), 20);
  // With tracking off, the value changes only when the thumb is released. TickStyle 0 maps to
  // NoTicks.
  EXPECT_FALSE(slider->hasTracking());  // LiveScroll false
  EXPECT_EQ(slider->orientation(), Qt::Horizontal);
  EXPECT_EQ(slider->tickPosition(), QSlider::NoTicks);
  EXPECT_TRUE(slider->isEnabled());
  EXPECT_EQ(window_->Slider1()->Value(), 250);
}

TEST_F(Window1Test, MediaPlayerIsHiddenAndStartsAtFullVolume) {
  QWidget* player = WidgetOf("MoviePlayer1");
  // Hidden because its Visible is false. The volume of 256 does not come from any list entry.
  EXPECT_TRUE(player->isHidden());
  EXPECT_FALSE(player->isVisible());
  EXPECT_EQ(qobject_cast<QFrame*>(player)->frameShape(), QFrame::NoFrame);  // Border false
  EXPECT_EQ(window_->MoviePlayer1()->Volume(), 256);
  EXPECT_TRUE(window_->MoviePlayer1()->Looping());
  EXPECT_TRUE(window_->MoviePlayer1()->AutoPlay());
  EXPECT_EQ(window_->MoviePlayer1()->Movie(), nullptr);
  EXPECT_FALSE(window_->MoviePlayer1()->IsPlaying());
}

TEST_F(Window1Test, TabKeyFollowsTabIndex) {
  // TabIndex 0, 2, 3, 5, 6: player, Play, Stop, ?, slider.
  std::vector<QWidget*> chain;
  // Walks Qt's focus chain from the player, keeping only the window's direct children. The walk
  // stops when it returns to the start, or after 10 kept widgets so that a chain that never closes
  // cannot loop forever.
  QWidget* start = WidgetOf("MoviePlayer1");
  QWidget* w = start;
  do {
    if (w->parentWidget() == window_->Widget()) chain.push_back(w);
    w = w->nextInFocusChain();
  } while (w != start && chain.size() < 10);
  const std::vector<QWidget*> expected = {WidgetOf("MoviePlayer1"), WidgetOf("PushButton2"),
                                          WidgetOf("PushButton1"), WidgetOf("PushButton3"),
                                          WidgetOf("Slider1")};
  EXPECT_EQ(chain, expected);
}

TEST_F(Window1Test, EveryPropertyOfEveryListReadsBackItsValue) {
  struct ListOf {
    std::string_view bytes;
    PropertyObject* target;
  };
  const std::vector<ListOf> lists = {
      {plist::View(window1::kWindowProperties), window_.get()},
      {plist::View(window1::kMoviePlayer1Properties), window_->MoviePlayer1().get()},
      {plist::View(window1::kPushButton2Properties), window_->PushButton2().get()},
      {plist::View(window1::kPushButton1Properties), window_->PushButton1().get()},
      {plist::View(window1::kPushButton3Properties), window_->PushButton3().get()},
      {plist::View(window1::kSlider1Properties), window_->Slider1().get()},
  };
  for (const ListOf& list : lists) {
    // Each list is decoded with the types of the object's own class. Every decoded value must
    // match what GetProperty reads from the live object, which proves that each stored property
    // was applied.
    const PropertyClass& cls = list.target->Properties();
    SCOPED_TRACE(std::string(cls.Name()));
    const auto entries = DecodePropertyList(
        list.bytes, [&cls](std::string_view n) { return cls.TypeOf(n); }, cls.Name());
    for (const PropertyEntry& e : entries)
      EXPECT_EQ(GetProperty(*list.target, e.name), e.value) << e.name;
  }
}

TEST_F(Window1Test, AskingForTheImplicitWindowAgainBuildsNothing) {
  QWidget* widget = window_->Widget();
  Ref<Window1> again = Window1::Instance();
  // A second Instance() returns the same object, with the same widget and still 5 controls, and it
  // opens no second window.
  EXPECT_EQ(again.get(), window_.get());
  EXPECT_EQ(again->Widget(), widget);
  EXPECT_EQ(again->ControlCount(), 5);
  EXPECT_EQ(OpenWindows().size(), 1u);
  EXPECT_EQ(GetImplicitWindow("Window1.Window1").get(), window_.get());
}

TEST_F(Window1Test, ClosingTheWindowEndsItsImplicitInstance) {
  window_->Close();
  EXPECT_FALSE(window_->IsOpen());
  // Closing clears the implicit instance registered under "Window1.Window1".
  EXPECT_EQ(GetImplicitWindow("Window1.Window1"), nullptr);
  // Lets the events queued by Close run before a new window is asked for.
  testing::RunEventLoopFor(std::chrono::milliseconds(0));
  // Asking again builds a new window.
  Ref<Window1> next = Window1::Instance();
  // With the old instance gone, Instance() builds a new window with its 5 controls.
  EXPECT_NE(next.get(), window_.get());
  EXPECT_EQ(next->ControlCount(), 5);
}

TEST_F(Window1Test, OnlyTheButtonsAndTheSliderHaveHandlers) {
  // A handler counts as present when the callable converts to true.
  EXPECT_TRUE(window_->PushButton2()->Action);
  EXPECT_TRUE(window_->PushButton1()->Action);
  EXPECT_TRUE(window_->PushButton3()->Action);
  EXPECT_TRUE(window_->Slider1()->ValueChanged);
  // MoviePlayer has no events at all.
}

TEST_F(Window1Test, AccessorsCastAndLookUpByName) {
  // A control of another class raises IllegalCastException, a missing one is
  // nil and raises NilObjectException on use.
  try {
    CastTo<Slider>(window_->ControlByName("PushButton2"), "the control");
    ADD_FAILURE() << "no exception";
  } catch (const IllegalCastException& e) {
    // The message names the label passed to CastTo, the control's actual class and the target
    // class.
    EXPECT_STREQ(e.what(), "Cannot cast the control (a PushButton) to Slider");
  }
  // A name that matches no control gives a nil Ref instead of an exception; the exception only
  // comes when Push is called on it.
  Ref<PushButton> missing = CastTo<PushButton>(window_->ControlByName("PushButton9"));
  EXPECT_FALSE(missing);
  EXPECT_THROW(missing->Push(), NilObjectException);
  // Names are matched without regard to letter case, as in the runtime.
  EXPECT_EQ(window_->ControlByName("slider1").get(), window_->Slider1().get());
}

}  // namespace
}  // namespace zelborfm
