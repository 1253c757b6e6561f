#pragma once
// Command-line options of zelborfm-http, with curl's names where they exist.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelborfm::tool {

struct Options {
  std::string url;
  std::string method;  // empty: GET, or POST when there is a body
  bool head = false;   // -I
  std::vector<std::pair<std::string, std::string>> headers;  // value empty: delete
  std::optional<std::string> data;                           // -d
  std::string dataType = "application/x-www-form-urlencoded";
  std::vector<std::pair<std::string, std::string>> form;         // -F
  std::string outputFile;                                        // -o
  int64_t timeoutSeconds = 30;                                   // -m
  int64_t maxFileSize = 0;                                       // --max-filesize (0: none)
  std::optional<std::string> proxy;                              // -x HOST[:PORT] ("" for none)
  std::optional<std::string> noProxy;                            // --noproxy LIST
  bool location = false;                                         // -L
  int64_t maxRedirects = 50;                                     // --max-redirs (-1: no limit)
  std::optional<double> connectTimeoutSeconds;                   // --connect-timeout
  std::optional<std::string> userAgent;                          // -A
  bool silent = false;                                           // -s
  bool showError = false;                                        // -S
  std::optional<std::pair<std::string, std::string>> user;       // -u USER:PASSWORD
  std::optional<std::pair<std::string, std::string>> proxyUser;  // -U USER:PASSWORD
  bool includeHeaders = false;                                   // -i
  bool verbose = false;                                          // -v
  bool async = false;                                            // --async
  bool failOnError = false;                                      // -f
  std::string caFile;                                            // --cacert FILE
  std::string caFolder;                                          // --capath DIR
  bool insecure = false;                                         // -k
  bool help = false;
};

// Parses argv; on a usage error returns nullopt and sets error to a sentence.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error);

extern const char* const kUsage;

}  // namespace zelborfm::tool
