#pragma once
// Bytes that join at the back and leave from the front, as a socket receives
// and sends them. Taking from the front only moves an offset; the taken bytes
// are dropped when the rest joins them, so each byte is moved a bounded
// number of times, and a queue that drained gives large memory back.
#include <cstddef>
#include <string>
#include <string_view>

namespace zelborfm {

class ByteQueue {
 public:
  // A drained queue whose buffer grew beyond this gives its memory back.
  static constexpr size_t kKeepCapacity = 1 << 20;

  // The queued bytes; valid until the next change.
  std::string_view View() const { return std::string_view(bytes_).substr(front_); }
  size_t Size() const { return bytes_.size() - front_; }
  bool Empty() const { return front_ == bytes_.size(); }

  void Append(std::string_view bytes) {
    if (bytes.empty()) return;
    // Compact once the taken front is at least as large as what is left.
    if (front_ > 0 && front_ >= bytes_.size() - front_) {
      bytes_.erase(0, front_);
      front_ = 0;
    }
    bytes_.append(bytes);
  }

  // Drops the first count bytes (all of them when fewer are queued).
  void Consume(size_t count) {
    front_ += count < Size() ? count : Size();
    if (Empty()) Clear();
  }

  void Clear() {
    bytes_.clear();
    front_ = 0;
    if (bytes_.capacity() > kKeepCapacity) std::string().swap(bytes_);
  }

 private:
  std::string bytes_;
  size_t front_ = 0;
};

}  // namespace zelborfm
