#pragma once
// The exception tree of the runtime. Failures of the program's own logic travel
// as these; network trouble in the HTTP client never does (it records codes).
#include <cstdint>
#include <stdexcept>
#include <string>

namespace zelborfm {

class RuntimeException : public std::runtime_error {
 public:
  explicit RuntimeException(const std::string& message, int64_t errorNumber = 0,
                            std::string reason = {})
      : std::runtime_error(message), errorNumber_(errorNumber), reason_(std::move(reason)) {}

  int64_t ErrorNumber() const { return errorNumber_; }
  std::string Message() const { return what(); }
  const std::string& Reason() const { return reason_; }
  // The class name, for the unhandled-exception report.
  virtual const char* ClassName() const { return "RuntimeException"; }

 private:
  int64_t errorNumber_;
  std::string reason_;
};

#define ZELBORFM_EXCEPTION(Name)                             \
  class Name : public RuntimeException {                     \
   public:                                                   \
    using RuntimeException::RuntimeException;                \
    const char* ClassName() const override { return #Name; } \
  };

ZELBORFM_EXCEPTION(NilObjectException)
ZELBORFM_EXCEPTION(OutOfBoundsException)
ZELBORFM_EXCEPTION(IOException)
ZELBORFM_EXCEPTION(IllegalCastException)

#undef ZELBORFM_EXCEPTION

// Dereferences a shared or raw pointer, raising NilObjectException when it is empty.
template <typename P>
auto& Deref(const P& p, const char* what = "object") {
  if (!p) throw NilObjectException(std::string("Nil ") + what);
  return *p;
}

}  // namespace zelborfm
