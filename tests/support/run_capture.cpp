/*
 * Runs a command through the shell with standard input from /dev/null and output and errors
 * redirected into two fresh temporary files, which are read back and then removed.
 */
#include "support/run_capture.h"

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include "support/child_process.h"
#include "support/server_process.h"

namespace zelborfm::testing {

Captured RunCapture(const std::vector<std::string>& argv) {
  char outName[] = "/tmp/zelborfm-out-XXXXXX";
  char errName[] = "/tmp/zelborfm-err-XXXXXX";
  int outFd = ::mkstemp(outName);
  int errFd = ::mkstemp(errName);
  Captured result;
  if (outFd >= 0 && errFd >= 0) {
    ::close(outFd);
    ::close(errFd);
    // The shell only redirects; every argument is quoted.
    std::string command;
    for (const auto& a : argv) {
      command += " '";
      // Each argument is wrapped in single quotes, and an embedded quote becomes '\'' (close,
      // escaped quote, reopen): it's becomes 'it'\''s'.
      for (char c : a) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
      command += "'";
    }
    command += std::string(" <") + "/dev/null >'" + outName + "' 2>'" + errName + "'";
    int raw = std::system(command.c_str());
    // A signal death gives -1, and status also stays -1 when a temporary file cannot be made.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadTextFile(outName);
    result.err = ReadTextFile(errName);
  }
  ::unlink(outName);
  ::unlink(errName);
  return result;
}

std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace zelborfm::testing
