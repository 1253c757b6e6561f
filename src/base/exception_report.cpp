/*
 * Turns an exception_ptr into a one-line description and sends unhandled exceptions to standard
 * error and to a process-wide reporter. DescribeException rethrows the pointer to sort it by type.
 * ReportUnhandledException calls DescribeException, prints the line, then calls the reporter held
 * in a function-local static that SetUnhandledExceptionReporter swaps.
 */
#include "base/exception_report.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "base/exceptions.h"

namespace zelborfm {

namespace {

std::string Demangle(const char* name) {
  int status = 0;
  // __cxa_demangle returns malloc'd memory, so it is freed with std::free; when demangling fails
  // the mangled name is returned.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

UnhandledExceptionReporter& Reporter() {
  static UnhandledExceptionReporter reporter;
  return reporter;
}

}  // namespace

std::string DescribeException(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
    return "no exception";
  } catch (const RuntimeException& x) {
    std::string text = std::string(x.ClassName()) + ": " + x.Message();
    if (x.ErrorNumber() != 0) text += " (error number " + std::to_string(x.ErrorNumber()) + ")";
    if (!x.Reason().empty()) text += " (reason: " + x.Reason() + ")";
    return text;
  } catch (const std::exception& x) {
    return Demangle(typeid(x).name()) + ": " + x.what();
  } catch (...) {
    // For a thrown type outside std::exception, such as an int, the ABI still reports its type,
    // giving "exception of type int".
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? "exception of type " + Demangle(type->name()) : "unknown exception";
  }
}

UnhandledExceptionReporter SetUnhandledExceptionReporter(UnhandledExceptionReporter reporter) {
  return std::exchange(Reporter(), std::move(reporter));
}

void ReportUnhandledException(std::exception_ptr e) noexcept {
  std::string description;
  try {
    description = DescribeException(e);
  } catch (...) {
    description = "exception (its description failed)";
  }
  std::fprintf(stderr, "Unhandled exception: %s\n", description.c_str());
  std::fflush(stderr);
  try {
    // A copy: the reporter may install another one while it runs.
    if (const UnhandledExceptionReporter reporter = Reporter()) reporter(description);
  } catch (...) {
    std::fprintf(stderr, "Unhandled exception: the report could not be shown\n");
  }
}

}  // namespace zelborfm
