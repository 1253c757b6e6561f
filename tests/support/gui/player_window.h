#pragma once
// The player's real window (offscreen) playing a given stream into a given
// audio output, for tests that press its buttons as a user would. Header
// only: the tests that use it link the window's library.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSlider>
#include <cstdlib>
#include <memory>
#include <string>

#include "gui/application.h"
#include "media/stream_player.h"
#include "support/gui/gui_app.h"
#include "ui/window1.h"

namespace zelborfm::testing {

class PlayerWindowTest : public GuiTest {
 protected:
  // Builds the window; "Play" then plays streamURL into audioSink (a
  // GStreamer description). The update check is not run here.
  void OpenPlayerWindow(const std::string& streamURL, const std::string& audioSink) {
    ::setenv("ZELBORFM_STREAM_URL", streamURL.c_str(), 1);
    ::setenv("ZELBORFM_AUDIO_SINK", audioSink.c_str(), 1);
    auto app = std::make_shared<Application>();
    app->SetVersionData(1, 0, 7, 0, 0, "", "", "");
    RegisterAppObject(app);
    window_ = Window1::Instance();
  }

  void TearDown() override {
    window_ = {};
    GuiTest::TearDown();
    ::unsetenv("ZELBORFM_STREAM_URL");
    ::unsetenv("ZELBORFM_AUDIO_SINK");
  }

  // "PushButton2" is "Play", "PushButton1" is "Stop".
  QPushButton* Button(const char* name) {
    return qobject_cast<QPushButton*>(window_->ControlByName(name)->Widget());
  }
  QSlider* Bar() { return qobject_cast<QSlider*>(window_->ControlByName("Slider1")->Widget()); }
  // Null until "Play" has been pressed once.
  StreamPlayer* Player() { return window_->MoviePlayer1()->Player(); }

  Ref<Window1> window_;
};

}  // namespace zelborfm::testing
