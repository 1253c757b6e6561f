#pragma once
// The unhandled-exception report. Every handler the runtime dispatches runs
// guarded: an exception escaping it is reported on standard error and in a
// dialog, and never reaches Qt's event loop.
#include <exception>
#include <string>
#include <utility>

namespace zelborfm {

// "NilObjectException: <message>" with the error number and reason when set;
// for other exceptions their type and what().
std::string DescribeException(std::exception_ptr e);

// Writes the report to standard error, then shows it in a message box. Never throws.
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
