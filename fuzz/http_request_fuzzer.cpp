// The request side of HTTPSocket: URL parsing, seen through the request text
// written to the scripted transport, and the three encoders (URL string,
// hexadecimal, form data).
//
// Input: a flags byte, then texts separated by 0x1f bytes: URL, method, header
// name, header value, content type, proxy address, content, then form keys and
// values in turns.
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/dictionary.h"
#include "base/strings.h"
#include "fuzz_input.h"
#include "fuzz_transport.h"
#include "http/http_socket.h"

using zelborfm::Dictionary;
using zelborfm::HexDigitValue;
using zelborfm::HTTPSocket;
using zelborfm::ScriptedTransport;
using zelborfm::fuzz::ConnectionsTransport;
using zelborfm::fuzz::FuzzInput;

namespace {

constexpr char kSeparator = '\x1f';

bool BreaksLine(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The inverse of EncodeURLString; FUZZ_CHECKs that the text is well formed.
std::string DecodeURLString(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    FUZZ_CHECK(c != ' ' && c != '&' && c != '=' && c != '\r' && c != '\n');
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      FUZZ_CHECK(i + 2 < text.size());
      const int hi = HexDigitValue(text[i + 1]);
      const int lo = HexDigitValue(text[i + 2]);
      FUZZ_CHECK(hi >= 0 && lo >= 0);
      FUZZ_CHECK(text[i + 1] < 'a' && text[i + 2] < 'a');  // upper-case digits
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void CheckEncoders(std::string_view text, const Dictionary& form) {
  // Hexadecimal: two lower-case digits a byte, read back to the same bytes.
  const std::string hex = HTTPSocket::EncodeHex(text);
  FUZZ_CHECK(hex.size() == 2 * text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const int hi = HexDigitValue(hex[2 * i]);
    const int lo = HexDigitValue(hex[2 * i + 1]);
    FUZZ_CHECK(hi >= 0 && lo >= 0);
    FUZZ_CHECK(static_cast<char>(hi * 16 + lo) == text[i]);
  }
  FUZZ_CHECK(hex.find_first_of("ABCDEF") == std::string::npos);

  // URL string: nothing of the escape set stays, and decoding gives the text.
  const std::string encoded = HTTPSocket::EncodeURLString(text);
  FUZZ_CHECK(DecodeURLString(encoded) == text);

  // Form data: pairs in the map's order, split unambiguously at & and =.
  HTTPSocket client(std::make_unique<ScriptedTransport>());
  const std::string formText = client.EncodeFormData(form);
  std::string_view rest = formText;
  for (int64_t i = 0; i < form.Count(); ++i) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const size_t eq = pair.find('=');
    FUZZ_CHECK(eq != std::string_view::npos);
    FUZZ_CHECK(DecodeURLString(pair.substr(0, eq)) == form.Key(i));
    FUZZ_CHECK(DecodeURLString(pair.substr(eq + 1)) == form.Value(form.Key(i)));
    FUZZ_CHECK((amp == std::string_view::npos) == (i + 1 == form.Count()));
    rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
  }
  FUZZ_CHECK(rest.empty());
  FUZZ_CHECK(form.Count() > 0 || formText.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  const std::string url = in.Text(4096, kSeparator);
  const std::string method = in.Text(64, kSeparator);
  const std::string headerName = in.Text(256, kSeparator);
  const std::string headerValue = in.Text(1024, kSeparator);
  const std::string contentType = in.Text(256, kSeparator);
  const std::string proxy = in.Text(256, kSeparator);
  const std::string content = in.Text(4096, kSeparator);
  Dictionary form;
  for (int i = 0; i < 32 && !in.Empty(); ++i) {
    std::string key = in.Text(256, kSeparator);
    form.SetValue(key, in.Text(256, kSeparator));
  }

  CheckEncoders(url, form);

  const bool useProxy = (flags & 1) && !proxy.empty();
  const bool setHeader = (flags & 2) && !headerName.empty();
  const bool headerKept = setHeader && !headerValue.empty();  // an empty value deletes
  // A header name goes out up to its first colon (the rest is a position).
  const std::string sentName = headerName.substr(0, headerName.find(':'));
  const bool useForm = flags & 4;

  auto owned = std::make_unique<ConnectionsTransport>(
      [](ScriptedTransport& script, size_t) { script.Accept(); }, 1);
  ConnectionsTransport* transport = owned.get();
  HTTPSocket client(std::move(owned));
  if (useProxy) {
    client.HTTPProxyAddress = proxy;
    client.HTTPProxyPort = flags >> 4;
  }
  if (setHeader) client.SetRequestHeader(headerName, headerValue);
  if (useForm)
    client.SetFormData(form);
  else
    client.SetRequestContent(content, contentType);
  const std::string body = useForm ? client.EncodeFormData(form) : content;
  const std::string type = useForm ? "application/x-www-form-urlencoded" : contentType;
  const bool head = zelborfm::EqualsIgnoreCase(method, "HEAD");

  int errors = 0;
  client.Error = [&](int64_t code) {
    ++errors;
    FUZZ_CHECK(code == zelborfm::kHTTPUnsafeRequest || code == zelborfm::kHTTPUnsupportedScheme);
  };
  client.SendRequest(method, url);
  for (int i = 0; i < 4; ++i) client.Poll(0);

  // What the URL is made of: an optional scheme, the server, then the path.
  std::string_view afterScheme = url;
  std::string scheme;
  if (size_t end = afterScheme.find("://"); end != std::string_view::npos) {
    scheme = url.substr(0, end);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    afterScheme.remove_prefix(end + 3);
  }
  // A scheme the client does not speak is refused before any connection.
  if (!scheme.empty() && scheme != "http" && scheme != "https") {
    FUZZ_CHECK(client.ErrorCode() == zelborfm::kHTTPUnsupportedScheme);
    FUZZ_CHECK(errors == 1);
    FUZZ_CHECK(transport->ConnectionCount() == 0);
    return 0;
  }
  const bool secure = scheme == "https";
  const size_t slash = afterScheme.find('/');
  // "user:password@" in the authority never goes out: not in Host, not in
  // the request line.
  const std::string_view authority = afterScheme.substr(0, slash);
  const size_t at = authority.rfind('@');
  const size_t credentials = at == std::string_view::npos ? 0 : at + 1;
  const std::string server(authority.substr(credentials));
  const std::string path =
      slash == std::string_view::npos ? std::string("/") : std::string(afterScheme.substr(slash));
  const std::string sendableURL =
      url.substr(0, url.size() - afterScheme.size()) + std::string(afterScheme.substr(credentials));
  // Through a proxy, https goes through a tunnel and names the path only.
  const std::string target = useProxy && !secure ? sendableURL : path;

  const bool unsafe = BreaksLine(method) || BreaksLine(target) || BreaksLine(server) ||
                      (headerKept && (BreaksLine(sentName) || BreaksLine(headerValue))) ||
                      (!head && !zelborfm::Trim(type).empty() && BreaksLine(type));
  FUZZ_CHECK((client.ErrorCode() == zelborfm::kHTTPUnsafeRequest) == unsafe);
  if (unsafe) {
    FUZZ_CHECK(errors == 1);
    for (size_t n = 0; n < transport->ConnectionCount(); ++n)
      FUZZ_CHECK(transport->Connection(n).written.empty());
    return 0;
  }
  FUZZ_CHECK(errors == 0);
  FUZZ_CHECK(client.ErrorCode() == zelborfm::kHTTPNoError);
  if (secure) {
    // The scripted transport has no TLS: nothing of the request goes out in
    // clear text; through a proxy, only the CONNECT that asks for the tunnel,
    // a head without a body.
    for (size_t n = 0; n < transport->ConnectionCount(); ++n) {
      const std::string& written = transport->Connection(n).written;
      if (written.empty()) continue;
      FUZZ_CHECK(useProxy);
      FUZZ_CHECK(written.rfind("CONNECT ", 0) == 0);
      FUZZ_CHECK(zelborfm::fuzz::RequestHeadIsClean(written));
      FUZZ_CHECK(written.find("\r\n\r\n") == written.size() - 4);
    }
    return 0;
  }
  FUZZ_CHECK(transport->ConnectionCount() == 1);

  const auto& connection = transport->Connection(0);
  if (useProxy) {
    FUZZ_CHECK(connection.address == proxy);
    FUZZ_CHECK(connection.port == ((flags >> 4) != 0 ? (flags >> 4) : 80));
  }
  const std::string& written = connection.written;
  FUZZ_CHECK(zelborfm::fuzz::RequestHeadIsClean(written));
  // A request without a method goes out as GET.
  const std::string requestLine =
      (method.empty() ? "GET" : method) + " " + target + " HTTP/1.0\r\n";
  FUZZ_CHECK(written.rfind(requestLine, 0) == 0);
  // The Host line says the server, under whatever spelling of the name the
  // caller gave it.
  FUZZ_CHECK(zelborfm::fuzz::HeaderLineCount(written, "Host", server) == 1);

  // The content follows the blank line whole, and Content-length says its size.
  const size_t blank = written.find("\r\n\r\n");
  FUZZ_CHECK(blank != std::string::npos);
  const std::string sentBody = written.substr(blank + 4);
  if (head) {
    FUZZ_CHECK(sentBody.empty());
  } else {
    FUZZ_CHECK(sentBody == body);
    if (!body.empty())
      FUZZ_CHECK(zelborfm::fuzz::HeaderLineCount(written, "Content-length",
                                                 std::to_string(body.size())) == 1);
  }
  // The length is the request's own; it does not stay for the next one.
  FUZZ_CHECK(!client.requestHeaders->HasHeader("Content-length"));
  return 0;
}
