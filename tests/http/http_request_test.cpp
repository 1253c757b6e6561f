// The request side of HTTPSocket: URL parsing, the request text on the wire,
// request headers and content, the three encoders, and the refusal of
// requests that would break the request's lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exceptions.h"
#include "http/http_socket.h"
#include "http_test_util.h"

namespace zelborfm::testing {
namespace {

const std::string kDefaultHeaders = "Accept: */*\r\nAccept-Language: en\r\n";

// Starts an asynchronous request and returns what went out on the wire.
std::string SentBy(ScriptedClient& c, const std::string& method, const std::string& url) {
  c.script->Accept();
  c.client->SendRequest(method, url);
  c.Run();
  return c.Written(c.script->Connections().size() - 1);
}

// ---------------------------------------------------------------------------
// Encoders

struct Case {
  const char* input;
  const char* expected;
  const char* why;
};

TEST(EncodeURLString, Table) {
  const std::vector<Case> cases = {
      {"", "", "empty"},
      {"100%", "100%25", "percent first, so its escape is not escaped again"},
      {"x+y", "x%2By", "a plus sign is escaped before blanks become plus"},
      {"a b", "a+b", "blank"},
      {"a/b", "a%2Fb", "slash"},
      {"\r\n", "%0D%0A", "line end"},
      {"%&=,/\\][{}`~-_()*^$#!+;<>",
       "%25%26%3D%2C%2F%5C%5D%5B%7B%7D%60%7E%2D%5F%28%29%2A%5E%24%23%21%2B%3B%3C%3E",
       "the whole escape set, in order"},
      {".?:@'\"|\tAz09", ".?:@'\"|\tAz09", "characters that pass unchanged"},
      {"\xc3\xa9", "\xc3\xa9", "non-ASCII passes unchanged (no UTF-8 escapes)"},
      {"%2B", "%252B", "an escape in the input is escaped once"},
  };
  for (const auto& c : cases) EXPECT_EQ(HTTPSocket::EncodeURLString(c.input), c.expected) << c.why;
}

TEST(EncodeHex, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "616263"},
      {"~", "7e"},
      {"", ""},
      {std::string("\x00\x0f\xff\x10", 4), "000fff10"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(HTTPSocket::EncodeHex(input), expected);
}

TEST(EncodeFormData, EntriesInMapOrderEncoded) {
  HTTPSocket s;
  Dictionary form;
  form.SetValue("q", "a b");
  form.SetValue("n", "1");
  EXPECT_EQ(s.EncodeFormData(form), "q=a+b&n=1");

  Dictionary special;
  special.SetValue("a&b", "c=d");
  special.SetValue("e", "");
  EXPECT_EQ(s.EncodeFormData(special), "a%26b=c%3Dd&e=");

  EXPECT_EQ(s.EncodeFormData(Dictionary()), "");
  EXPECT_THROW(s.EncodeFormData(nullptr), NilObjectException);
}

// ---------------------------------------------------------------------------
// URL parsing, seen on the wire

struct URLCase {
  std::string url;
  std::string address;
  int64_t port;
  std::string target;
  std::string host;
  const char* why;
};

TEST(ParseURL, Table) {
  const std::vector<URLCase> cases = {
      {"http://host/version", "host", 80, "/version", "host", "the update check's form"},
      {"http://host:8080", "host", 8080, "/", "host:8080", "port, no path"},
      {"host/a?b=1#top", "host", 80, "/a?b=1#top", "host", "no scheme; query and fragment kept"},
      {"http://host?x=1", "host?x=1", 80, "/", "host?x=1", "only a slash ends the authority"},
      {"http://host:0/a", "host", 80, "/a", "host:0", "port 0 counts as none"},
      {"http://host:abc/", "host", 80, "/", "host:abc", "a port that is not a number"},
      {"http://host:81:82/x", "host", 81, "/x", "host:81:82", "port between first two colons"},
      {"http://[::1]:8080/x", "[::1]", 8080, "/x", "[::1]:8080", "bracketed IPv6 literal"},
      {"http://[::1]/", "[::1]", 80, "/", "[::1]", "IPv6 literal without a port"},
      {"http://u:p@host/", "host", 80, "/", "host", "credentials never go out as they stand"},
      {"http://u%40x:p%3Aw@host:81/a@b", "host", 81, "/a@b", "host:81",
       "the last @ of the authority ends the credentials; the path keeps its own"},
      {"/only/path", "", 80, "/only/path", "", "no authority at all"},
  };
  for (const auto& c : cases) {
    ScriptedClient sc;
    const std::string sent = SentBy(sc, "GET", c.url);
    ASSERT_EQ(sc.script->Connections().size(), 1u) << c.why;
    EXPECT_EQ(sc.script->Connections()[0].address, c.address) << c.why;
    EXPECT_EQ(sc.script->Connections()[0].port, c.port) << c.why;
    EXPECT_EQ(sent, "GET " + c.target + " HTTP/1.0\r\n" + kDefaultHeaders + "Host: " + c.host +
                        "\r\n\r\n")
        << c.why;
  }
}

TEST(ParseURL, AURLWithoutPortGetsTheDefaultUnlessTheCallerSetOne) {
  ScriptedClient c;
  // The port of the request before does not carry over...
  SentBy(c, "GET", "http://host:8080/");
  SentBy(c, "GET", "http://host2/");
  // ...nor the proxy's, once the proxy is gone.
  c.client->HTTPProxyAddress = "proxy";
  c.client->HTTPProxyPort = 3128;
  SentBy(c, "GET", "http://host3/");
  c.client->HTTPProxyAddress.clear();
  SentBy(c, "GET", "http://host4/");
  // A port the caller set on the socket itself is theirs to keep.
  c.client->Port = 8888;
  SentBy(c, "GET", "http://host5/");
  const auto& sent = c.script->Connections();
  ASSERT_EQ(sent.size(), 5u);
  const std::vector<std::pair<std::string, int64_t>> expected = {
      {"host", 8080}, {"host2", 80}, {"proxy", 3128}, {"host4", 80}, {"host5", 8888}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sent[i].address, expected[i].first) << i;
    EXPECT_EQ(sent[i].port, expected[i].second) << i;
  }
}

TEST(ParseURL, CredentialsOfAProxiedURLStayOutOfTheRequestLine) {
  ScriptedClient c;
  c.client->HTTPProxyAddress = "proxy";
  EXPECT_EQ(SentBy(c, "GET", "http://user:secret@host:81/p?q"),
            "GET http://host:81/p?q HTTP/1.0\r\n" + std::string(kDefaultHeaders) +
                "Host: host:81\r\n\r\n");
}

// ---------------------------------------------------------------------------
// Request text

TEST(RequestText, UpdateCheckRequestByteForByte) {
  ScriptedClient c;
  EXPECT_EQ(SentBy(c, "GET", "http://host/version"),
            "GET /version HTTP/1.0\r\nAccept: */*\r\nAccept-Language: en\r\nHost: host\r\n\r\n");
}

TEST(RequestText, EmptyMethodSendsGet) {
  ScriptedClient c;
  EXPECT_EQ(SentBy(c, "", "http://h/"), "GET / HTTP/1.0\r\n" + kDefaultHeaders + "Host: h\r\n\r\n");
}

TEST(RequestText, MethodAndTargetSentUnchanged) {
  ScriptedClient c;
  EXPECT_EQ(SentBy(c, "PROPFIND", "http://h/a b"),
            "PROPFIND /a b HTTP/1.0\r\n" + kDefaultHeaders + "Host: h\r\n\r\n");
}

TEST(RequestText, PostContentIsSentAndKeptForLaterRequests) {
  ScriptedClient c;
  c.client->SetRequestContent("hello", "text/plain");
  const std::string post = "POST /p HTTP/1.0\r\n" + kDefaultHeaders +
                           "Host: h\r\nContent-type: text/plain\r\nContent-length: 5\r\n\r\nhello";
  c.script->Accept();
  c.client->Post("http://h/p");
  c.Run();
  EXPECT_EQ(c.Written(0), post);

  // The same body goes out with a GET on the same object.
  EXPECT_EQ(SentBy(c, "GET", "http://h/p"), "GET" + post.substr(4));

  // Emptied content: no body and no length, but the type header stays.
  c.client->SetRequestContent("", "");
  EXPECT_EQ(SentBy(c, "GET", "http://h/p"), "GET /p HTTP/1.0\r\n" + kDefaultHeaders +
                                                "Host: h\r\nContent-type: text/plain\r\n\r\n");
}

TEST(RequestText, ContentLengthCountsBytes) {
  ScriptedClient c;
  c.client->SetRequestContent("\xc3\xa9", "text/plain; charset=utf-8");
  const std::string sent = SentBy(c, "POST", "http://h/");
  EXPECT_NE(sent.find("\r\nContent-length: 2\r\n\r\n\xc3\xa9"), std::string::npos) << sent;
}

TEST(RequestText, BlankContentTypeIsNotSent) {
  ScriptedClient c;
  c.client->SetRequestContent("x", "   ");
  EXPECT_EQ(SentBy(c, "POST", "http://h/"),
            "POST / HTTP/1.0\r\n" + kDefaultHeaders + "Host: h\r\nContent-length: 1\r\n\r\nx");
}

TEST(RequestText, HeadSendsNoBodyAndDropsTheContent) {
  ScriptedClient c;
  c.client->SetRequestContent("body", "text/plain");
  c.script->Accept();
  c.client->GetHeaders("http://h/");
  c.Run();
  EXPECT_EQ(c.Written(0), "HEAD / HTTP/1.0\r\n" + kDefaultHeaders + "Host: h\r\n\r\n");
  EXPECT_EQ(SentBy(c, "GET", "http://h/"),
            "GET / HTTP/1.0\r\n" + kDefaultHeaders + "Host: h\r\n\r\n");
}

TEST(RequestText, PostContentAndRequestContentAreTheSame) {
  ScriptedClient a;
  ScriptedClient b;
  a.client->SetRequestContent("k=v", "application/x-www-form-urlencoded");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  b.client->SetPostContent("k=v", "application/x-www-form-urlencoded");
#pragma GCC diagnostic pop
  EXPECT_EQ(SentBy(a, "POST", "http://h/"), SentBy(b, "POST", "http://h/"));
}

TEST(RequestText, FormData) {
  ScriptedClient c;
  Dictionary form;
  form.SetValue("q", "a b");
  form.SetValue("n", "1");
  c.client->SetFormData(form);
  EXPECT_EQ(SentBy(c, "POST", "http://h/f"),
            "POST /f HTTP/1.0\r\n" + kDefaultHeaders +
                "Host: h\r\nContent-type: application/x-www-form-urlencoded\r\n"
                "Content-length: 9\r\n\r\nq=a+b&n=1");

  // No form empties body and type (the type header of the last request stays).
  ScriptedClient d;
  d.client->SetFormData(nullptr);
  EXPECT_EQ(SentBy(d, "POST", "http://h/"),
            "POST / HTTP/1.0\r\n" + kDefaultHeaders + "Host: h\r\n\r\n");
}

TEST(RequestText, FormEncodingOfASubclassIsUsed) {
  struct Custom : HTTPSocket {
    using HTTPSocket::HTTPSocket;
    std::string EncodeFormData(const Dictionary*) override { return "custom"; }
  };
  auto owned = std::make_unique<ScriptedTransport>();
  ScriptedTransport* script = owned.get();
  Custom s(std::move(owned));
  Dictionary form;
  form.SetValue("a", "b");
  s.SetFormData(form);
  script->Accept();
  s.Post("http://h/");
  for (int i = 0; i < 5; ++i) s.Poll(0);
  EXPECT_TRUE(script->Connections()[0].written.ends_with("\r\n\r\ncustom"));
}

TEST(RequestHeaders, ClearedHeadersLeaveOnlyHost) {
  ScriptedClient c;
  c.client->ClearRequestHeaders();
  EXPECT_EQ(SentBy(c, "GET", "http://h/"), "GET / HTTP/1.0\r\nHost: h\r\n\r\n");
  // They do not come back.
  EXPECT_EQ(SentBy(c, "GET", "http://h/"), "GET / HTTP/1.0\r\nHost: h\r\n\r\n");
}

TEST(RequestHeaders, SetDeleteAndHostOverride) {
  ScriptedClient c;
  c.client->SetRequestHeader("Accept", "");
  c.client->SetRequestHeader("Host", "mine");
  c.client->SetRequestHeader("X-One", "1");
  EXPECT_EQ(SentBy(c, "GET", "http://h/"),
            "GET / HTTP/1.0\r\nAccept-Language: en\r\nHost: h\r\nX-One: 1\r\n\r\n");
}

// Lines a caller made by hand under the client's own names (a colon in the
// name, which NameCount does not see) never make them go out twice.
TEST(RequestHeaders, TheClientsOwnLinesGoOutOnce) {
  ScriptedClient c;
  c.client->ClearRequestHeaders();
  c.client->SetRequestHeader("HOST", "mine");
  c.client->SetRequestHeader("Host:", "other");
  c.client->SetRequestHeader("host:x", "other");
  c.client->SetRequestHeader("Content-Length:", "0");
  c.client->SetRequestHeader("content-type:1", "text/html");
  c.client->SetRequestHeader("X-Own:", "kept");
  c.client->SetRequestContent("hello", "text/plain");
  EXPECT_EQ(SentBy(c, "POST", "http://h/"),
            "POST / HTTP/1.0\r\nHOST: h\r\nX-Own: kept\r\nContent-type: text/plain\r\n"
            "Content-length: 5\r\n\r\nhello");
}

// A subclass sees the client's own lines go through SetRequestHeader; even
// one that adds instead of setting cannot make a line go out twice.
TEST(RequestHeaders, TheClientsOwnLinesGoThroughTheOverridableSetter) {
  struct Recording : HTTPSocket {
    using HTTPSocket::HTTPSocket;
    std::vector<std::string> seen;
    void SetRequestHeader(const std::string& name, const std::string& value) override {
      seen.push_back(name + "=" + value);
      if (value.empty())
        HTTPSocket::SetRequestHeader(name, value);
      else
        requestHeaders->AppendHeader(name, value);  // a second line, if it could
    }
  };
  auto owned = std::make_unique<ScriptedTransport>();
  ScriptedTransport* script = owned.get();
  Recording client(std::move(owned));
  client.SetRequestContent("hello", "text/plain");
  client.requestHeaders->SetHeader("Content-type", "text/old");
  script->Accept();
  client.Post("http://h/");
  for (int i = 0; i < 5; ++i) client.Poll(0);
  ASSERT_EQ(script->Connections().size(), 1u);
  EXPECT_EQ(script->Connections()[0].written,
            "POST / HTTP/1.0\r\n" + kDefaultHeaders +
                "Content-type: text/old\r\nHost: h\r\nContent-length: 5\r\n\r\nhello");
  EXPECT_EQ(client.seen, (std::vector<std::string>{"Content-type=text/plain", "Content-length=5",
                                                   "Content-length="}));
}

TEST(RequestHeaders, LiveCollectionAndNone) {
  ScriptedClient c;
  c.client->GetRequestHeaders()->SetHeader("X-Live", "yes");
  EXPECT_NE(SentBy(c, "GET", "http://h/").find("\r\nX-Live: yes\r\n"), std::string::npos);

  c.client->requestHeaders = nullptr;
  EXPECT_THROW(c.client->ClearRequestHeaders(), NilObjectException);
  // The request makes the defaults anew.
  EXPECT_EQ(SentBy(c, "GET", "http://h/"),
            "GET / HTTP/1.0\r\n" + kDefaultHeaders + "Host: h\r\n\r\n");

  c.client->requestHeaders = nullptr;
  c.client->SetRequestHeader("X-A", "b");
  EXPECT_EQ(c.client->requestHeaders->Count(), 3);
}

TEST(RequestText, ThroughAProxy) {
  ScriptedClient c;
  c.client->HTTPProxyAddress = "proxy";
  c.client->HTTPProxyPort = 3128;
  EXPECT_EQ(SentBy(c, "GET", "http://host:81/x?y"),
            "GET http://host:81/x?y HTTP/1.0\r\n" + kDefaultHeaders + "Host: host:81\r\n\r\n");
  EXPECT_EQ(c.script->Connections()[0].address, "proxy");
  EXPECT_EQ(c.script->Connections()[0].port, 3128);

  c.client->HTTPProxyPort = 0;
  SentBy(c, "GET", "http://host/");
  EXPECT_EQ(c.script->Connections()[1].port, 80);
}

// ---------------------------------------------------------------------------
// Requests that would break their lines are refused

struct UnsafeCase {
  std::string method;
  std::string url;
  std::string headerName;
  std::string headerValue;
  std::string contentType;
  const char* why;
};

std::vector<UnsafeCase> UnsafeCases() {
  return {
      {"GET\r\nX", "http://h/", "", "", "", "CR LF in the method"},
      {"GET", "http://h/a\r\nX: y", "", "", "", "CR LF in the target"},
      {"GET", std::string("http://h/a\0b", 12), "", "", "", "NUL in the target"},
      {"GET", "http://h\n/", "", "", "", "LF in the host"},
      {"GET", "http://h/", "X\r\nY", "v", "", "CR LF in a header name"},
      {"GET", "http://h/", "X", "v\nInjected: 1", "", "LF in a header value"},
      {"GET", "http://h/", "X", "v\rw", "", "CR in a header value"},
      {"POST", "http://h/", "", "", "text/plain\r\nX: y", "CR LF in the content type"},
  };
}

void Prepare(HTTPSocket& s, const UnsafeCase& c) {
  if (!c.headerName.empty()) s.SetRequestHeader(c.headerName, c.headerValue);
  if (!c.contentType.empty()) s.SetRequestContent("body", c.contentType);
}

TEST(UnsafeRequest, AsyncRaisesErrorAndConnectsNowhere) {
  for (const auto& c : UnsafeCases()) {
    ScriptedClient sc;
    EventLog log(*sc.client);
    Prepare(*sc.client, c);
    sc.script->Accept();
    sc.client->SendRequest(c.method, c.url);
    // Raised from inside the call.
    EXPECT_EQ(log.lines, std::vector<std::string>{"Error 2"}) << c.why;
    sc.Run();
    EXPECT_TRUE(sc.script->Connections().empty()) << c.why;
    EXPECT_EQ(sc.client->ErrorCode(), kHTTPUnsafeRequest) << c.why;
  }
}

TEST(UnsafeRequest, SyncReturnsAtOnce) {
  for (const auto& c : UnsafeCases()) {
    ScriptedClient sc;
    Prepare(*sc.client, c);
    EXPECT_EQ(sc.client->SendRequest(c.method, c.url, 0), "") << c.why;
    EXPECT_EQ(sc.client->ErrorCode(), kHTTPUnsafeRequest) << c.why;
    EXPECT_TRUE(sc.script->Connections().empty()) << c.why;
  }
}

TEST(UnsafeRequest, HeaderSetInConnectedHandlerIsCaughtBeforeWriting) {
  ScriptedClient c;
  EventLog log(*c.client);
  c.client->Connected = [&] {
    log.lines.push_back("Connected");
    c.client->SetRequestHeader("X", "a\r\nb");
  };
  c.script->Accept();
  c.client->Get("http://h/");
  c.Run();
  ASSERT_EQ(c.script->Connections().size(), 1u);
  EXPECT_EQ(c.Written(0), "");
  EXPECT_TRUE(c.script->Connections()[0].shut);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Connected", "Error 2"}));
}

TEST(UnsafeRequest, BlankLinesAroundSafeValuesAreNotRefused) {
  // Only line breaks inside what is sent count; a type of only a line end is
  // trimmed away and not sent at all.
  ScriptedClient c;
  c.client->SetRequestContent("x", "\r\n");
  const std::string sent = SentBy(c, "POST", "http://h/");
  EXPECT_EQ(c.client->ErrorCode(), 0);
  EXPECT_EQ(sent,
            "POST / HTTP/1.0\r\n" + kDefaultHeaders + "Host: h\r\nContent-length: 1\r\n\r\nx");
}

}  // namespace
}  // namespace zelborfm::testing
