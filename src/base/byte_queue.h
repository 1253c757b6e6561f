#pragma once
// Bytes that join at the back and leave from the front, as a socket receives
// and sends them. Taking from the front only moves an offset; the taken bytes
// are dropped when the rest joins them, so each byte is moved a bounded
// number of times, and a queue that drained gives large memory back.
//
// A reader of a socket can receive straight into the queue (Prepare, then
// Commit), so a byte is not copied between a read buffer and the queue. The
// storage is not zero-filled first, which a std::string would do on resize.
#include <cstddef>
#include <memory>
#include <string_view>

namespace zelborfm {

class ByteQueue {
 public:
  // A drained queue whose buffer grew beyond this gives its memory back.
  static constexpr size_t kKeepCapacity = 1 << 20;

  // The queued bytes; valid until the next change.
  std::string_view View() const { return {data_.get() + front_, back_ - front_}; }
  size_t Size() const { return back_ - front_; }
  bool Empty() const { return front_ == back_; }
  size_t Capacity() const { return capacity_; }

  // Room for at least count bytes after the queued ones; what is written
  // there joins the queue with Commit. Valid until the next change.
  char* Prepare(size_t count);
  // The first count bytes of the room Prepare gave join the queue.
  void Commit(size_t count) { back_ += count < capacity_ - back_ ? count : capacity_ - back_; }

  void Append(std::string_view bytes);

  // Drops the first count bytes (all of them when fewer are queued).
  void Consume(size_t count) {
    front_ += count < Size() ? count : Size();
    if (Empty()) Clear();
  }

  void Clear();

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t front_ = 0;  // the first queued byte
  size_t back_ = 0;   // one past the last
};

}  // namespace zelborfm
