#include "http/page_buffer.h"

#include <algorithm>
#include <new>
#include <utility>

namespace zelborfm {

bool PageBuffer::Reserve(size_t size) {
  if (!parts_.empty() || size == 0) return true;
  try {
    std::string part;
    part.reserve(size);  // an empty string's reserve asks for exactly this
    parts_.push_back(std::move(part));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool PageBuffer::Append(std::string_view bytes, size_t limit) {
  while (!bytes.empty()) {
    if (parts_.empty() || parts_.back().size() == parts_.back().capacity()) {
      // The first part takes the first piece as it is, which is often the
      // whole page; later ones grow with the page, between the two bounds.
      size_t capacity = parts_.empty() ? bytes.size() : std::clamp(size_, kMinPart, kMaxPart);
      if (limit > size_) capacity = std::min(capacity, limit - size_);
      try {
        std::string part;
        part.reserve(capacity);
        parts_.push_back(std::move(part));
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    std::string& last = parts_.back();
    const size_t n = std::min(bytes.size(), last.capacity() - last.size());
    last.append(bytes.substr(0, n));
    size_ += n;
    bytes.remove_prefix(n);
  }
  return true;
}

bool PageBuffer::Take(std::string& page) {
  if (parts_.size() == 1) {
    page = std::move(parts_.front());
    Clear();
    return true;
  }
  std::string joined;
  try {
    joined.reserve(size_);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::string& part : parts_) {
    joined.append(part);
    std::string().swap(part);  // given back at once: memory holds one copy
  }
  page = std::move(joined);
  Clear();
  return true;
}

void PageBuffer::Clear() {
  std::vector<std::string>().swap(parts_);
  size_ = 0;
}

}  // namespace zelborfm
