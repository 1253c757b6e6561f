// Reception of responses through a scripted transport: framing by declared
// length or by close, the events and their order, every split of the bytes,
// header-block limits, re-entrant handlers and the download file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "http/http_socket.h"
#include "http_test_util.h"
#include "support/temp_dir.h"

namespace zelborfm::testing {
namespace {

using Lines = std::vector<std::string>;

// Reads the file as raw bytes, so contents compare exactly, trailing bytes included.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What a client made of one response.
struct Result {
  // pages and headersEvents are counts taken from the EventLog, not flags.
  int pages = 0;
  int headersEvents = 0;
  // Cases with no page expect -999 here although the default is 0, so this value comes from the
  // log's page status.
  int64_t status = 0;
  std::string body;
  // Holds the text Source() returns: the header block without its final blank line, as the split
  // cases expect.
  std::string headerSource;  // empty when no headers were delivered
  std::vector<int64_t> errors;
  int64_t errorCode = 0;
  // Defaulted equality compares every field, so a case must match the counts, status, body, header
  // source, error list and final error code together.
  bool operator==(const Result&) const = default;
};

// Prints a Result in gtest failure messages; the error list is shown only by its length.
std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << "{pages " << r.pages << ", headers " << r.headersEvents << ", status " << r.status
            << ", body '" << r.body << "', source '" << r.headerSource << "', errors "
            << r.errors.size() << ", code " << r.errorCode << "}";
}

// Plays the arrivals (then a close, when asked) against an asynchronous GET.
Result Receive(const std::vector<std::string>& arrivals, bool closeAtEnd,
               const std::string& method = "GET") {
  // A fresh client and script per call, so no state from one split reaches the next; every arrival
  // is queued before the request is sent, and Run then plays them.
  ScriptedClient c;
  EventLog log(*c.client);
  c.script->Accept();
  for (const auto& a : arrivals) c.script->Arrive(a);
  if (closeAtEnd) c.script->Close();
  // SendRequest takes the method, which lets the HEAD case use the same path as GET.
  c.client->SendRequest(method, "http://h/");
  c.Run();
  Result r;
  r.pages = log.pages;
  r.headersEvents = log.headersEvents;
  r.status = log.pageStatus;
  r.body = log.pageBody;
  r.headerSource = log.pageHeaders ? log.pageHeaders->Source() : "";
  r.errors = log.errors;
  r.errorCode = c.client->ErrorCode();
  return r;
}

// ---------------------------------------------------------------------------
// Event order

TEST(Reception, EventOrderWithDeclaredLength) {
  ScriptedClient c;
  EventLog log(*c.client);
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  c.client->Get("http://h/x");
  c.Run();
  // The total in Progress 5/5 comes from Content-Length, and the page completes with no Close in
  // the script.
  EXPECT_EQ(log.lines, (Lines{"Connected", "Headers 200", "Progress 5/5 hello", "Page 200 hello"}));
  EXPECT_EQ(log.pageURL, "http://h/x");
  // The client closed the socket itself at the declared length.
  EXPECT_TRUE(c.script->Connections()[0].shut);
  EXPECT_EQ(c.client->HTTPStatusCode(), 200);
  ASSERT_TRUE(c.client->PageHeaders());
  EXPECT_EQ(c.client->PageHeaders()->Value("content-length"), "5");
}

TEST(Reception, EventOrderWithoutLength) {
  ScriptedClient c;
  EventLog log(*c.client);
  // With no Content-Length the total shows 0 while the received count grows per arrival, 2 then 4
  // then 5; only the close ends the page.
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\n\r\nab").Arrive("cd").Arrive("e").Close();
  c.client->Get("http://h/");
  c.Run();
  EXPECT_EQ(log.lines, (Lines{"Connected", "Headers 200", "Progress 2/0 ab", "Progress 4/0 cd",
                              "Progress 5/0 e", "Page 200 abcde"}));
}

TEST(Reception, RefusedConnectionGivesOnlyError) {
  ScriptedClient c;
  EventLog log(*c.client);
  c.script->Refuse(kSocketConnectionRefused);
  c.client->Get("http://h/");
  c.Run();
  // A refused connect logs a single Error line, with no Connected, Headers or Page before it.
  EXPECT_EQ(log.lines, Lines{"Error " + std::to_string(kSocketConnectionRefused)});
  EXPECT_EQ(c.client->ErrorCode(), kSocketConnectionRefused);
}

// ---------------------------------------------------------------------------
// Every split gives the same result

struct SplitCase {
  std::string response;
  // Whether the script closes after the bytes; cases framed by length or by the last chunk stay
  // open, showing the client finishes by itself.
  bool close;
  Result expected;
  // Printed with each failing comparison to name the case.
  const char* why;
};

// Each case pairs bytes, a close flag and the Result expected however the bytes are split; fields
// in order are pages, headersEvents, status, body, headerSource, errors, errorCode, and failure
// cases expect no page, one headers event, -999 status and an empty source.
std::vector<SplitCase> SplitCases() {
  // Both heads end without a line end, so each case appends its own blank line and the same string
  // serves as the expected header source.
  const std::string lenHead = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nX: y";
  const std::string lfHead = "HTTP/1.0 200 OK\nContent-Length: 3\nA: b";
  // Worked sizes for the chunked cases: 5 covers hello, hex A with trailing blanks covers the ten
  // bytes of ', world!!!', 1f is the 31-character digit run, and 10000000000000000 has 17 hex
  // digits, equal to 2 to the 64th.
  return {
      {lenHead + "\r\n\r\nhelloEXTRA",
       false,
       {1, 1, 200, "hello", lenHead, {}, 0},
       "declared length, bytes beyond it are not the page"},
      {lfHead + "\n\nabcdef", false, {1, 1, 200, "abc", lfHead, {}, 0}, "LF-only line ends"},
      {"HTTP/1.0 200 OK\r\nServer: s\r\n\r\nno length here",
       true,
       {1, 1, 200, "no length here", "HTTP/1.0 200 OK\r\nServer: s", {}, 0},
       "no length: the close ends the page"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n",
       true,
       {1, 1, 200, "", "HTTP/1.0 200 OK\r\nContent-Length: 0", {}, 0},
       "Content-Length 0 completes at the close"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nshort",
       true,
       {1, 1, 200, "short", "HTTP/1.0 200 OK\r\nContent-Length: 10", {}, 0},
       "close before the declared length"},
      {"HTTP/1.0  200 OK\r\nA: b\r\n\r\nx",
       true,
       {1, 1, 0, "x", "HTTP/1.0  200 OK\r\nA: b", {}, 0},
       "two blanks in the status line give status 0"},
      {"HTTP/1.1 301 Moved Permanently\r\nLocation: /n\r\nContent-Length: 2\r\n\r\nmv",
       false,
       {1,
        1,
        301,
        "mv",
        "HTTP/1.1 301 Moved Permanently\r\nLocation: /n\r\nContent-Length: 2",
        {},
        0},
       "a 3xx answer is a page"},
      {"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\ndenied",
       true,
       {1,
        1,
        401,
        "denied",
        "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"",
        {},
        0},
       "401 received as a page"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=\"a;b\"\r\nhello\r\n"
       "A  \r\n, world!!!\r\n0\r\nX-Trailer: 1\r\n\r\nEXTRA",
       false,
       {1, 1, 200, "hello, world!!!", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", {}, 0},
       "chunked: sizes in hex, extensions and trailer skipped; the last chunk ends the page"},
      {"HTTP/1.1 200 OK\nContent-Length: 3\nTransfer-Encoding: gzip, Chunked\n\n1f\n"
       "0123456789abcdef0123456789abcde\n0\n\n",
       false,
       {1,
        1,
        200,
        "0123456789abcdef0123456789abcde",
        "HTTP/1.1 200 OK\nContent-Length: 3\nTransfer-Encoding: gzip, Chunked",
        {},
        0},
       "chunked wins over Content-Length; LF-only framing"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloX0\r\n\r\n",
       true,
       {0, 1, -999, "", "", {kHTTPMalformedChunkedBody}, kHTTPMalformedChunkedBody},
       "a chunk not ended by its line end"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nz1\r\nx\r\n0\r\n\r\n",
       true,
       {0, 1, -999, "", "", {kHTTPMalformedChunkedBody}, kHTTPMalformedChunkedBody},
       "a size that is not hexadecimal"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nx",
       true,
       {0, 1, -999, "", "", {kHTTPMalformedChunkedBody}, kHTTPMalformedChunkedBody},
       "a size beyond 63 bits"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
       true,
       {0, 1, -999, "", "", {kHTTPIncompleteBody}, kHTTPIncompleteBody},
       "the connection ends before the last chunk"},
  };
}

TEST(Reception, OnePieceGivesExpectedResult) {
  // The baseline: the whole response in a single arrival.
  for (const auto& c : SplitCases()) EXPECT_EQ(Receive({c.response}, c.close), c.expected) << c.why;
}

TEST(Reception, DataWithCRLFEndsItsBlockAtCRLFCRLFNotAtAnEarlierLFLF) {
  // The line end is the one the buffered data uses, so this holds when the
  // bytes arrive together.
  EXPECT_EQ(Receive({"HTTP/1.0 200 OK\r\nA: 1\n\nb\r\n\r\nbody"}, true),
            (Result{1, 1, 200, "body", "HTTP/1.0 200 OK\r\nA: 1\n\nb", {}, 0}));
  // The first arrival uses LF line ends, and the expected result keeps the later CRLF pair inside
  // the body.
  EXPECT_EQ(Receive({"HTTP/1.0 200 OK\nA: 1\r\r", "b\r\n\r\nbody"}, true),
            (Result{1, 1, 200, "b\r\n\r\nbody", "HTTP/1.0 200 OK\nA: 1", {}, 0}));
}

TEST(Reception, EverySplitGivesTheSameResult) {
  for (const auto& c : SplitCases()) {
    // k runs up to the full size inclusive, so empty first and empty last arrivals are covered
    // too.
    for (size_t k = 0; k <= c.response.size(); ++k) {
      EXPECT_EQ(Receive({c.response.substr(0, k), c.response.substr(k)}, c.close), c.expected)
          << c.why << " (split at " << k << ")";
    }
  }
}

TEST(Reception, EveryThreeWaySplitGivesTheSameResult) {
  for (const auto& c : SplitCases()) {
    const size_t n = c.response.size();
    // i steps by 3 and j by 2 to bound the number of runs while still covering empty middle
    // pieces; ASSERT_EQ ends the test at the first failing split.
    for (size_t i = 0; i <= n; i += 3)
      for (size_t j = i; j <= n; j += 2)
        ASSERT_EQ(
            Receive({c.response.substr(0, i), c.response.substr(i, j - i), c.response.substr(j)},
                    c.close),
            c.expected)
            << c.why << " (split at " << i << ", " << j << ")";
  }
}

TEST(Reception, ByteByByteGivesTheSameResult) {
  for (const auto& c : SplitCases()) {
    std::vector<std::string> bytes;
    // One arrival per byte, the finest split there is.
    for (char ch : c.response) bytes.emplace_back(1, ch);
    EXPECT_EQ(Receive(bytes, c.close), c.expected) << c.why;
  }
}

// ---------------------------------------------------------------------------
// Single behaviours

TEST(Reception, AChunkSizeLineIsBoundedWhateverTheServerSends) {
  ScriptedClient c;
  EventLog log(*c.client);
  // kMaxLineBytes + 2 zeros with no line end form a chunk-size line that never ends; sending it in
  // two arrivals makes the limit trip across pieces.
  const std::string endless(ResponseParser::kMaxLineBytes + 2, '0');
  c.script->Accept()
      .Arrive("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
      .Arrive(endless.substr(0, 100))
      .Arrive(endless.substr(100));
  c.client->Get("http://h/");
  c.Run();
  EXPECT_EQ(c.client->ErrorCode(), kHTTPMalformedChunkedBody);
  EXPECT_EQ(c.client->BytesAvailable(), 0) << "the connection's bytes are dropped";
}

TEST(Reception, HeadAnswerWithChunkedHeaderHasNoBody) {
  // A HEAD answer has no body, so the chunked header must not turn the close into an incomplete
  // chunked body.
  const Result r = Receive({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"}, true, "HEAD");
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_TRUE(r.errors.empty());
}

TEST(Reception, HeaderBlockInPiecesRaisesHeadersOnceAfterTheBlankLine) {
  ScriptedClient c;
  EventLog log(*c.client);
  // The block stops one byte short of its blank line: 17 + 6 + 1 = 24 bytes are buffered and no
  // Headers event is raised yet.
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\n").Arrive("A: b\r\n").Arrive("\r");
  c.client->Get("http://h/");
  c.Run();
  EXPECT_EQ(log.lines, Lines{"Connected"});
  EXPECT_FALSE(c.client->PageHeaders());
  EXPECT_EQ(c.client->BytesAvailable(), 24);  // nothing consumed yet
  // The LF completes the blank line, so Headers, a 4-byte progress and, at the close, the page
  // follow.
  c.script->Arrive("\nbody").Close();
  c.Run();
  EXPECT_EQ(log.lines, (Lines{"Connected", "Headers 200", "Progress 4/0 body", "Page 200 body"}));
}

TEST(Reception, LFOnlyDropsTwoBytesAsTheBlankLine) {
  ScriptedClient c;
  EventLog log(*c.client);
  // With LF line ends the block ends at LF LF, and the body is exactly the three declared bytes.
  c.script->Accept().Arrive("HTTP/1.0 200 OK\nContent-Length: 3\n\nabc");
  c.client->Get("http://h/");
  c.Run();
  EXPECT_EQ(log.lines, (Lines{"Connected", "Headers 200", "Progress 3/3 abc", "Page 200 abc"}));
}

TEST(Reception, ContentLengthZeroGivesOneEmptyProgressThenPageAtClose) {
  ScriptedClient c;
  EventLog log(*c.client);
  // Even at Content-Length 0 the page waits for the close: the first Run ends after the empty
  // progress, the second after Close.
  c.script->Accept().Arrive("HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n").Idle(3);
  c.client->Get("http://h/");
  c.Run();
  EXPECT_EQ(log.lines, (Lines{"Connected", "Headers 204", "Progress 0/0 "}));
  c.script->Close();
  c.Run();
  EXPECT_EQ(log.lines, (Lines{"Connected", "Headers 204", "Progress 0/0 ", "Page 204 "}));
}

TEST(Reception, HeadGivesHeadersOnly) {
  ScriptedClient c;
  EventLog log(*c.client);
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nignored").Close();
  // GetHeaders raises only Connected and Headers; the seven body bytes and the close give no
  // Progress and no Page.
  c.client->GetHeaders("http://h/");
  c.Run();
  EXPECT_EQ(log.lines, (Lines{"Connected", "Headers 200"}));
}

TEST(Reception, ServerClosesWithoutAByte) {
  ScriptedClient c;
  EventLog log(*c.client);
  c.script->Accept().Close();
  c.client->Get("http://h/");
  c.Run();
  // Not a byte of an answer is no page, and no success.
  EXPECT_EQ(log.lines, (Lines{"Connected", "Error " + std::to_string(kHTTPEmptyReply)}));
  EXPECT_FALSE(log.pageHeaders);
  EXPECT_EQ(c.client->ErrorCode(), kHTTPEmptyReply);
}

TEST(Reception, CloseWithAnUnfinishedHeaderBlockStillEndsThePage) {
  ScriptedClient c;
  EventLog log(*c.client);
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\nA: b").Close();
  c.client->Get("http://h/");
  c.Run();
  // With no blank line no Headers event is raised, yet the close still delivers a page with status
  // 0 and an empty body.
  EXPECT_EQ(log.lines, (Lines{"Connected", "Page 0 "}));
}

TEST(Reception, PageHeadersNoneBeforeTheBlockAndForAStatusLineOnly) {
  ScriptedClient c;
  EXPECT_FALSE(c.client->PageHeaders());
  EventLog log(*c.client);
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\n\r\nx").Close();
  c.client->Get("http://h/");
  c.Run();
  EXPECT_EQ(log.pages, 1);
  EXPECT_EQ(c.client->HTTPStatusCode(), 200);
  EXPECT_FALSE(c.client->PageHeaders());
  ASSERT_TRUE(log.pageHeaders);  // the event hands out the (empty) collection itself
  EXPECT_EQ(log.pageHeaders->Count(), 0);
}

TEST(Reception, AuthenticationEventsAreAskedButTheAnswerIsAPage) {
  // For 401 and 407 the handler is asked exactly once; though it answers true with credentials, no
  // second connection is made and the body arrives as an ordinary page.
  for (int64_t status : {401, 407}) {
    ScriptedClient c;
    EventLog log(*c.client);
    int asked = 0;
    auto answerYes = [&](const std::string&, const HTTPSocket::HeadersPtr& h, std::string& user,
                         std::string& password) {
      ++asked;
      EXPECT_TRUE(h);
      user = "u";
      password = "p";
      return true;
    };
    c.client->AuthenticationRequired = answerYes;
    c.client->ProxyAuthenticationRequired = answerYes;
    c.script->Accept().Arrive("HTTP/1.0 " + std::to_string(status) +
                              " No\r\nContent-Length: 2\r\n\r\nno");
    c.client->Get("http://h/");
    c.Run();
    EXPECT_EQ(asked, 1);
    const std::string s = std::to_string(status);
    EXPECT_EQ(log.lines,
              (Lines{"Connected", "Headers " + s, "Progress 2/2 no", "Page " + s + " no"}));
    EXPECT_EQ(c.script->Connections().size(), 1u);
  }
}

TEST(Reception, ChallengeCompletesWhenTheServerIsGoneAtAChunk) {
  ScriptedClient c;
  EventLog log(*c.client);
  // No length is declared, so the close ends the body, and the 401 completes as a page.
  c.script->Accept().Arrive("HTTP/1.0 401 No\r\n\r\nab").Close();
  c.client->Get("http://h/");
  c.Run();
  EXPECT_EQ(log.pages, 1);
  EXPECT_EQ(log.pageBody, "ab");
}

TEST(Reception, BodyWithoutLengthIsWholeAfterAResponseThatEndedShort) {
  ScriptedClient c;
  EventLog log(*c.client);
  // The first response promises 100 bytes and ends after 5.
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nfirst").Close();
  c.client->Get("http://h/1");
  c.Run();
  ASSERT_EQ(log.pageBody, "first");
  const std::string body(5000, 'z');
  // The script stays open after this arrival, so the first Run can only report progress and the
  // page waits for the Close.
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\n\r\n" + body).Idle(2);
  c.client->Get("http://h/2");
  c.Run();
  // The whole body came in its one arrival, not the 95 bytes left over from before.
  EXPECT_EQ(log.lines.back(), "Progress 5000/0 " + body);
  c.script->Close();
  c.Run();
  EXPECT_EQ(log.pageBody, body);
}

TEST(Reception, OneObjectServesRequestsOneAfterAnother) {
  ScriptedClient c;
  EventLog log(*c.client);
  // Each round queues a new connection and gets a new URL; the page's body and URL must come from
  // that round.
  for (int i = 0; i < 3; ++i) {
    const std::string body = "page" + std::to_string(i);
    c.script->Accept().Arrive("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n" + body);
    c.client->Get("http://h/" + std::to_string(i));
    c.Run();
    EXPECT_EQ(log.pageBody, body);
    EXPECT_EQ(log.pageURL, "http://h/" + std::to_string(i));
  }
  EXPECT_EQ(log.pages, 3);
}

// ---------------------------------------------------------------------------
// Re-entrant handlers

TEST(Reception, DataArrivingWhileAHandlerPumpsEventsIsNotLost) {
  ScriptedClient c;
  EventLog log(*c.client);
  int nested = 0;
  // Polls only in the first call, which the counter ensures; the second arrival is taken in that
  // nested Poll and must still be logged in order and included in the page.
  c.client->ReceiveProgress = [&](int64_t received, int64_t, const std::string& data) {
    log.lines.push_back("Progress " + std::to_string(received) + " " + data);
    // Lets the socket run inside the handler: the next arrival comes now.
    if (nested++ == 0) c.client->Poll(0);
  };
  // Content-Length 6 split across two arrivals of three bytes.
  c.script->Accept()
      .Arrive("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nabc")
      .Arrive("def")
      .Idle(5);
  c.client->Get("http://h/");
  c.Run();
  EXPECT_EQ(log.lines, (Lines{"Connected", "Headers 200", "Progress 3 abc", "Progress 6 def",
                              "Page 200 abcdef"}));
}

TEST(Reception, CloseArrivingWhileAHandlerPumpsEventsStillCompletes) {
  ScriptedClient c;
  EventLog log(*c.client);
  // Replaces the log's headers handler; pumping three polls here may take the body and the close,
  // which must still finish the page once.
  c.client->HeadersReceived = [&](const HTTPSocket::HeadersPtr&, int64_t) {
    for (int i = 0; i < 3; ++i) c.client->Poll(0);
  };
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\n\r\n").Arrive("late").Close();
  c.client->Get("http://h/");
  c.Run();
  EXPECT_EQ(log.pages, 1);
  EXPECT_EQ(log.pageBody, "late");
}

TEST(Reception, NewRequestFromInsideAHandlerDropsTheOldOne) {
  ScriptedClient c;
  EventLog log(*c.client);
  // A Get started while handling the 500 abandons that response: its body never shows as progress
  // or page, and the second connection's events follow.
  c.client->HeadersReceived = [&](const HTTPSocket::HeadersPtr&, int64_t status) {
    log.lines.push_back("Headers " + std::to_string(status));
    if (status == 500) c.client->Get("http://h/again");
  };
  c.script->Accept()
      .Arrive("HTTP/1.0 500 Oops\r\nContent-Length: 4\r\n\r\nfail")
      .Accept()
      .Arrive("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  c.client->Get("http://h/");
  c.Run();
  EXPECT_EQ(log.lines, (Lines{"Connected", "Headers 500", "Connected", "Headers 200",
                              "Progress 2/2 ok", "Page 200 ok"}));
  EXPECT_EQ(log.pageURL, "http://h/again");
}

TEST(Reception, SynchronousRequestFromInsideAHandler) {
  ScriptedClient c;
  std::string inner;
  bool once = false;
  // The once flag stops the nested request's own PageReceived from starting a third; the inner
  // synchronous Get runs the second connection while the outer handler is still on the stack.
  c.client->PageReceived = [&](const std::string&, int64_t, const HTTPSocket::HeadersPtr&,
                               const std::string& body) {
    if (once) return;
    once = true;
    inner = c.client->Get("http://h/inner", 0);
    EXPECT_EQ(body, "outer");  // the handler's own copy is untouched
  };
  c.script->Accept()
      .Arrive("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nouter")
      .Accept()
      .Arrive("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\ninner");
  c.client->Get("http://h/outer");
  c.Run();
  EXPECT_EQ(inner, "inner");
}

// ---------------------------------------------------------------------------
// Header block limit

TEST(Reception, HeaderBlockBeyondTheLimitEndsTheRequest) {
  ScriptedClient c;
  EventLog log(*c.client);
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\n");
  // 300 lines of 1012 bytes, about 300 KB, beyond the header limit as the expected
  // kHTTPHeaderBlockTooLarge shows.
  const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  for (int i = 0; i < 300; ++i) c.script->Arrive(line);
  c.client->Get("http://h/");
  c.Run();
  EXPECT_EQ(log.lines, (Lines{"Connected", "Error 3"}));
  EXPECT_EQ(c.client->ErrorCode(), kHTTPHeaderBlockTooLarge);
  EXPECT_TRUE(c.script->Connections()[0].shut);
  EXPECT_EQ(c.client->BytesAvailable(), 0);  // nothing kept
}

TEST(Reception, HeaderBlockAtTheLimitIsAcceptedOneMoreByteIsNot) {
  for (int64_t extra : {0, 1}) {
    // The block is filled to exactly kMaxHeaderBlockBytes plus extra, without its final CRLF CRLF;
    // since extra 0 passes, the blank line does not count toward the limit.
    std::string head = "HTTP/1.0 200 OK\r\nX: ";
    head += std::string(static_cast<size_t>(HTTPSocket::kMaxHeaderBlockBytes + extra) - head.size(),
                        'v');
    ASSERT_EQ(static_cast<int64_t>(head.size()), HTTPSocket::kMaxHeaderBlockBytes + extra);
    // In one arrival, and in small pieces.
    for (size_t piece : {head.size() + 8, size_t{4096}}) {
      const std::string response = head + "\r\n\r\nok";
      std::vector<std::string> arrivals;
      for (size_t at = 0; at < response.size(); at += piece)
        arrivals.push_back(response.substr(at, piece));
      Result r = Receive(arrivals, true);
      if (extra == 0) {
        EXPECT_EQ(r.pages, 1);
        EXPECT_EQ(r.body, "ok");
        EXPECT_EQ(r.errorCode, 0);
      } else {
        EXPECT_EQ(r.pages, 0);
        EXPECT_EQ(r.errors, std::vector<int64_t>{kHTTPHeaderBlockTooLarge});
      }
    }
  }
}

TEST(Reception, LargeHeaderBlockInSmallPiecesWithManyValuesOfOneName) {
  std::string head = "HTTP/1.0 200 OK\r\n";
  // 4000 values of one name arriving in 16-byte pieces; all must be kept in order, found by name
  // regardless of case, and indexed from 0.
  for (int i = 0; i < 4000; ++i) head += "Set-Cookie: c" + std::to_string(i) + "\r\n";
  const std::string response = head + "Content-Length: 2\r\n\r\nok";
  ScriptedClient c;
  EventLog log(*c.client);
  c.script->Accept();
  for (size_t at = 0; at < response.size(); at += 16) c.script->Arrive(response.substr(at, 16));
  c.client->Get("http://h/");
  c.Run();
  ASSERT_EQ(log.pages, 1);
  EXPECT_EQ(log.pageBody, "ok");
  EXPECT_EQ(log.pageHeaders->NameCount("set-cookie"), 4000);
  EXPECT_EQ(log.pageHeaders->Value("Set-Cookie", 3999), "c3999");
}

// ---------------------------------------------------------------------------
// Download file

TEST(Download, BodyGoesToTheFileAndDownloadCompleteFollows) {
  TempDir dir;
  {
    // Pre-fills the target with longer content, so a file that is not truncated would keep
    // trailing bytes.
    std::ofstream old(dir.File("out.bin"));
    old << "an older and much longer content that must not survive";
  }
  auto file = std::make_shared<FolderItem>(dir.File("out.bin"));
  ScriptedClient c;
  EventLog log(*c.client);
  std::string atEvent;
  // For a file download the log shows DownloadComplete and no Page line, and the event hands back
  // the same FilePtr that was passed in.
  c.client->DownloadComplete = [&](const std::string&, int64_t status,
                                   const HTTPSocket::HeadersPtr&, const HTTPSocket::FilePtr& f) {
    log.lines.push_back("Download " + std::to_string(status));
    EXPECT_EQ(f, file);
    atEvent = ReadFile(f->NativePath());  // already closed and complete
  };
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nabc").Arrive("def");
  c.client->Get("http://h/", file);
  c.Run();
  EXPECT_EQ(log.lines, (Lines{"Connected", "Headers 200", "Progress 3/6 abc", "Progress 6/6 def",
                              "Download 200"}));
  EXPECT_EQ(atEvent, "abcdef");
  EXPECT_EQ(ReadFile(dir.File("out.bin")), "abcdef");
}

TEST(Download, TheFileKeepsItsContentUntilAnAnswerArrives) {
  TempDir dir;
  const std::string path = dir.File("keep.txt");
  {
    std::ofstream old(path);
    old << "precious";
  }
  auto file = std::make_shared<FolderItem>(path);
  FakeClock clock;
  ScriptedClient c(clock, 1);
  // Refusal, then an empty reply: neither gives an answer, so the old content stays; only the
  // third request, which has an answer, replaces it.
  c.script->Refuse(kSocketConnectionRefused);
  EXPECT_FALSE(c.client->Get("http://h/", file, 30));
  EXPECT_EQ(c.client->ErrorCode(), kSocketConnectionRefused);
  EXPECT_EQ(ReadFile(path), "precious");
  c.script->Accept().Close();
  EXPECT_FALSE(c.client->Get("http://h/", file, 30));
  EXPECT_EQ(c.client->ErrorCode(), kHTTPEmptyReply);
  EXPECT_EQ(ReadFile(path), "precious");
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\n\r\nnew").Close();
  EXPECT_TRUE(c.client->Get("http://h/", file, 30));
  EXPECT_EQ(ReadFile(path), "new");
}

TEST(Download, AFolderIsRefusedBeforeTheCallReturns) {
  TempDir dir;
  ScriptedClient c;
  EventLog log(*c.client);
  c.script->Accept();
  // A folder target is refused inside Get, before it returns: the Error is already logged and no
  // connection is opened; its code is kHTTPDownloadFileRefused, as the last check shows.
  c.client->Get("http://h/", std::make_shared<FolderItem>(dir.Path()));
  EXPECT_EQ(log.lines, Lines{"Error 1"});
  c.Run();
  EXPECT_TRUE(c.script->Connections().empty());
  EXPECT_EQ(c.client->ErrorCode(), kHTTPDownloadFileRefused);
}

TEST(Download, AFileThatCannotBeCreatedIsRefused) {
  TempDir dir;
  ScriptedClient c;
  EventLog log(*c.client);
  // A path whose parent folders do not exist cannot be created, and Post refuses it the same way
  // without connecting.
  c.client->Post("http://h/", std::make_shared<FolderItem>(dir.File("missing/dir/file")));
  EXPECT_EQ(log.lines, Lines{"Error 1"});
  EXPECT_TRUE(c.script->Connections().empty());
}

TEST(Download, ARefusedFileEndsTheRequestBeforeIt) {
  TempDir dir;
  ScriptedClient c;
  EventLog log(*c.client);
  // The first download is left mid-body with no length and the connection idle; the refused second
  // Get also drops that request and closes its connection.
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\n\r\nfirst part").Idle(2);
  c.client->Get("http://h/", std::make_shared<FolderItem>(dir.File("a")));
  c.Run();
  c.client->Get("http://h/", std::make_shared<FolderItem>(dir.Path()));
  c.script->Arrive("more").Close();
  c.Run();
  // The first request was dropped: no more progress, no completion.
  EXPECT_EQ(log.lines, (Lines{"Connected", "Headers 200", "Progress 10/0 first part", "Error 1"}));
  EXPECT_TRUE(c.script->Connections()[0].shut);
}

TEST(Download, AFileThatCannotBeWrittenEndsWithError1) {
  // /dev/full accepts the open and fails every write. A body larger than the
  // stream's buffer fails while it arrives; a small one when the file closes.
  if (!FolderItem("/dev/full").Exists()) GTEST_SKIP() << "no /dev/full";
  for (size_t size : {size_t{10}, size_t{600 * 1024}}) {
    ScriptedClient c;
    EventLog log(*c.client);
    const std::string body(size, 'b');
    c.script->Accept()
        .Arrive("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n")
        .Arrive(body.substr(0, size / 2))
        .Arrive(body.substr(size / 2));
    // A failing write ends with the same kHTTPDownloadFileRefused as a refused file, raised once,
    // with no completion and the connection closed.
    c.client->Get("http://h/", std::make_shared<FolderItem>("/dev/full"));
    c.Run();
    EXPECT_EQ(c.client->ErrorCode(), kHTTPDownloadFileRefused) << size;
    EXPECT_EQ(log.errors, std::vector<int64_t>{kHTTPDownloadFileRefused}) << size;
    EXPECT_EQ(log.pages, 0) << size;  // no DownloadComplete for a file that is not whole
    EXPECT_TRUE(c.script->Connections()[0].shut) << size;
  }
}

}  // namespace
}  // namespace zelborfm::testing
