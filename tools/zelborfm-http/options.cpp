/*
 * Turns the command line into an Options value and holds the help text. ParseOptions walks the
 * arguments once from left to right and matches each word against the known flags. Flags that take
 * a value consume the next word through one shared lambda. Checks that depend on several flags,
 * such as a missing URL, -d with -F, or -I with a body, run only after the loop, so flag order
 * does not matter to them. On a usage error the function returns nullopt and error holds a
 * sentence.
 */
#include "options.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace zelborfm::tool {

// Raw string, so quotes and line breaks stand as typed; it lists every flag that ParseOptions
// accepts, along with the exit statuses.
const char* const kUsage = R"(Usage: zelborfm-http [options] URL

Fetches URL (http:// or https://) over HTTP/1.0 and writes the body to standard output.

Options:
  -X METHOD          request method (default GET, or POST with -d or -F)
  -I                 HEAD request; print the response headers
  -H 'Name: value'   set a request header (repeatable); 'Name:' deletes it
  -d DATA            request body (@FILE reads it from FILE); implies POST
      --data-type T  media type of the -d body
                     (default application/x-www-form-urlencoded)
  -F name=value      form field (repeatable), form-encoded; implies POST
  -o FILE            write the body to FILE instead of standard output
  -m SECONDS         inactivity time-out (default 30; 0 for none)
      --max-filesize BYTES  fail (exit 63) when the body grows past BYTES
  -x HOST[:PORT]     send the request through this HTTP proxy (default port
                     1080; "" for none); without -x, http_proxy, https_proxy,
                     all_proxy and no_proxy are read as curl reads them
      --noproxy LIST hosts to reach directly ("*" for all), instead of no_proxy
  -L                 follow redirects (301, 302, 303, 307, 308)
      --max-redirs N follow at most N redirects (default 50; -1 for no limit)
      --connect-timeout SECONDS  give up connecting after this long (exit 28)
  -A AGENT           send this User-Agent
  -s                 silent: no progress bar and no error messages
  -S                 with -s, still print error messages
  -u USER:PASSWORD   answer the server's 401 once, with Basic or Digest
  -U USER:PASSWORD   answer the proxy's 407 once, with Basic or Digest
  -i                 print the status line and headers before the body
  -v                 print the request and the client's events on standard error
      --async        use the asynchronous requests and their events
  -f                 fail (exit 22) when the status is 400 or above
      --cacert FILE  trust the CA certificates in this PEM file instead of the
                     system's (SSL_CERT_FILE and SSL_CERT_DIR are honoured)
      --capath DIR   trust the CA certificates in this hashed folder instead
  -k, --insecure     accept any server certificate (still encrypted)
      --help         show this help

Exit status: 0 success, 1 unsupported URL scheme, 2 usage, 3 request refused
as unsafe, 5 proxy not resolved, 6 host not resolved, 7 could not connect,
8 malformed response, 18 body cut short, 22 HTTP error with -f, 23 output file
refused, 28 time-out, 35 TLS handshake failed, 47 too many redirects, 52 empty
reply, 56 connection lost or malformed chunked body, 60 server certificate not
trusted, 63 body too large.
)";

namespace {

// Reads in binary mode so bytes such as CR LF arrive unchanged. Returns false only when the file
// cannot be opened, and out is then left untouched; an empty file gives an empty string and true.
bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// The whole of text as a number: nothing may follow it.
template <typename Number>
bool ParseWhole(const std::string& text, Number& out) {
  // from_chars follows the type of out: int64_t rejects a leading '+', spaces and fractions, while
  // double also accepts forms such as "2.5" or "1e3". For "30s", 30 is parsed but end stops at
  // 's', so the whole-text test fails.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
  Options o;
  // Skips argv[0], the program name. The views point into argv, which is not changed while the
  // loop runs.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // Takes the following word as this flag's value and advances i so the loop skips it. A value
    // that starts with '-' is still taken, so "-o -v" writes to a file named -v. If the flag is
    // the last word, error names the flag.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = "option " + std::string(a) + " needs a value";
        return false;
      }
      out = std::string(args[++i]);
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "-X") {
      if (!value(o.method)) return std::nullopt;
    } else if (a == "-I" || a == "--head") {
      o.head = true;
    } else if (a == "-H") {
      if (!value(v)) return std::nullopt;
      // colon == 0 rejects an empty name such as ":x". For "Accept:  text/html", the name is
      // "Accept" and the leading blanks are trimmed to give "text/html". Trailing blanks are kept,
      // and "X-Foo:" stores an empty value.
      auto colon = v.find(':');
      if (colon == std::string::npos || colon == 0) {
        error = "header '" + v + "' is not of the form 'Name: value'";
        return std::nullopt;
      }
      std::string_view val = std::string_view(v).substr(colon + 1);
      while (!val.empty() && (val.front() == ' ' || val.front() == '\t')) val.remove_prefix(1);
      o.headers.emplace_back(v.substr(0, colon), std::string(val));
    } else if (a == "-d" || a == "--data") {
      if (!value(v)) return std::nullopt;
      if (!v.empty() && v[0] == '@') {
        std::string content;
        if (!ReadWholeFile(v.substr(1), content)) {
          error = "cannot read the data file " + v.substr(1);
          return std::nullopt;
        }
        v = content;
      }
      // Repeated -d words are joined with '&': "-d a=1 -d b=2" gives "a=1&b=2". File contents are
      // joined unchanged.
      o.data = o.data ? *o.data + "&" + v : v;
    } else if (a == "--data-type") {
      if (!value(o.dataType)) return std::nullopt;
    } else if (a == "-F" || a == "--form") {
      if (!value(v)) return std::nullopt;
      // Splits at the first '=', so the value may hold more: "k=a=b" gives name "k" and value
      // "a=b".
      auto eq = v.find('=');
      if (eq == std::string::npos) {
        error = "form field '" + v + "' is not of the form name=value";
        return std::nullopt;
      }
      o.form.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "-o" || a == "--output") {
      if (!value(o.outputFile)) return std::nullopt;
    } else if (a == "-m" || a == "--max-time") {
      if (!value(v)) return std::nullopt;
      // Negative values are rejected, while 0 passes and by the help text means no time-out.
      if (!ParseWhole(v, o.timeoutSeconds) || o.timeoutSeconds < 0) {
        error = "time-out '" + v + "' is not a whole number of seconds";
        return std::nullopt;
      }
    } else if (a == "--max-filesize") {
      if (!value(v)) return std::nullopt;
      if (!ParseWhole(v, o.maxFileSize) || o.maxFileSize < 0) {
        error = "size '" + v + "' is not a whole number of bytes";
        return std::nullopt;
      }
    } else if (a == "-x" || a == "--proxy") {
      if (!value(v)) return std::nullopt;
      // An empty string is stored, not dropped, so "" stays distinct from nullopt; by the help
      // text, nullopt leaves the proxy to the environment variables.
      o.proxy = v;
    } else if (a == "--noproxy") {
      if (!value(v)) return std::nullopt;
      o.noProxy = v;
    } else if (a == "-L" || a == "--location") {
      o.location = true;
    } else if (a == "--max-redirs") {
      if (!value(v)) return std::nullopt;
      // -1 is the only negative value allowed; "-2" fails.
      if (!ParseWhole(v, o.maxRedirects) || o.maxRedirects < -1) {
        error = "redirect count '" + v + "' is not a whole number (-1 for no limit)";
        return std::nullopt;
      }
    } else if (a == "--connect-timeout") {
      if (!value(v)) return std::nullopt;
      double seconds = 0;
      // "2.5" passes. "0" fails !(seconds > 0), "nan" fails because every comparison with it is
      // false, and "inf" exceeds 1e6.
      if (!ParseWhole(v, seconds) || !(seconds > 0) || seconds > 1e6) {
        error = "connect time-out '" + v + "' is not a positive number of seconds";
        return std::nullopt;
      }
      o.connectTimeoutSeconds = seconds;
    } else if (a == "-A" || a == "--user-agent") {
      if (!value(v)) return std::nullopt;
      o.userAgent = v;
    } else if (a == "--cacert") {
      if (!value(v)) return std::nullopt;
      o.caFile = v;
    } else if (a == "--capath") {
      if (!value(v)) return std::nullopt;
      o.caFolder = v;
    } else if (a == "-k" || a == "--insecure") {
      o.insecure = true;
    } else if (a == "-s" || a == "--silent") {
      o.silent = true;
    } else if (a == "-S" || a == "--show-error") {
      o.showError = true;
    } else if (a == "-u" || a == "--user" || a == "-U" || a == "--proxy-user") {
      if (!value(v)) return std::nullopt;
      // Splits at the first colon, so the password may contain ':': "bob:a:b" gives user "bob" and
      // password "a:b". The next line sends the pair to user or proxyUser by the flag's spelling.
      auto colon = v.find(':');
      if (colon == std::string::npos) {
        error = "credentials '" + v + "' are not of the form USER:PASSWORD";
        return std::nullopt;
      }
      auto pair = std::make_pair(v.substr(0, colon), v.substr(colon + 1));
      (a == "-u" || a == "--user" ? o.user : o.proxyUser) = pair;
    } else if (a == "-i" || a == "--include") {
      o.includeHeaders = true;
    } else if (a == "-v" || a == "--verbose") {
      o.verbose = true;
    } else if (a == "--async") {
      o.async = true;
    } else if (a == "-f" || a == "--fail") {
      o.failOnError = true;
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option " + std::string(a);
      return std::nullopt;
    } else if (o.url.empty()) {
      o.url = std::string(a);
    } else {
      error = "more than one URL given";
      return std::nullopt;
    }
  }
  // --help does not stop the loop. An error inside the loop is still reported, but with --help the
  // URL may be left out.
  if (!o.help && o.url.empty()) {
    error = "no URL given";
    return std::nullopt;
  }
  if (o.data && !o.form.empty()) {
    error = "-d and -F cannot be used together";
    return std::nullopt;
  }
  // Only -I is checked against a body; -X with a body passes.
  if (o.head && (o.data || !o.form.empty())) {
    error = "-I sends no body; drop -d and -F";
    return std::nullopt;
  }
  return o;
}

}  // namespace zelborfm::tool
