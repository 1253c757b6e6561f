/*
 * Implements path queries with stat and access, and a buffered write-only stream over a POSIX file
 * descriptor. BinaryStream gathers writes in a string buffer below 256 KiB and hands them to
 * WriteAll, which loops until the kernel has taken every byte. Close flushes, marks the descriptor
 * -1 and closes it; Write and Close check that mark.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/exceptions.h"

namespace zelborfm {

namespace {
constexpr size_t kBufferSize = 256 * 1024;

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IOException(std::string("Cannot write the file: ") + std::strerror(errno), errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

bool FolderItem::Exists() const {
  struct stat st;
  return ::stat(path_.c_str(), &st) == 0;
}

bool FolderItem::Directory() const {
  struct stat st;
  return ::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FolderItem::Writable() const {
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0)
    return !S_ISDIR(st.st_mode) && ::access(path_.c_str(), W_OK) == 0;
  if (errno != ENOENT) return false;
  const size_t slash = path_.rfind('/');
  // "a.txt" checks ".", "/a.txt" checks "/", and "d/a.txt" checks "d"; creating an entry needs
  // write and search rights on it.
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path_.substr(0, slash);
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::unique_ptr<BinaryStream> FolderItem::CreateTextFile() const {
  try {
    return BinaryStream::Create(*this, true);
  } catch (const IOException&) {
    return nullptr;
  }
}

std::unique_ptr<BinaryStream> BinaryStream::Create(const FolderItem& file, bool overwrite) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_APPEND);
  int fd = ::open(file.NativePath().c_str(), flags, 0666);
  if (fd < 0)
    throw IOException("Cannot open " + file.NativePath() + ": " + std::strerror(errno), errno);
  return std::unique_ptr<BinaryStream>(new BinaryStream(fd));
}

BinaryStream::~BinaryStream() {
  try {
    Close();
  } catch (const IOException&) {
    // A destructor cannot report; callers who care call Close themselves.
  }
}

void BinaryStream::Write(std::string_view data) {
  if (fd_ < 0) throw IOException("Write to a closed stream");
  // Writes that keep the buffer under 256 KiB only append; otherwise the buffer is flushed first
  // to keep bytes in order, and a chunk of 256 KiB or more goes straight to the file.
  if (buffer_.size() + data.size() < kBufferSize) {
    buffer_.append(data);
    return;
  }
  Flush();
  if (data.size() >= kBufferSize)
    WriteAll(fd_, data);
  else
    buffer_.append(data);
}

void BinaryStream::Flush() {
  if (buffer_.empty()) return;
  std::string pending;
  // Swapping empties buffer_ before the write, so a failed write discards the pending bytes.
  pending.swap(buffer_);
  WriteAll(fd_, pending);
}

void BinaryStream::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  try {
    Flush();
  } catch (...) {
    // The descriptor is marked closed before the error propagates, so the destructor's Close then
    // does nothing.
    fd_ = -1;
    ::close(fd);
    throw;
  }
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR)
    throw IOException(std::string("Cannot close the file: ") + std::strerror(errno), errno);
}

}  // namespace zelborfm
