#pragma once
// The runtime's map: string keys compared without regard to ASCII letter case,
// positions 0..Count()-1 in insertion order (stable while unchanged). Each key
// keeps the spelling it was first stored with.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "base/strings.h"

namespace zelborfm {

template <typename V>
class BasicDictionary {
 public:
  bool HasKey(std::string_view key) const { return index_.contains(FoldCase(key)); }

  // The value under key; raises when there is none (as the runtime's map does).
  const V& Value(std::string_view key) const {
    auto it = index_.find(FoldCase(key));
    if (it == index_.end()) throw RuntimeException("Key not found: " + std::string(key));
    return entries_[it->second].second;
  }

  V Lookup(std::string_view key, V fallback) const {
    auto it = index_.find(FoldCase(key));
    return it == index_.end() ? std::move(fallback) : entries_[it->second].second;
  }

  // Stores value under key, replacing the value of a present key.
  void SetValue(std::string_view key, V value) {
    auto folded = FoldCase(key);
    auto it = index_.find(folded);
    if (it != index_.end()) {
      entries_[it->second].second = std::move(value);
      return;
    }
    index_.emplace(std::move(folded), entries_.size());
    entries_.emplace_back(std::string(key), std::move(value));
  }

  void Remove(std::string_view key) {
    auto it = index_.find(FoldCase(key));
    if (it == index_.end()) return;
    size_t pos = it->second;
    index_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
    for (size_t i = pos; i < entries_.size(); ++i) index_[FoldCase(entries_[i].first)] = i;
  }

  void Clear() {
    entries_.clear();
    index_.clear();
  }

  int64_t Count() const { return static_cast<int64_t>(entries_.size()); }

  const std::string& Key(int64_t position) const {
    if (position < 0 || position >= Count())
      throw OutOfBoundsException("Dictionary position out of bounds: " + std::to_string(position));
    return entries_[static_cast<size_t>(position)].first;
  }

 private:
  std::vector<std::pair<std::string, V>> entries_;
  std::unordered_map<std::string, size_t> index_;
};

using Dictionary = BasicDictionary<std::string>;

}  // namespace zelborfm
