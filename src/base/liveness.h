#pragma once
// Code that calls out to a handler may find afterwards that the handler
// destroyed the object it works for. An object holds a Liveness; the caller
// takes a Watch before calling out and asks it afterwards.
#include <memory>

namespace zelborfm {

class Liveness {
 public:
  class Watch {
   public:
    Watch() = default;  // watches nothing: never alive
    bool Alive() const { return !token_.expired(); }

   private:
    friend class Liveness;
    explicit Watch(const std::shared_ptr<const int>& token) : token_(token) {}
    std::weak_ptr<const int> token_;
  };

  Liveness() = default;
  // A copy is another object: it gets a token of its own.
  Liveness(const Liveness&) : Liveness() {}
  Liveness& operator=(const Liveness&) { return *this; }

  Watch Watcher() const { return Watch(token_); }
  // Every watch taken so far reports the object gone from now on (for the
  // part of a destructor that may still run callbacks).
  void End() { token_.reset(); }

 private:
  std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

}  // namespace zelborfm
