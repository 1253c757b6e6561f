// The tool follows the conventions users know from curl: redirects with -L,
// proxies from the environment, -A, -s and -S, and a download file that
// survives a request that got no answer. Against scripted servers on
// loopback, so that every answer is exactly the one a case needs.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/dns_server.h"
#include "support/loopback_listener.h"
#include "support/run_capture.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace zelborfm::testing {
namespace {

// Runs the built tool with the given arguments and captures its exit status and both output
// streams.
Captured Tool(std::vector<std::string> args) {
  args.insert(args.begin(), ZELBORFM_HTTP_TOOL);
  return RunCapture(args);
}

// Sets an environment variable for the tool runs of one test.
class ScopedEnv {
 public:
  // Overwrites any earlier value and only unsets the variable afterwards, without restoring an old
  // value; name must outlive the object, because only the pointer is kept.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// One connection's script: read a single request, send the whole response, then close.
ServerScript Answer(const std::string& response) {
  return ServerScript().ReadRequest().Send(response).Close();
}

// Content-Length 5 matches the body "moved", which is what the tool prints when it does not follow
// the redirect.
std::string Redirect(int status, const std::string& location) {
  return "HTTP/1.0 " + std::to_string(status) + " Moved\r\nLocation: " + location +
         "\r\nContent-Length: 5\r\n\r\nmoved";
}

const std::string kDone = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ndone";

// Looks for the name right after a CRLF, so only header lines match and the request line does not;
// the match is case-sensitive.
bool HasHeader(const std::string& request, const std::string& name) {
  return request.find("\r\n" + name + ":") != std::string::npos;
}

// The scripts serve one accepted connection each, in order, so got[i] is the i-th request the tool
// made.
TEST(ToolRedirects, FollowedWithTheMethodCurlUses) {
  // 307 repeats the POST with its body; 303 asks with GET; relative
  // Locations are resolved against the URL they answered.
  ScriptedServer server(
      {Answer(Redirect(307, "next?x=1")), Answer(Redirect(303, "../c")), Answer(kDone)});
  // next?x=1 resolves against /a/start to /a/next?x=1, and ../c resolves against that to /c, as
  // the checks below expect.
  const Captured r = Tool({"-L", "-d", "k=v", server.URL("/a/start")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "done");
  const auto got = server.Received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].starts_with("POST /a/start HTTP/1.0\r\n")) << got[0];
  EXPECT_TRUE(got[1].starts_with("POST /a/next?x=1 HTTP/1.0\r\n")) << got[1];
  // After the 307 the body k=v is sent again and ends the request.
  EXPECT_TRUE(got[1].ends_with("\r\n\r\nk=v")) << got[1];
  EXPECT_TRUE(got[2].starts_with("GET /c HTTP/1.0\r\n")) << got[2];
  // After the 303 the GET has no body, so neither body header may remain.
  EXPECT_FALSE(HasHeader(got[2], "Content-length")) << got[2];
  EXPECT_FALSE(HasHeader(got[2], "Content-type")) << got[2];
}

// As in curl, a POST becomes a GET after 301 and 302, and the body is dropped.
TEST(ToolRedirects, APostTurnsIntoAGetAfter301And302) {
  for (int status : {301, 302}) {
    SCOPED_TRACE(status);
    ScriptedServer server({Answer(Redirect(status, "/b")), Answer(kDone)});
    const Captured r = Tool({"-L", "-d", "k=v", server.URL("/a")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto got = server.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[1].starts_with("GET /b HTTP/1.0\r\n")) << got[1];
  }
}

TEST(ToolRedirects, WithoutLTheRedirectIsTheAnswer) {
  ScriptedServer server({Answer(Redirect(302, "/b")), Answer(kDone)});
  const Captured r = Tool({server.URL("/a")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "moved");
  // Only one connection: without -L the second script is never used.
  EXPECT_EQ(server.Accepted(), 1);
}

TEST(ToolRedirects, MaxRedirsEndsALoopWithExit47) {
  // The tool makes the first request and two redirected ones, then refuses the third redirect: 3
  // connections, exit 47 and the limit named in the message.
  ScriptedServer server({Answer(Redirect(302, "/loop"))});  // played for every connection
  const Captured r = Tool({"-L", "--max-redirs", "2", server.URL("/loop")});
  EXPECT_EQ(r.status, 47) << r.err;
  EXPECT_NE(r.err.find("maximum (2) redirects"), std::string::npos) << r.err;
  EXPECT_EQ(server.Accepted(), 3);
}

TEST(ToolRedirects, TheUsersPasswordStaysWithTheHostItWasGivenFor) {
  TestDnsServer dns;
  dns.AddA("other.test", "127.0.0.1");
  ScopedEnv servers("ZELBORFM_DNS_SERVERS", dns.Servers());
  const std::string challenge =
      "HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 2\r\n\r\nno";
  {
    // Another host: its challenge is not answered with the user's password.
    ScriptedServer server({Answer(challenge)});
    // Same address as first but another name and port, so it counts as a different host for the
    // credentials.
    const std::string elsewhere = "http://other.test:" + std::to_string(server.Port()) + "/x";
    ScriptedServer first({Answer(Redirect(302, elsewhere))});
    // With -f the unanswered 401 ends the run with exit 22.
    const Captured r = Tool({"-L", "-f", "-u", "user:secret", first.URL("/")});
    EXPECT_EQ(r.status, 22) << r.err;
    ASSERT_EQ(server.Received().size(), 1u);
    EXPECT_TRUE(server.Received()[0].starts_with("GET /x HTTP/1.0\r\n"));
    EXPECT_FALSE(HasHeader(server.Received()[0], "Authorization"));
  }
  {
    // The same host: answered.
    ScriptedServer server({Answer(Redirect(302, "/y")), Answer(challenge), Answer(kDone)});
    // The relative /y keeps the host, so after the challenge the credentials are sent on the third
    // request.
    const Captured r = Tool({"-L", "-f", "-u", "user:secret", server.URL("/")});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto got = server.Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(HasHeader(got[2], "Authorization")) << got[2];
  }
}

TEST(ToolProxies, TheEnvironmentAsCurlReadsItAndMinusXWins) {
  ScriptedServer proxy({Answer(kDone)});
  ScriptedServer direct({Answer(kDone)});
  const std::string viaProxy = "127.0.0.1:" + std::to_string(proxy.Port());
  struct Case {
    std::vector<std::pair<const char*, std::string>> env;
    std::vector<std::string> args;
    bool throughProxy;
    const char* why;
  };
  const std::vector<Case> cases = {
      {{{"http_proxy", viaProxy}}, {}, true, "http_proxy"},
      {{{"ALL_PROXY", "http://" + viaProxy + "/"}}, {}, true, "ALL_PROXY"},
      {{{"http_proxy", viaProxy}, {"no_proxy", "localhost,127.0.0.0/8"}}, {}, false, "no_proxy"},
      {{{"http_proxy", viaProxy}}, {"--noproxy", "*"}, false, "--noproxy"},
      {{{"http_proxy", viaProxy}}, {"-x", ""}, false, "-x \"\" turns it off"},
      {{{"http_proxy", "127.0.0.1:1"}}, {"-x", viaProxy}, true, "-x wins"},
      {{{"HTTP_PROXY", viaProxy}}, {}, false, "HTTP_PROXY is not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The variables are unset at the end of each iteration, so one case's environment does not
    // leak into the next.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    // Both servers serve every case, so each case compares request counts before and after its own
    // run.
    const int proxied = static_cast<int>(proxy.Received().size());
    const int directly = static_cast<int>(direct.Received().size());
    auto args = c.args;
    args.push_back(direct.URL("/page"));
    const Captured r = Tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "done");
    EXPECT_EQ(static_cast<int>(proxy.Received().size()) - proxied, c.throughProxy ? 1 : 0);
    EXPECT_EQ(static_cast<int>(direct.Received().size()) - directly, c.throughProxy ? 0 : 1);
    if (c.throughProxy) {
      // A proxy gets the absolute URL in the request line, not just the path.
      EXPECT_TRUE(proxy.Received().back().starts_with("GET " + direct.URL("/page") + " HTTP/1.0"))
          << proxy.Received().back();
    }
  }
}

TEST(ToolOptions, UserAgentSilentAndShowError) {
  ScriptedServer server({Answer(kDone)});
  Captured r = Tool({"-A", "ZelborFM-test/1", server.URL()});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(server.Received().size(), 1u);
  // -A sets the User-Agent header exactly as given.
  EXPECT_NE(server.Received()[0].find("\r\nUser-Agent: ZelborFM-test/1\r\n"), std::string::npos);

  // A loopback port where nothing listens, so the connection is refused: exit 7.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/";
  r = Tool({"-s", nowhere});
  EXPECT_EQ(r.status, 7);
  // -s alone also silences the error message, and adding -S brings it back.
  EXPECT_EQ(r.err, "");
  r = Tool({"-s", "-S", nowhere});
  EXPECT_EQ(r.status, 7);
  EXPECT_NE(r.err.find("connection refused"), std::string::npos) << r.err;
}

TEST(ToolOutput, AFileKeepsItsContentWhenNoAnswerCame) {
  TempDir dir;
  const std::string file = dir.File("existing");
  // The existing file must survive both a refused connection (exit 7) and a connection closed
  // without any answer (exit 52).
  WriteTextFile(file, "fourteen bytes");
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/";
  Captured r = Tool({"-o", file, nowhere});
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(ReadTextFile(file), "fourteen bytes");

  // Reads the request and closes without sending a single byte of answer.
  ScriptedServer silent({ServerScript().ReadRequest().Close()});
  r = Tool({"-o", file, silent.URL()});
  EXPECT_EQ(r.status, 52) << r.err;
  EXPECT_NE(r.err.find("without an answer"), std::string::npos) << r.err;
  EXPECT_EQ(ReadTextFile(file), "fourteen bytes");
}

// Without -o the body goes out as it arrives: the first bytes are on
// standard output while the server still holds the rest back.
TEST(ToolOutput, TheBodyReachesStandardOutputAsItArrives) {
  // The synchronous path and the --async path must both stream the body.
  for (const char* mode : {"", "--async"}) {
    SCOPED_TRACE(*mode ? mode : "synchronous");
    // optional lets the server be destroyed at a chosen moment while the tool still runs.
    std::optional<ScriptedServer> server;
    server.emplace(std::vector<ServerScript>{
        ServerScript()
            .ReadRequest()
            .Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nfirst part")
            .Hold()});
    const std::string command =
        std::string(ZELBORFM_HTTP_TOOL) + " -s -m 20 " + mode + " " + server->URL();
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char got[10];
    // fread blocks until all 10 bytes or end of file, so it returns "first part" only if the tool
    // wrote them while waiting for the rest.
    const size_t n = std::fread(got, 1, sizeof got, out);
    EXPECT_EQ(std::string(got, n), "first part");
    EXPECT_FALSE(server->ClientClosed(0)) << "the output came only once the request was over";
    server.reset();  // the rest never comes: the body is cut short
    // pclose waits for the tool to end; exit 18 is the curl exit for a body shorter than its
    // Content-Length.
    EXPECT_EQ(WEXITSTATUS(::pclose(out)), 18);
  }
}

// A reader that goes away ends the transfer with curl's exit 23, in words.
TEST(ToolOutput, AReaderThatGoesAwayIsAWriteError) {
  // 8 MiB with no Content-Length, ended by the close; this is far more than a pipe holds, so the
  // tool is still writing when head exits after one byte.
  ScriptedServer server({Answer("HTTP/1.0 200 OK\r\n\r\n" + std::string(8 << 20, 'x'))});
  const Captured r = RunCapture({"bash", "-c",
                                 std::string(ZELBORFM_HTTP_TOOL) + " " + server.URL() +
                                     " | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}"});
  EXPECT_EQ(r.status, 23) << r.err;
  EXPECT_NE(r.err.find("writing the body to standard output failed: Broken pipe"),
            std::string::npos)
      << r.err;
}

TEST(ToolOutput, ChunkedBodiesArriveWithoutTheirFraming) {
  // First answer: chunks of 4 and 5 bytes, the second with the extension ;x, giving Wikipedia.
  // Second: zz is not a hex size, exit 56. Third: announces 9 bytes, sends 3 and closes, exit 18.
  ScriptedServer server(
      {Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;x\r\npedia"
              "\r\n0\r\n\r\n"),
       Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
       Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\ncut")});
  Captured r = Tool({server.URL()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Wikipedia");
  r = Tool({server.URL()});
  EXPECT_EQ(r.status, 56) << r.err;
  EXPECT_NE(r.err.find("chunked body is malformed"), std::string::npos) << r.err;
  r = Tool({server.URL()});
  EXPECT_EQ(r.status, 18) << r.err;
}

}  // namespace
}  // namespace zelborfm::testing

namespace zelborfm::testing {
namespace {

TEST(ToolOptions, ConnectTimeoutEndsAHangingConnectWithExit28) {
  LoopbackListener silent(AF_INET, 0, 0);
  // The test needs a connect that hangs instead of completing; if the system completes connects
  // anyway, nothing here can show the timeout.
  if (!silent.MakeSilent()) GTEST_SKIP() << "this system answers connections beyond the backlog";
  const auto start = std::chrono::steady_clock::now();
  // -m 30 limits the whole run, so the 10-second bound below shows that the 0.5 s connect limit
  // ended it, not -m.
  const Captured r = Tool({"--connect-timeout", "0.5", "-m", "30",
                           "http://127.0.0.1:" + std::to_string(silent.Port()) + "/"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 28) << r.err;
  EXPECT_NE(r.err.find("timed out"), std::string::npos) << r.err;
  EXPECT_LT(seconds, 10.0);
}

}  // namespace
}  // namespace zelborfm::testing

namespace zelborfm::testing {
namespace {

// On a terminal the bar shows the request body going out, then the answer
// coming in; `script` gives the tool a terminal of its own.
TEST(ToolOutput, TheProgressBarShowsARequestBodyGoingOut) {
  TempDir dir;
  const std::string upload = dir.File("upload.bin");
  // 24 MiB, which the bar shows as " of 24.0 MiB".
  WriteTextFile(upload, std::string(24 << 20, 'u'));
  const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
  // Asynchronous: the socket's SendProgress drives the bar (a synchronous
  // call samples it, which a fast loopback upload may finish before).
  ScriptedServer server({ServerScript().ReadRequest().Send(answer).Close()});
  // -d @file reads the body from the file, and -o /dev/null keeps the answer out of the captured
  // terminal output.
  std::string command = std::string(ZELBORFM_HTTP_TOOL) + " -o /dev/null -d @" + upload +
                        " --async " + server.URL("/up");
  // script -q -e -c runs the command on a pseudo-terminal and returns its exit status; the
  // typescript goes to /dev/null, and the drawn bar appears on script's standard output.
  const Captured r = RunCapture({"script", "-qec", command, "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("% "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" of 24.0 MiB"), std::string::npos) << r.out;
  ASSERT_EQ(server.Received().size(), 1u);
  // The request ends with the upload's last bytes, so the whole file went out.
  EXPECT_TRUE(server.Received()[0].ends_with(std::string(1000, 'u')));
}

}  // namespace
}  // namespace zelborfm::testing
