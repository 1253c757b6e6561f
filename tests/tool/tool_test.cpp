// The command-line tool against a real Apache httpd on loopback, and against
// addresses where nothing answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/apache_server.h"
#include "support/child_process.h"
#include "support/run_capture.h"
#include "support/temp_dir.h"

namespace zelborfm::testing {
namespace {

// server_ comes from ApacheTest; each test also gets its own temporary folder in dir_.
class ToolTest : public ApacheTest {
 protected:
  // Runs the tool with args; returns exit status, standard output and error.
  static Captured Tool(std::vector<std::string> args) {
    args.insert(args.begin(), ZELBORFM_HTTP_TOOL);
    return RunCapture(args);
  }

  // Fixed seed 42, so the same n gives the same bytes in every run and failures repeat; only the
  // low 8 bits of each draw are kept.
  static std::string RandomBytes(size_t n) {
    std::mt19937_64 rng(42);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  }

  TempDir dir_;
};

TEST_F(ToolTest, LargeFileToMemoryAndToFileInBothModes) {
  const std::string content = RandomBytes(24 << 20);
  server_->AddFile("/big.bin", content);
  for (bool async : {false, true}) {
    std::vector<std::string> mode =
        async ? std::vector<std::string>{"--async"} : std::vector<std::string>{};
    auto args = mode;
    args.push_back(server_->URL("/big.bin"));
    Captured memory = Tool(args);
    ASSERT_EQ(memory.status, 0) << memory.err;
    // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print 24 MiB of bytes.
    EXPECT_TRUE(memory.out == content) << "body to memory differs, async=" << async;

    std::string file = dir_.File(async ? "async.bin" : "sync.bin");
    // The file starts with other, shorter content, so the check shows it is replaced rather than
    // appended to.
    WriteTextFile(file, "old content to be replaced");
    args = mode;
    args.insert(args.end(), {"-o", file, server_->URL("/big.bin")});
    Captured toFile = Tool(args);
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_TRUE(toFile.out.empty());
    EXPECT_TRUE(ReadTextFile(file) == content) << "body to file differs, async=" << async;
  }
}

TEST_F(ToolTest, PostsAFormAndSendsHeaders) {
  // -F values are form-encoded, so a space becomes + and & becomes %26; "Accept:" with an empty
  // value removes that header.
  Captured r = Tool({"-F", "q=a b", "-F", "n=1&2", "-H", "X-Test: yes", "-H",
                     "Accept:", server_->URL("/cgi-bin/echo.cgi?z=1")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("method=POST\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("type=application/x-www-form-urlencoded\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("query=z=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("x-test=yes\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("accept=\n"), std::string::npos) << "Accept was deleted: " << r.out;
  EXPECT_NE(r.out.find("body=q=a+b&n=1%262"), std::string::npos) << r.out;
}

TEST_F(ToolTest, PostsRawDataWithMethodAndType) {
  // -X PUT changes only the method: the -d body and its --data-type type still go out.
  Captured r = Tool({"-X", "PUT", "-d", "{\"a\":1}", "--data-type", "application/json", "--async",
                     server_->URL("/cgi-bin/echo.cgi")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("method=PUT\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("type=application/json\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("body={\"a\":1}"), std::string::npos) << r.out;
}

TEST_F(ToolTest, HeadPrintsHeadersOnly) {
  server_->AddFile("/head.txt", std::string(1234, 'h'));
  for (bool async : {false, true}) {
    std::vector<std::string> args{"-I", server_->URL("/head.txt")};
    if (async) args.push_back("--async");
    Captured r = Tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind at position 0 checks that the output starts with the status line; none of the 1234
    // body bytes may follow.
    EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Content-Length: 1234\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("hhhh"), std::string::npos);
  }
}

TEST_F(ToolTest, IncludeAndVerbose) {
  Captured r = Tool({"-i", "-v", server_->URL("/index.html")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\r\n\r\n<html>ZelborFM test server</html>\n"), std::string::npos);
  // -v writes the request lines with > and the response lines with < to standard error, while -i
  // puts the response head on standard output before the body.
  EXPECT_NE(r.err.find("> GET /index.html HTTP/1.0\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("> Host: 127.0.0.1:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("< HTTP/1.1 200 OK"), std::string::npos) << r.err;
}

TEST_F(ToolTest, FailOnHTTPErrors) {
  Captured plain = Tool({server_->URL("/missing")});
  EXPECT_EQ(plain.status, 0) << "a 404 page is still a page";
  EXPECT_NE(plain.out.find("Not Found"), std::string::npos);
  Captured failing = Tool({"-f", server_->URL("/missing")});
  // -f turns the 404 into exit 22, with the status named in the message.
  EXPECT_EQ(failing.status, 22);
  EXPECT_NE(failing.err.find("status 404"), std::string::npos) << failing.err;
}

TEST_F(ToolTest, ErrorsInWords) {
  struct Case {
    const char* comment;
    std::vector<std::string> args;
    int status;
    const char* words;
  };
  // The port was free when asked for and nothing listens on it, so the connection is refused.
  int closed = FreeLoopbackPort();
  std::string url = "http://127.0.0.1:" + std::to_string(closed) + "/";
  // Each case pairs an exit status with words the error message must contain: a folder given as -o
  // cannot be opened as the output file (23), and a header value with CR LF is refused (3).
  std::vector<Case> cases = {
      {"refused connection", {url}, 7, "refused"},
      {"refused connection, async", {"--async", url}, 7, "refused"},
      {"download file is a folder",
       {"-o", dir_.Path(), server_->URL("/index.html")},
       23,
       "output file"},
      {"download file is a folder, async",
       {"--async", "-o", dir_.Path(), server_->URL("/")},
       23,
       "output file"},
      {"unsafe header value", {"-H", "X-A: 1\r\nX-B: 2", server_->URL("/")}, 3, "CR, LF"},
      {"usage error", {"-m", "soon", server_->URL("/")}, 2, "whole number"},
      {"no URL", {}, 2, "no URL"},
  };
  for (const auto& c : cases) {
    Captured r = Tool(c.args);
    EXPECT_EQ(r.status, c.status) << c.comment << ": " << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << c.comment << ": " << r.err;
  }
}

TEST_F(ToolTest, TimesOutOnASilentServer) {
  // The socket listens but never accepts, so the connect completes through the backlog and then
  // nothing answers; only -m 1 ends the run, with exit 28.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // bind with port 0 lets the system choose a free port, and getsockname reads it back.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  for (bool async : {false, true}) {
    std::vector<std::string> args{"-m", "1", url};
    if (async) args.push_back("--async");
    Captured r = Tool(args);
    EXPECT_EQ(r.status, 28) << r.err;
    EXPECT_NE(r.err.find("time-out"), std::string::npos) << r.err;
  }
  ::close(fd);
}

TEST_F(ToolTest, HelpDescribesEveryOption) {
  Captured r = Tool({"--help"});
  ASSERT_EQ(r.status, 0);
  // Only checks that each listed spelling appears somewhere in the help text.
  for (const char* option : {"-X", "-I", "-H", "-d", "--data-type", "-F", "-o", "-m", "-x", "-i",
                             "-v", "--async", "-f", "--help"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace zelborfm::testing
