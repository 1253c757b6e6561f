#pragma once
// The report of exceptions that nothing handled. Code that runs user
// callbacks from an event loop guards them: an exception escaping one is
// written to standard error and handed to the installed reporter (the GUI
// shows it in a dialog), and never unwinds into the loop.
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace zelborfm {

// "NilObjectException: <message>" with the error number and reason when set;
// for other exceptions their type and what().
std::string DescribeException(std::exception_ptr e);

// Shows the description of an unhandled exception to the user. Runs after the
// line on standard error; what it throws is dropped.
using UnhandledExceptionReporter = std::function<void(const std::string& description)>;

// Installs the reporter and returns the previous one; an empty one leaves
// standard error alone.
UnhandledExceptionReporter SetUnhandledExceptionReporter(UnhandledExceptionReporter reporter);

// Writes "Unhandled exception: <description>" to standard error, then calls
// the reporter. Never throws.
void ReportUnhandledException(std::exception_ptr e) noexcept;

// Runs f; whatever it throws goes to the report.
template <typename F>
void CallGuarded(F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (...) {
    ReportUnhandledException(std::current_exception());
  }
}

}  // namespace zelborfm
