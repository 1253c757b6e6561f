#pragma once
// Running a program to its end with its standard output and error captured,
// for tests of command-line tools.
#include <string>
#include <vector>

namespace zelborfm::testing {

struct Captured {
  int status = -1;  // exit status; -1 when it died from a signal or could not start
  std::string out;
  std::string err;
};

// Runs argv (no shell involved) with standard input from /dev/null.
Captured RunCapture(const std::vector<std::string>& argv);

// Lower-case hexadecimal digits of bytes.
std::string HexOf(std::string_view bytes);

}  // namespace zelborfm::testing
