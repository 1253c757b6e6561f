// The synchronous calls: their results, the inactivity time-out on a fake
// clock, the download file, and the ends of waits that have nothing to wait for.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "http/http_socket.h"
#include "http_test_util.h"
#include "support/temp_dir.h"

namespace zelborfm::testing {
namespace {

constexpr int64_t kSecond = kTicksPerSecond;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A client on the fake clock, one second a poll, whose events must stay silent.
struct SyncClient : ScriptedClient {
  explicit SyncClient(FakeClock& clock, int64_t ticksPerPoll = kSecond)
      : ScriptedClient(clock, ticksPerPoll) {
    auto fail = [](const char* name) { ADD_FAILURE() << name << " raised in synchronous mode"; };
    client->Connected = [=] { fail("Connected"); };
    client->HeadersReceived = [=](const HTTPSocket::HeadersPtr&, int64_t) { fail("Headers"); };
    client->ReceiveProgress = [=](int64_t, int64_t, const std::string&) { fail("Progress"); };
    client->PageReceived = [=](const std::string&, int64_t, const HTTPSocket::HeadersPtr&,
                               const std::string&) { fail("PageReceived"); };
    client->DownloadComplete = [=](const std::string&, int64_t, const HTTPSocket::HeadersPtr&,
                                   const HTTPSocket::FilePtr&) { fail("DownloadComplete"); };
    client->Error = [=](int64_t) { fail("Error"); };
  }
};

TEST(SyncGet, ReturnsTheBodyAndRaisesNoEvents) {
  FakeClock clock;
  SyncClient c(clock);
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\n1.0.8\n");
  EXPECT_EQ(c.client->Get("http://site/version", 30), "1.0.8\n");
  EXPECT_EQ(c.client->ErrorCode(), 0);
  EXPECT_EQ(c.client->HTTPStatusCode(), 200);
  EXPECT_EQ(c.Written(0),
            "GET /version HTTP/1.0\r\nAccept: */*\r\nAccept-Language: en\r\nHost: site\r\n\r\n");
}

TEST(SyncGet, NotFoundIsAPageToo) {
  FakeClock clock;
  SyncClient c(clock);
  c.script->Accept().Arrive("HTTP/1.0 404 Not Found\r\n\r\nnope").Close();
  EXPECT_EQ(c.client->Get("http://h/", 30), "nope");
  EXPECT_EQ(c.client->HTTPStatusCode(), 404);

  TempDir dir;
  c.script->Accept().Arrive("HTTP/1.0 404 Not Found\r\n\r\nnope").Close();
  EXPECT_TRUE(c.client->Get("http://h/", std::make_shared<FolderItem>(dir.File("f")), 30));
  EXPECT_EQ(ReadFile(dir.File("f")), "nope");
}

TEST(SyncGet, RefusedConnection) {
  FakeClock clock;
  SyncClient c(clock);
  c.script->Refuse(kSocketConnectionRefused);
  EXPECT_EQ(c.client->Get("http://h/", 30), "");
  EXPECT_EQ(c.client->ErrorCode(), kSocketConnectionRefused);
}

TEST(SyncGet, ServerClosesWithoutAByte) {
  FakeClock clock;
  SyncClient c(clock);
  c.script->Accept().Close();
  EXPECT_EQ(c.client->Get("http://h/", 30), "");
  EXPECT_EQ(c.client->ErrorCode(), kHTTPEmptyReply);
  EXPECT_EQ(c.client->HTTPStatusCode(), 0);
}

TEST(SyncGet, AFailureBeforeTheConnectionReturnsNothingOfTheRequestBefore) {
  FakeClock clock;
  SyncClient c(clock);
  // An asynchronous request whose page nobody took leaves it in the buffer.
  c.client->Connected = nullptr;
  c.client->HeadersReceived = nullptr;
  c.client->ReceiveProgress = nullptr;
  c.client->PageReceived = nullptr;
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nold");
  c.client->Get("http://h/");
  c.Run();
  ASSERT_EQ(c.client->HTTPStatusCode(), 200);
  ASSERT_TRUE(c.client->PageHeaders());
  c.script->Refuse();
  EXPECT_EQ(c.client->Get("http://h/", 30), "");
  c.script->Refuse();
  EXPECT_EQ(c.client->GetHeaders("http://h/", 30), nullptr);
  EXPECT_EQ(c.client->ErrorCode(), kSocketConnectionRefused);
}

TEST(SyncGetHeaders, ReturnsTheHeadersOnceTheServerHasClosed) {
  FakeClock clock;
  SyncClient c(clock);
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\nContent-Length: 9\r\nX: y\r\n\r\n").Close();
  auto headers = c.client->GetHeaders("http://h/", 30);
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->Value("x"), "y");
  EXPECT_EQ(c.client->ErrorCode(), 0);
}

// ---------------------------------------------------------------------------
// Time-out of inactivity

TEST(SyncWait, SilentServerTimesOutThirtySecondsAfterTheConnection) {
  FakeClock clock;
  SyncClient c(clock);
  // The connection comes after 10 polls (10 s): the time-out runs from there.
  c.script->Idle(10).Accept();
  const int64_t start = clock.now;
  EXPECT_EQ(c.client->Get("http://h/", 30), "");
  EXPECT_EQ(c.client->ErrorCode(), kHTTPTimedOut);
  const int64_t waited = (clock.now - start) / kSecond;
  EXPECT_GE(waited, 40);
  EXPECT_LE(waited, 43);
  EXPECT_TRUE(c.script->Connections()[0].shut);
}

TEST(SyncWait, EveryGrowthOfTheBodyRestartsTheTimeOut) {
  FakeClock clock;
  SyncClient c(clock);
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\n\r\n");
  for (int i = 0; i < 5; ++i) c.script->Idle(20).Arrive("chunk" + std::to_string(i) + ";");
  c.script->Idle(20).Close();
  EXPECT_EQ(c.client->Get("http://h/", 30), "chunk0;chunk1;chunk2;chunk3;chunk4;");
  EXPECT_EQ(c.client->ErrorCode(), 0);
}

TEST(SyncWait, DataAfterTheTimeOutIsNotTaken) {
  FakeClock clock;
  SyncClient c(clock);
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\n\r\npart").Idle(40).Arrive("rest").Close();
  // What came before the time-out is returned.
  EXPECT_EQ(c.client->Get("http://h/", 30), "part");
  EXPECT_EQ(c.client->ErrorCode(), kHTTPTimedOut);
}

TEST(SyncWait, TricklingHeaderBlockTimesOut) {
  FakeClock clock;
  SyncClient c(clock);
  c.script->Accept();
  for (int i = 0; i < 100; ++i) c.script->Arrive("X-Slow: " + std::to_string(i) + "\r\n");
  EXPECT_EQ(c.client->Get("http://h/", 30), "");
  EXPECT_EQ(c.client->ErrorCode(), kHTTPTimedOut);
}

TEST(SyncWait, NoTimeOutWaitsAsLongAsItTakes) {
  for (int64_t timeout : {0, -5}) {
    FakeClock clock;
    SyncClient c(clock);
    c.script->Accept().Idle(1000).Arrive("HTTP/1.0 200 OK\r\n\r\nlate").Close();
    EXPECT_EQ(c.client->Get("http://h/", timeout), "late");
    EXPECT_EQ(c.client->ErrorCode(), 0);
  }
}

TEST(SyncWait, WithoutTimeOutEndsWhenTheConnectionEndsWithoutAPage) {
  FakeClock clock;
  SyncClient c(clock);
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\nX: unfinished").Reset();
  EXPECT_EQ(c.client->Get("http://h/", 0), "");
  EXPECT_EQ(c.client->ErrorCode(), 0);
  EXPECT_EQ(c.client->HTTPStatusCode(), 0);
}

TEST(SyncWait, WaitDoesNotEndOnTheCompletionOfTheRequestBefore) {
  FakeClock clock;
  SyncClient c(clock);
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\na");
  ASSERT_EQ(c.client->Get("http://h/1", 30), "a");
  c.script->Idle(3).Accept().Arrive("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nb");
  EXPECT_EQ(c.client->Get("http://h/2", 30), "b");
}

// ---------------------------------------------------------------------------
// Download file

TEST(SyncDownload, ReplacesAnExistingFile) {
  TempDir dir;
  {
    std::ofstream old(dir.File("v"));
    old << "previous content, longer than the new one";
  }
  FakeClock clock;
  SyncClient c(clock);
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nnew!");
  EXPECT_TRUE(c.client->Get("http://h/", std::make_shared<FolderItem>(dir.File("v")), 30));
  EXPECT_EQ(ReadFile(dir.File("v")), "new!");
}

TEST(SyncDownload, RefusedFileReturnsAtOnce) {
  TempDir dir;
  FakeClock clock;
  for (int64_t timeout : {30, 0}) {
    SyncClient c(clock);
    c.script->Accept();
    EXPECT_FALSE(c.client->Get("http://h/", std::make_shared<FolderItem>(dir.Path()), timeout));
    EXPECT_EQ(c.client->ErrorCode(), kHTTPDownloadFileRefused);
    EXPECT_EQ(c.clocked->Polls(), 0);  // no wait at all
    EXPECT_TRUE(c.script->Connections().empty());
    EXPECT_FALSE(c.client->SendRequest(
        "PUT", "http://h/", std::make_shared<FolderItem>(dir.File("no/such/dir")), timeout));
    EXPECT_EQ(c.client->ErrorCode(), kHTTPDownloadFileRefused);
  }
}

TEST(SyncDownload, ADownloadThatKeepsArrivingIsNotCutOff) {
  TempDir dir;
  FakeClock clock;
  SyncClient c(clock);
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\nContent-Length: 60\r\n\r\n");
  std::string expected;
  for (int i = 0; i < 6; ++i) {
    const std::string chunk(10, static_cast<char>('a' + i));
    expected += chunk;
    c.script->Idle(20).Arrive(chunk);  // 120 s in all, 20 s apart
  }
  EXPECT_TRUE(c.client->Post("http://h/", std::make_shared<FolderItem>(dir.File("d")), 30));
  EXPECT_EQ(ReadFile(dir.File("d")), expected);
}

TEST(SyncDownload, TimeOutReturnsFalse) {
  TempDir dir;
  FakeClock clock;
  SyncClient c(clock);
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\nContent-Length: 60\r\n\r\nsome").Idle(100);
  EXPECT_FALSE(c.client->Get("http://h/", std::make_shared<FolderItem>(dir.File("d")), 30));
  EXPECT_EQ(c.client->ErrorCode(), kHTTPTimedOut);
}

TEST(SyncPost, SendsContentAndReturnsTheBody) {
  FakeClock clock;
  SyncClient c(clock);
  c.client->SetRequestContent("a=1", "application/x-www-form-urlencoded");
  c.script->Accept().Arrive("HTTP/1.0 201 Created\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(c.client->Post("http://h/form", 30), "ok");
  EXPECT_TRUE(c.Written(0).starts_with("POST /form HTTP/1.0\r\n"));
  EXPECT_TRUE(c.Written(0).ends_with("\r\nContent-length: 3\r\n\r\na=1"));
  // Through the SOAP interface too.
  SOAPSocket& soap = *c.client;
  c.script->Accept().Arrive("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nsoap");
  soap.SetPostContent("<x/>", "text/xml");
  EXPECT_EQ(soap.Post("http://h/soap", 30), "soap");
  EXPECT_EQ(soap.ErrorCode(), 0);
  EXPECT_TRUE(c.Written(1).ends_with("Content-type: text/xml\r\nContent-length: 4\r\n\r\n<x/>"));
}

}  // namespace
}  // namespace zelborfm::testing
