#pragma once
// The application object: the version numbers, and the Open event's handler.
#include "base/ref.h"
#include "gui/application.h"

namespace zelborfm {

class App : public Application {
 public:
  static constexpr const char* kClassName = "App";
  App() = default;  // no work of its own

  // The registered application object; nil before start-up has registered it,
  // IllegalCastException when it is not an App. Never creates one.
  static Ref<App> Current();

 protected:
  void Event_Open() override;
};

}  // namespace zelborfm
