// The GUI layer under the player window: windows and controls built from
// property lists, their visible effects, event dispatch with its guard, the
// message-box and URL seams, the application object and its Open event.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/application.h"
#include "gui/controls.h"
#include "gui/dialogs.h"
#include "base/exceptions.h"
#include "gui/movie_player.h"
#include "base/exception_report.h"
#include "gui/window.h"
#include "support/gui/gui_app.h"
#include "support/qt_wait.h"

namespace zelborfm {
namespace {

using namespace std::chrono_literals;
using testing::GuiTest;

// A window whose Layout and CreateControls run what the test gives it.
class TestWindow : public Window {
 public:
  // ClassName returns this name; the failing-build test looks up the implicit window under it and
  // expects nothing to be registered there.
  static constexpr const char* kRegisteredName = "TestWindow.TestWindow";
  std::string_view ClassName() const override { return kRegisteredName; }
  // Both hooks start empty, so Layout and CreateControls do nothing unless a test sets the one it
  // needs before Build runs them.
  std::function<void(TestWindow&)> onLayout, onCreateControls;

 protected:
  void Layout() override {
    if (onLayout) onLayout(*this);
  }
  void CreateControls() override {
    if (onCreateControls) onCreateControls(*this);
  }
};

// The control is created through the window and added under its name before the list is applied.
// That way, properties that consult the window, such as InitialParent naming a sibling or Name
// checked for clashes, find the control already placed. An empty list skips SetProperties
// entirely.
template <typename T>
std::shared_ptr<T> Add(Window& window, const std::string& name, std::string_view list = {}) {
  auto control = window.NewControl<T>();
  window.AddControl(name, control);
  if (!list.empty()) SetProperties(*control, list);
  return control;
}

using GuiRuntimeTest = GuiTest;

// The control that Tab moves to from w.
QWidget* NextTabStop(QWidget* w) {
  // Walks Qt's focus chain from w and skips widgets lacking TabFocus. If no other widget takes
  // Tab, the loop comes back round to w and returns it.
  QWidget* next = w->nextInFocusChain();
  while (next != w && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  return next;
}

// The tab indices 7, 1 and 4 are given in creation order, so buttons holds [B7, B1, B4]. That
// makes buttons[1] the lowest index and the first focus, buttons[2] the next, and buttons[0] the
// last before wrapping.
TEST_F(GuiRuntimeTest, TabOrderFollowsTabIndexNotCreationOrder) {
  auto window = std::make_shared<TestWindow>();
  std::vector<std::shared_ptr<PushButton>> buttons;
  window->onCreateControls = [&](TestWindow& w) {
    for (int64_t tab : {7, 1, 4}) {
      auto b = Add<PushButton>(w, "B" + std::to_string(tab));
      b->SetTabIndex(tab);
      buttons.push_back(b);
    }
  };
  window->SetVisible(true);
  window->Build();
  // Created 7, 1, 4; Tab goes 1, 4, 7 and round again, starting at 1.
  EXPECT_EQ(window->Widget()->focusWidget(), buttons[1]->Widget());
  EXPECT_EQ(NextTabStop(buttons[1]->Widget()), buttons[2]->Widget());
  EXPECT_EQ(NextTabStop(buttons[2]->Widget()), buttons[0]->Widget());
  EXPECT_EQ(NextTabStop(buttons[0]->Widget()), buttons[1]->Widget());
  // Changed later, the order follows: "B1" moves to 5, between "B4" and "B7".
  buttons[1]->SetTabIndex(5);
  // After the change the indices are B4=4, B1=5, B7=7, so the chain runs B4, B1, B7 and back to
  // B4.
  EXPECT_EQ(NextTabStop(buttons[2]->Widget()), buttons[1]->Widget());
  EXPECT_EQ(NextTabStop(buttons[1]->Widget()), buttons[0]->Widget());
  EXPECT_EQ(NextTabStop(buttons[0]->Widget()), buttons[2]->Widget());
}

TEST_F(GuiRuntimeTest, TabStopFalseTakesTheControlOutOfTheTabChain) {
  auto window = std::make_shared<TestWindow>();
  // Here the window is built first and the control is added afterwards, outside CreateControls, so
  // properties must also take effect on a control added late.
  window->Build();
  auto b =
      Add<PushButton>(*window, "B", plist::View(plist::Make(plist::Boolean("TabStop", false))));
  // TabStop false keeps click focus but drops tab focus. Setting it back to true restores
  // StrongFocus, which in Qt is tab and click focus together.
  EXPECT_FALSE(b->Widget()->focusPolicy() & Qt::TabFocus);
  EXPECT_TRUE(b->Widget()->focusPolicy() & Qt::ClickFocus);
  b->SetTabStop(true);
  EXPECT_EQ(b->Widget()->focusPolicy(), Qt::StrongFocus);
}

TEST_F(GuiRuntimeTest, ButtonTextPropertiesSetItsFont) {
  auto window = std::make_shared<TestWindow>();
  auto b = Add<PushButton>(
      *window, "B",
      plist::View(plist::Make(plist::String("HelpTag", "Starts the stream"),
                              plist::Boolean("Bold", true), plist::Boolean("Italic", true),
                              plist::Boolean("Underline", true), plist::Single("TextSize", 15.0f),
                              plist::Byte("TextUnit", 0))));
  // Each property is read back from the Qt widget's font and tooltip, so the test checks what the
  // widget really has, not a stored value.
  const QFont font = b->Widget()->font();
  EXPECT_TRUE(font.bold());
  EXPECT_TRUE(font.italic());
  EXPECT_TRUE(font.underline());
  // With TextUnit 0 the size 15 is expected as points. Switching the unit to 1 turns the same 15
  // into a pixel size.
  EXPECT_DOUBLE_EQ(font.pointSizeF(), 15.0);
  EXPECT_EQ(b->Widget()->toolTip(), "Starts the stream");
  b->SetTextUnit(1);  // pixels
  EXPECT_EQ(b->Widget()->font().pixelSize(), 15);
  b->SetTextSize(0.0f);  // the system's size again
  EXPECT_EQ(b->Widget()->font().pointSizeF(), QApplication::font().pointSizeF());
}

TEST_F(GuiRuntimeTest, LiveScrollTrueReportsWhileDragging) {
  auto window = std::make_shared<TestWindow>();
  auto s = Add<Slider>(
      *window, "S",
      plist::View(plist::Make(plist::Integer("Minimum", 0), plist::Integer("Value", 5),
                              plist::Integer("Maximum", 10), plist::Boolean("LiveScroll", true))));
  std::vector<int64_t> seen;
  s->ValueChanged = [&](Slider& slider) { seen.push_back(slider.Value()); };
  // setSliderDown stands in for a held drag. With LiveScroll on, the move to 3 reaches
  // ValueChanged while the slider is still down.
  s->Bar()->setSliderDown(true);
  s->Bar()->setSliderPosition(3);
  EXPECT_EQ(seen, std::vector<int64_t>{3});
  s->Bar()->setSliderDown(false);
  s->SetLiveScroll(false);
  // With LiveScroll off, the move to 8 during the drag reports nothing. The value arrives only on
  // release, giving {3, 8}.
  s->Bar()->setSliderDown(true);
  s->Bar()->setSliderPosition(8);
  EXPECT_EQ(seen, std::vector<int64_t>{3});
  s->Bar()->setSliderDown(false);
  EXPECT_EQ(seen, (std::vector<int64_t>{3, 8}));
}

// Value 900 comes before Maximum 1000 in the list, yet the slider ends at 900. So the value is not
// clamped against whatever maximum held at the moment it was set.
TEST_F(GuiRuntimeTest, SliderTakesValueBeforeItsMaximumAndStandsUpWhenTall) {
  auto window = std::make_shared<TestWindow>();
  auto s = Add<Slider>(
      *window, "S",
      plist::View(plist::Make(plist::Integer("Value", 900), plist::Integer("Maximum", 1000),
                              plist::Integer("TickStyle", 3), plist::Integer("Width", 20),
                              plist::Integer("Height", 200))));
  EXPECT_EQ(s->Value(), 900);
  EXPECT_EQ(s->Bar()->tickPosition(), QSlider::TicksBothSides);
  // Width 20 and Height 200 make the slider taller than wide, and the test expects vertical
  // orientation from that shape alone.
  EXPECT_EQ(s->Bar()->orientation(), Qt::Vertical);
  s->SetMaximum(100);
  EXPECT_EQ(s->Value(), 100);  // clamped to the range
}

// The window grows from 300x200 to 400x260, so dx is 100 and dy is 60. Right has only its right
// edge locked, so it moves from left 10 to 110 at width 50. Stretch keeps its default left and top
// locks and adds right and bottom, so it grows to 150x80. Plain keeps the defaults and does not
// move.
TEST_F(GuiRuntimeTest, LockedControlsFollowTheEdgesOfAResizedWindow) {
  auto window = std::make_shared<TestWindow>();
  std::shared_ptr<PushButton> right, stretch, plain;
  window->onLayout = [](TestWindow& w) {
    SetProperties(
        w, plist::View(plist::Make(plist::Integer("Width", 300), plist::Integer("Height", 200))));
  };
  window->onCreateControls = [&](TestWindow& w) {
    const auto geometry = plist::Make(plist::Integer("Left", 10), plist::Integer("Top", 10),
                                      plist::Integer("Width", 50), plist::Integer("Height", 20));
    right = Add<PushButton>(w, "Right", plist::View(geometry));
    right->SetLockLeft(false);
    right->SetLockRight(true);
    stretch = Add<PushButton>(w, "Stretch", plist::View(geometry));
    stretch->SetLockRight(true);
    stretch->SetLockBottom(true);
    plain = Add<PushButton>(w, "Plain", plist::View(geometry));
  };
  window->Build();
  window->SetWidth(400);
  window->SetHeight(260);
  // The resize goes through Qt and may land later, so the geometries are read only once the new
  // width shows, waiting at most two seconds.
  ASSERT_TRUE(testing::WaitFor([&] { return window->Widget()->width() == 400; }, 2s));
  EXPECT_EQ(right->Widget()->geometry(), QRect(110, 10, 50, 20));
  EXPECT_EQ(stretch->Widget()->geometry(), QRect(10, 10, 150, 80));
  EXPECT_EQ(plain->Widget()->geometry(), QRect(10, 10, 50, 20));
}

TEST_F(GuiRuntimeTest, WindowPropertiesReachTheTitleBarAndBackground) {
  auto window = std::make_shared<TestWindow>();
  window->onLayout = [](TestWindow& w) {
    SetProperties(w, plist::View(plist::Make(
                         plist::Boolean("Resizeable", true), plist::Boolean("MaximizeButton", true),
                         plist::Boolean("MinimizeButton", false),
                         plist::Boolean("CloseButton", false), plist::Boolean("HasBackColor", true),
                         plist::ColorValue("BackColor", Color{0x10, 0x20, 0x30, 0x00}),
                         plist::Integer("MinWidth", 100), plist::Integer("MaxWidth", 500))));
  };
  window->Build();
  QWidget* w = window->Widget();
  // MaximizeButton, MinimizeButton and CloseButton each map to the matching Qt window-flag hint.
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(w->minimumWidth(), 100);
  EXPECT_EQ(w->maximumWidth(), 500);
  EXPECT_TRUE(w->autoFillBackground());
  // HasBackColor turns on autoFillBackground, and BackColor lands in the palette's Window role.
  // The fourth Color component is not part of the compared QColor.
  EXPECT_EQ(w->palette().color(QPalette::Window), QColor(0x10, 0x20, 0x30));
  // Visible was not set: the window was built but not shown.
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(window->Visible());
  window->SetVisible(true);
  EXPECT_TRUE(w->isVisible());
  // Frame 4: a plain box without title bar.
  window->SetFrame(4);
  EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
  // Changing the frame changes the window flags, which can hide a Qt widget, yet the window is
  // expected to stay visible.
  EXPECT_TRUE(w->isVisible());
}

TEST_F(GuiRuntimeTest, EscapeAndReturnPressTheCancelAndDefaultButtons) {
  auto window = std::make_shared<TestWindow>();
  int ok = 0, cancel = 0;
  window->onCreateControls = [&](TestWindow& w) {
    Add<PushButton>(w, "OK", plist::View(plist::Make(plist::Boolean("Default", true))))->Action =
        [&](PushButton&) { ++ok; };
    Add<PushButton>(w, "Cancel", plist::View(plist::Make(plist::Boolean("Cancel", true))))->Action =
        [&](PushButton&) { ++cancel; };
  };
  window->SetVisible(true);
  window->Build();
  // Both keys go to the window widget, not to a button. The window is expected to route Escape to
  // the Cancel button and Return to the Default one, firing each Action exactly once.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(window->Widget(), &escape);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(window->Widget(), &enter);
  EXPECT_EQ(cancel, 1);
  EXPECT_EQ(ok, 1);
}

TEST_F(GuiRuntimeTest, InitialParentPlacesAControlInAnotherOne) {
  auto window = std::make_shared<TestWindow>();
  auto outer = Add<MoviePlayer>(*window, "Outer");
  auto inner = Add<PushButton>(*window, "Inner",
                               plist::View(plist::Make(plist::String("InitialParent", "Outer"))));
  // InitialParent names a sibling in the same window. The inner widget is reparented into the
  // Outer widget and stays visible.
  EXPECT_EQ(inner->Widget()->parentWidget(), outer->Widget());
  EXPECT_TRUE(inner->Visible());
  // An unknown name raises RuntimeException, and its message quotes the name that was not found.
  try {
    Add<PushButton>(*window, "Lost",
                    plist::View(plist::Make(plist::String("InitialParent", "Nowhere"))));
    FAIL() << "no exception";
  } catch (const RuntimeException& e) {
    EXPECT_NE(std::string(e.what()).find("no control named \"Nowhere\""), std::string::npos);
  }
}

TEST_F(GuiRuntimeTest, AFaultyListChangesNothingAndNamesTheClass) {
  auto window = std::make_shared<TestWindow>();
  auto b = Add<PushButton>(*window, "B");
  // Two lists are joined into one: a valid Caption for a PushButton, then Minimum, which a
  // PushButton lacks.
  const std::string list = std::string(plist::View(plist::Make(plist::String("Caption", "Play")))) +
                           std::string(plist::View(plist::Make(plist::Integer("Minimum", 0))));
  try {
    SetProperties(*b, list);
    FAIL() << "no exception";
  } catch (const RuntimeException& e) {
    EXPECT_NE(std::string(e.what()).find("PushButton has no property named \"Minimum\""),
              std::string::npos)
        << e.what();
  }
  // Caption is still empty, so the whole list is checked before anything is applied; the valid
  // Caption in front of the bad entry is not kept.
  EXPECT_EQ(b->Caption(), "");
}

TEST_F(GuiRuntimeTest, ControlNamesAreUniqueInAWindow) {
  auto window = std::make_shared<TestWindow>();
  auto a = Add<PushButton>(*window, "A");
  auto b = Add<PushButton>(*window, "B");
  // "a" clashes with the existing "A", so control names are compared without regard to case.
  EXPECT_THROW(window->AddControl("a", window->NewControl<Slider>()), RuntimeException);
  // Renaming B to "A" through its Name property is refused in the same way as adding a duplicate.
  EXPECT_THROW(SetProperties(*b, plist::View(plist::Make(plist::String("Name", "A")))),
               RuntimeException);
  // Both refused attempts leave the count at 2, which makes ControlAt(2) one past the end.
  EXPECT_EQ(window->ControlCount(), 2);
  EXPECT_THROW(window->ControlAt(2), OutOfBoundsException);
  auto other = std::make_shared<TestWindow>();
  // A control that already belongs to one window cannot be added to another.
  EXPECT_THROW(other->AddControl("C", a), RuntimeException);
  EXPECT_THROW(window->AddControl("D", nullptr), NilObjectException);
}

TEST_F(GuiRuntimeTest, ControlsOutlivingTheirWindowRaiseNilObject) {
  std::shared_ptr<PushButton> kept;
  {
    auto window = std::make_shared<TestWindow>();
    kept = Add<PushButton>(*window, "Kept");
  }
  // When the window is destroyed, its control's widget goes with it. The shared_ptr still holds
  // the control object, but any use that needs the window throws NilObjectException.
  EXPECT_EQ(kept->Widget(), nullptr);
  EXPECT_THROW(kept->SetCaption("x"), NilObjectException);
  EXPECT_THROW(kept->ParentWindow(), NilObjectException);
}

TEST_F(GuiRuntimeTest, AFailingBuildLeavesNoOpenWindow) {
  auto window = std::make_shared<TestWindow>();
  window->onCreateControls = [](TestWindow&) { throw IllegalCastException("boom"); };
  EXPECT_THROW(window->Build(), IllegalCastException);
  // A throw from CreateControls propagates out of Build. It leaves the window neither open nor
  // registered as the implicit window for its class name.
  EXPECT_FALSE(window->IsOpen());
  EXPECT_EQ(GetImplicitWindow(TestWindow::kRegisteredName), nullptr);
  auto built = std::make_shared<TestWindow>();
  built->Build();
  // Build runs once per window; a second call on a built window throws.
  EXPECT_THROW(built->Build(), RuntimeException);
}

TEST_F(GuiRuntimeTest, ExceptionsEscapingHandlersEndInTheReport) {
  auto window = std::make_shared<TestWindow>();
  auto b = Add<PushButton>(*window, "B");
  // Each case pairs a throwing action with the text expected both on stderr and in the message
  // box.
  struct Case {
    std::function<void()> raise;
    const char* reported;
  };
  // The cases cover a library exception with and without an error number and reason, a standard
  // exception, and a thrown int. The int is reported only by its type name.
  const std::vector<Case> cases = {
      {[] { throw NilObjectException("Nil object of class MoviePlayer"); },
       "NilObjectException: Nil object of class MoviePlayer"},
      {[] { throw RuntimeException("bad", 42, "why"); },
       "RuntimeException: bad (error number 42) (reason: why)"},
      {[] { throw std::logic_error("broken"); }, "std::logic_error: broken"},
      {[] { throw 7; }, "exception of type int"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    dialogs_.messages.clear();
    // The lambda captures c by reference. That holds because Push calls it within this same
    // iteration, while c is still alive.
    b->Action = [&](PushButton&) { c.raise(); };
    ::testing::internal::CaptureStderr();
    // Push runs Action through the guarded dispatch, so the exception goes no further than Push.
    // Instead it is written to stderr and shown in exactly one message box with the stop icon.
    b->Push();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("Unhandled exception: ") + c.reported + "\n");
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_EQ(dialogs_.messages[0].text,
              std::string("An exception was not handled.\n\n") + c.reported);
    EXPECT_EQ(dialogs_.messages[0].buttons, kMsgBoxStopIcon);
  }
}

TEST_F(GuiRuntimeTest, MsgBoxAndShowURLGoThroughTheInstalledHandlers) {
  // dialogs_ is the fixture's recorder. Its answer is what MsgBox returns, and it keeps each
  // message and URL it is handed.
  dialogs_.answer = kAnswerYes;
  EXPECT_EQ(MsgBox("Update?", kMsgBoxYesNo + kMsgBoxQuestionIcon, "ZelborFM"), kAnswerYes);
  ShowURL("http://zelborfm.com");
  // ShowURL is recorded under urls, not messages, so only the MsgBox call counts here.
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].text, "Update?");
  EXPECT_EQ(dialogs_.messages[0].buttons, 36);
  EXPECT_EQ(dialogs_.messages[0].title, "ZelborFM");
  EXPECT_EQ(dialogs_.urls, std::vector<std::string>{"http://zelborfm.com"});
}

TEST_F(GuiRuntimeTest, RealMessageBoxShowsTheTextAndMapsTheAnswer) {
  // Without the recorder: the real QMessageBox, answered by clicking "No".
  MsgBoxHandler saved = SetMsgBoxHandler(nullptr);
  QString shownText;
  int buttonCount = 0;
  // MsgBox blocks in the box's own event loop, so the click is queued beforehand with a zero
  // timer. It runs once the loop spins, finds the visible box, reads its text and buttons, and
  // clicks No.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      shownText = box->text();
      buttonCount = static_cast<int>(box->buttons().size());
      box->button(QMessageBox::No)->click();
    }
  });
  const int64_t answer = MsgBox("Open the site?", kMsgBoxYesNo + kMsgBoxQuestionIcon);
  // The recorder is restored before the checks, so later code goes through it again.
  SetMsgBoxHandler(std::move(saved));
  EXPECT_EQ(answer, kAnswerNo);
  EXPECT_EQ(shownText, "Open the site?");
  // The Yes/No flags are expected to give exactly two buttons.
  EXPECT_EQ(buttonCount, 2);
}

// An application that records what it saw when Open came.
class RecordingApp : public Application {
 public:
  std::function<void()> onOpen;

 protected:
  // Event_Open runs the test's hook when one is set and does nothing otherwise.
  void Event_Open() override {
    if (onOpen) onOpen();
  }
};

TEST_F(GuiRuntimeTest, OpenIsRaisedOnceAfterTheWindowIsDrawnAndRunEndsWithTheWindow) {
  auto app = std::make_shared<RecordingApp>();
  // Registering makes this the application object whose Open event Run raises.
  RegisterAppObject(app);
  auto window = std::make_shared<TestWindow>();
  window->SetVisible(true);
  window->Build();
  bool drawnAtOpen = false;
  app->onOpen = [&] {
    // Open records whether the window had already been drawn, then queues Close. That lets Run's
    // loop end with the window instead of waiting forever.
    drawnAtOpen = window->Drawn();
    QTimer::singleShot(0, [&] { window->Close(); });
  };
  // Run returns 0 once the window has closed, and OpenCount shows Open came exactly once.
  EXPECT_EQ(Runtime::Run(), 0);
  EXPECT_EQ(app->OpenCount(), 1);
  EXPECT_TRUE(drawnAtOpen);
  EXPECT_FALSE(window->IsOpen());
}

TEST_F(GuiRuntimeTest, AnExceptionInOpenIsReportedAndTheLoopGoesOn) {
  auto app = std::make_shared<RecordingApp>();
  RegisterAppObject(app);
  auto window = std::make_shared<TestWindow>();
  window->SetVisible(true);
  window->Build();
  app->onOpen = [&] {
    // Close is queued before the throw, so the loop can still end after the exception is reported.
    QTimer::singleShot(0, [&] { window->Close(); });
    throw OutOfBoundsException("no such key");
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Runtime::Run(), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The exception from Open is reported on stderr and in one message box, and Run still returns 0.
  EXPECT_EQ(err, "Unhandled exception: OutOfBoundsException: no such key\n");
  EXPECT_EQ(dialogs_.messages.size(), 1u);
}

TEST_F(GuiRuntimeTest, StartUpStepsRunInOrderAndAFailureSkipsTheRest) {
  std::vector<std::string> ran;
  ::testing::internal::CaptureStderr();
  // Main runs its steps in the given order. The first step throws, so the second never runs, the
  // exception is reported once, Main returns 1 and no window is left open.
  const int status = Runtime::Main(
      [&] {
        ran.push_back("early");
        throw IOException("no file");
      },
      [&] { ran.push_back("late"); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ran, std::vector<std::string>{"early"});
  EXPECT_EQ(err, "Unhandled exception: IOException: no file\n");
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_TRUE(OpenWindows().empty());
}

TEST_F(GuiRuntimeTest, ApplicationObjectAndVersionDataAreSetOnce) {
  auto app = std::make_shared<Application>();
  app->SetVersionData(1, 0, 7, 3, 2, "1.0.7 long", "1.0.7", "pkg");
  EXPECT_EQ(app->MajorVersion(), 1);
  EXPECT_EQ(app->MinorVersion(), 0);
  EXPECT_EQ(app->BugVersion(), 7);
  EXPECT_EQ(app->NonReleaseVersion(), 3);
  EXPECT_EQ(app->StageCode(), 2);
  EXPECT_EQ(app->LongVersion(), "1.0.7 long");
  EXPECT_EQ(app->ShortVersion(), "1.0.7");
  EXPECT_EQ(app->PackageInfo(), "pkg");
  // Version data can be set only once; the second call throws and the first values stay.
  EXPECT_THROW(app->SetVersionData(2, 0, 0, 0, 0, "", "", ""), RuntimeException);
  EXPECT_EQ(app->MajorVersion(), 1);

  EXPECT_EQ(GetAppObject(), nullptr);
  RegisterAppObject(app);
  EXPECT_EQ(GetAppObject(), app);
  // A second registration throws RuntimeException, and registering nil throws NilObjectException.
  EXPECT_THROW(RegisterAppObject(std::make_shared<Application>()), RuntimeException);
  EXPECT_THROW(RegisterAppObject(nullptr), NilObjectException);
}

TEST_F(GuiRuntimeTest, OpenURLMovieNeedsAURL) {
  EXPECT_EQ(OpenURLMovie("http://127.0.0.1:8000/listen")->URL(), "http://127.0.0.1:8000/listen");
  EXPECT_EQ(OpenURLMovie("file:///tmp/a.ogg")->URL(), "file:///tmp/a.ogg");
  // The rejected inputs are empty text, text with no scheme, a scheme with nothing after it, a
  // bare path, and a host containing a space.
  for (const char* bad : {"", "not a url", "http://", "/relative/listen", "http://exa mple.com/"})
    EXPECT_THROW(OpenURLMovie(bad), RuntimeException) << bad;
}

}  // namespace
}  // namespace zelborfm
