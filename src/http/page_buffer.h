#pragma once
// The body of a response kept in memory, as it arrives.
//
// With a declared length the page is one allocation of that size, and every
// byte is copied into it once. Without one the bytes go into parts of
// growing size instead of a string that grows: a larger string would copy
// everything received so far on each growth, and hold the old and the new
// copy at once. The parts are joined into one string of the exact size when
// the page is handed over, each part given back as soon as it is copied, so
// memory holds the body plus at most one part (kMaxPart).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelborfm {

class PageBuffer {
 public:
  // The smallest part after the first (which takes what the first piece
  // brings) and the largest.
  static constexpr size_t kMinPart = 64 * 1024;
  static constexpr size_t kMaxPart = 16 * 1024 * 1024;

  // Makes room for size bytes in one allocation, when the page is empty.
  // False when memory cannot give it; the page then collects parts.
  bool Reserve(size_t size);
  // Adds bytes at the end; a part never takes more than limit bytes of page
  // in all (0: no limit). False when memory cannot give a part (nothing of
  // bytes is then kept past what fitted).
  bool Append(std::string_view bytes, size_t limit = 0);
  size_t Size() const { return size_; }
  // The page as one string, moved out when it is one part; the buffer is
  // empty afterwards. False leaves the page as it was: no memory to join it.
  bool Take(std::string& page);
  void Clear();

 private:
  std::vector<std::string> parts_;  // in order; only the last one takes bytes
  size_t size_ = 0;
};

}  // namespace zelborfm
