#pragma once
// A shared reference whose use raises NilObjectException when it is empty,
// the runtime's answer to calling a method on a missing object. Casting an
// object to a class it does not belong to raises IllegalCastException.
#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "base/exceptions.h"

namespace zelborfm {

template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}  // NOLINT: nil converts implicitly, as in the runtime
  Ref(std::shared_ptr<T> p) : p_(std::move(p)) {}  // NOLINT
  template <typename U>
  requires std::convertible_to<U*, T*> Ref(const Ref<U>& other) : p_(other.Shared()) {}  // NOLINT

  T& operator*() const { return Get(); }
  T* operator->() const { return &Get(); }
  T& Get() const {
    if (!p_) throw NilObjectException(std::string("Nil object of class ") + NameOf());
    return *p_;
  }

  explicit operator bool() const { return static_cast<bool>(p_); }
  T* get() const noexcept { return p_.get(); }
  const std::shared_ptr<T>& Shared() const { return p_; }
  operator std::shared_ptr<T>() const { return p_; }  // NOLINT

  friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }
  friend bool operator==(const Ref& a, std::nullptr_t) { return !a.p_; }

 private:
  static const char* NameOf() {
    if constexpr (requires { T::kClassName; })
      return T::kClassName;
    else
      return "Object";
  }

  std::shared_ptr<T> p_;
};

// The runtime's cast: nil stays nil; an object of another class raises
// IllegalCastException.
template <typename T, typename U>
Ref<T> CastTo(const std::shared_ptr<U>& object, const char* what = "object") {
  if (!object) return nullptr;
  auto cast = std::dynamic_pointer_cast<T>(object);
  if (!cast) {
    std::string text = std::string("Cannot cast ") + what;
    if constexpr (requires { object->ClassName(); })
      text += " (a " + std::string(object->ClassName()) + ")";
    if constexpr (requires { T::kClassName; }) text += std::string(" to ") + T::kClassName;
    throw IllegalCastException(text);
  }
  return cast;
}

}  // namespace zelborfm
