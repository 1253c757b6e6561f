#include "base/byte_queue.h"

#include <algorithm>
#include <cstring>

namespace zelborfm {

char* ByteQueue::Prepare(size_t count) {
  if (capacity_ - back_ >= count) return data_.get() + back_;
  const size_t size = Size();
  // Moving the queued bytes to the front costs no more than the bytes taken
  // from there since they were written.
  if (front_ >= size && capacity_ - size >= count) {
    std::memmove(data_.get(), data_.get() + front_, size);
    front_ = 0;
    back_ = size;
    return data_.get() + back_;
  }
  const size_t capacity = std::max(size + count, capacity_ + capacity_ / 2);
  auto larger = std::make_unique_for_overwrite<char[]>(capacity);
  if (size > 0) std::memcpy(larger.get(), data_.get() + front_, size);
  data_ = std::move(larger);
  capacity_ = capacity;
  front_ = 0;
  back_ = size;
  return data_.get() + back_;
}

void ByteQueue::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(Prepare(bytes.size()), bytes.data(), bytes.size());
  Commit(bytes.size());
}

void ByteQueue::Clear() {
  front_ = 0;
  back_ = 0;
  if (capacity_ > kKeepCapacity) {
    data_.reset();
    capacity_ = 0;
  }
}

}  // namespace zelborfm
