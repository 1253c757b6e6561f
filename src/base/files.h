#pragma once
// Files: a path (FolderItem) and a binary write stream over it.
#include <memory>
#include <string>
#include <string_view>

namespace zelborfm {

class BinaryStream;

class FolderItem {
 public:
  explicit FolderItem(std::string path) : path_(std::move(path)) {}
  const std::string& NativePath() const { return path_; }
  bool Exists() const;
  bool Directory() const;
  // Whether the file could be written (created, if it does not exist)
  // without touching it now: not a folder, and its folder allows it.
  bool Writable() const;
  // Creates the file, or empties it when it exists; none when that fails.
  std::unique_ptr<BinaryStream> CreateTextFile() const;

 private:
  std::string path_;
};

// A write stream on a file, buffered; closed by Close or on destruction.
class BinaryStream {
 public:
  // Opens file for writing; with overwrite its content is replaced. Raises
  // IOException when the file cannot be opened.
  static std::unique_ptr<BinaryStream> Create(const FolderItem& file, bool overwrite);
  ~BinaryStream();
  BinaryStream(const BinaryStream&) = delete;
  BinaryStream& operator=(const BinaryStream&) = delete;

  // Raises IOException when the data cannot be written.
  void Write(std::string_view data);
  // Flushes and closes; raises IOException when the flush fails. Idempotent.
  void Close();

 private:
  explicit BinaryStream(int fd) : fd_(fd) {}
  void Flush();
  int fd_;
  std::string buffer_;
};

}  // namespace zelborfm
