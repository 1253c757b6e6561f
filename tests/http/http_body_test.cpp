// Where a body goes and what memory it takes: the page in memory (one
// allocation for a declared length, parts joined once without one, a lying
// length given back) and the BodyWriter that keeps nothing. Real loopback
// sockets against a scripted server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/http_socket.h"
#include "http/page_buffer.h"
#include "support/poll_until.h"
#include "support/scripted_server.h"

namespace zelborfm::testing {
namespace {

using namespace std::chrono_literals;

constexpr size_t MiB = 1 << 20;

std::string Pattern(size_t size) {
  std::string body(size, 0);
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  return body;
}

// The body in pieces with pauses, so it arrives over many readinesses.
ServerScript Serving(const std::string& head, const std::string& body, bool close = true) {
  ServerScript script;
  script.ReadRequest().Send(head);
  for (size_t at = 0; at < body.size(); at += 300 * 1024)
    script.Send(body.substr(at, 300 * 1024)).Delay(2ms);
  if (close)
    script.Close();
  else
    script.Hold();
  return script;
}

std::string LengthHead(size_t length) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

TEST(PageMemory, ADeclaredLengthIsOneAllocationOfThatSize) {
  const std::string body = Pattern(3 * MiB + 17);
  for (bool synchronous : {true, false}) {
    SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
    ScriptedServer server({Serving(LengthHead(body.size()), body, false)});
    HTTPSocket s;
    std::string page;
    size_t capacity = 0;  // the page as the client built it tells its growth
    if (synchronous) {
      page = s.Get(server.URL(), 20);
      capacity = page.capacity();
    } else {
      bool done = false;
      s.PageReceived = [&](const std::string&, int64_t, const HTTPSocket::HeadersPtr&,
                           const std::string& received) {
        page = received;
        capacity = received.capacity();
        done = true;
      };
      s.Get(server.URL());
      ASSERT_TRUE(PollUntil(s, [&] { return done; }));
    }
    EXPECT_EQ(s.ErrorCode(), 0);
    EXPECT_TRUE(page == body);
    // Not grown in steps: exactly the declared length was asked for.
    EXPECT_EQ(capacity, body.size());
  }
}

// Without a length the page is collected in parts and joined once, into a
// string of its exact size: no growth by doubling, no space to spare.
TEST(PageMemory, WithoutADeclaredLengthThePageIsJoinedToItsExactSize) {
  const std::string body = Pattern(5 * MiB + 3);
  struct Case {
    const char* name;
    const char* head;
    int64_t limit;
  } cases[] = {
      {"until the close", "HTTP/1.0 200 OK\r\n\r\n", 0},
      {"until the close, a limit just above the body", "HTTP/1.0 200 OK\r\n\r\n", 5 * MiB + 10},
      {"a length larger than the caller's limit",
       "HTTP/1.0 200 OK\r\nContent-Length: 5242883\r\n\r\n", 4 * MiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({Serving(c.head, body)});
    HTTPSocket s;
    s.MaximumBodySize = c.limit;
    const std::string page = s.Get(server.URL(), 20);
    const size_t expected =
        c.limit > 0 ? std::min(body.size(), static_cast<size_t>(c.limit)) : body.size();
    EXPECT_EQ(s.ErrorCode(), expected < body.size() ? int64_t{kHTTPBodyTooLarge} : 0);
    EXPECT_TRUE(page == body.substr(0, expected));
    EXPECT_EQ(page.capacity(), page.size());
  }
}

TEST(PageMemory, AServerThatDeclaresMoreThanItSendsLeavesNoReservationBehind) {
  struct Case {
    const char* declared;
    int64_t limit;
  } cases[] = {
      {"1099511627776", 0},         // a terabyte: trusted only up to kMaxTrustedLength
      {"1099511627776", 64 * MiB},  // trusted up to the caller's limit
      {"9223372036854775807", 0},   // the largest length there is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    ScriptedServer server({ServerScript()
                               .ReadRequest()
                               .Send(std::string("HTTP/1.0 200 OK\r\nContent-Length: ") +
                                     c.declared + "\r\n\r\nonly this")
                               .Close()});
    HTTPSocket s;
    s.MaximumBodySize = c.limit;
    const std::string page = s.Get(server.URL(), 20);
    EXPECT_EQ(page, "only this");
    EXPECT_LT(page.capacity(), MiB);
  }
}

// Pieces of every size, with and without a reservation that is too small,
// exact or too large: the page comes out whole, in one string.
TEST(PageMemory, APageBufferGivesBackWhatItTookInOneString) {
  std::mt19937 random(11);
  const std::string source = Pattern(PageBuffer::kMaxPart + MiB);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::string expected;
    std::vector<std::string> pieces;
    const int count = 1 + static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) {
      // Mostly small, now and then larger than a part can be.
      const size_t size = random() % 8 == 0 ? random() % PageBuffer::kMaxPart : random() % 70000;
      pieces.push_back(source.substr(random() % 1000, size));
      expected += pieces.back();
    }
    PageBuffer page;
    switch (round % 4) {
      case 1:
        ASSERT_TRUE(page.Reserve(expected.size()));
        break;
      case 2:
        ASSERT_TRUE(page.Reserve(expected.size() / 2 + 1));
        break;
      case 3:
        ASSERT_TRUE(page.Reserve(expected.size() * 2 + 1));
        break;
      default:
        break;
    }
    for (const std::string& piece : pieces) ASSERT_TRUE(page.Append(piece));
    EXPECT_EQ(page.Size(), expected.size());
    std::string taken;
    ASSERT_TRUE(page.Take(taken));
    EXPECT_TRUE(taken == expected);
    if (round % 4 != 3) {
      EXPECT_EQ(taken.capacity(), taken.size()) << "an exact reservation or a join";
    }
    EXPECT_EQ(page.Size(), 0u);
  }
}

TEST(BodyWriter, TakesTheBodyPieceByPieceAndTheClientKeepsNone) {
  const std::string body = Pattern(4 * MiB + 5);
  struct Case {
    const char* name;
    bool synchronous;
    bool declared;
  } cases[] = {{"sync, declared", true, true},
               {"sync, until the close", true, false},
               {"async, declared", false, true},
               {"async, until the close", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(
        {Serving(c.declared ? LengthHead(body.size()) : "HTTP/1.0 200 OK\r\n\r\n", body)});
    HTTPSocket s;
    std::string written;
    int pieces = 0;
    s.BodyWriter = [&](std::string_view piece) {
      written += piece;
      ++pieces;
      return true;
    };
    std::string page = "untouched";
    if (c.synchronous) {
      page = s.Get(server.URL(), 20);
    } else {
      bool done = false;
      s.PageReceived = [&](const std::string&, int64_t, const HTTPSocket::HeadersPtr&,
                           const std::string& received) {
        page = received;
        done = true;
      };
      s.Get(server.URL());
      ASSERT_TRUE(PollUntil(s, [&] { return done; }));
    }
    EXPECT_EQ(s.ErrorCode(), 0);
    EXPECT_TRUE(written == body);
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(page, "");
    EXPECT_EQ(s.BytesReceived(), static_cast<int64_t>(body.size()));
  }
}

TEST(BodyWriter, ARefusalOrAThrowEndsTheRequest) {
  const std::string body = Pattern(2 * MiB);
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throws" : "returns false");
    ScriptedServer server({Serving(LengthHead(body.size()), body, false)});
    HTTPSocket s;
    size_t written = 0;
    s.BodyWriter = [&](std::string_view piece) {
      if (written > 0) {
        if (throws) throw std::runtime_error("disk full");
        return false;
      }
      written += piece.size();
      return true;
    };
    if (throws) {
      EXPECT_THROW(s.Get(server.URL(), 20), std::runtime_error);
    } else {
      EXPECT_EQ(s.Get(server.URL(), 20), "");
    }
    EXPECT_EQ(s.ErrorCode(), kHTTPDownloadFileRefused);
    EXPECT_FALSE(s.IsConnected());
    EXPECT_LT(written, body.size());
    // The server sees the client go, rather than its body being drained.
    EXPECT_TRUE(server.WaitDone(0, 5s));
    EXPECT_TRUE(server.ClientClosed(0));
  }
}

TEST(BodyWriter, TheCallersLimitStillHolds) {
  const std::string body = Pattern(3 * MiB);
  ScriptedServer server({Serving("HTTP/1.0 200 OK\r\n\r\n", body, false)});
  HTTPSocket s;
  s.MaximumBodySize = MiB;
  size_t written = 0;
  s.BodyWriter = [&](std::string_view piece) {
    written += piece.size();
    return true;
  };
  s.Get(server.URL(), 20);
  EXPECT_EQ(s.ErrorCode(), kHTTPBodyTooLarge);
  EXPECT_EQ(written, MiB);
}

}  // namespace
}  // namespace zelborfm::testing
