/*
 * Runs a minimal DNS responder on a loopback UDP socket with its own thread. The constructor binds
 * a kernel-chosen port and starts Serve, which polls the socket together with a stop pipe; the
 * destructor writes one byte to the pipe so Serve returns, then joins the thread and closes all
 * descriptors. AddA and AddAAAA fill records_ under mutex_, and Answer reads it under the same
 * lock on the serving thread, so records may be added while the server runs. Answer reads only the
 * header and the first question and builds the reply by hand.
 */
#include "support/dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace zelborfm::testing {

namespace {
constexpr int kTypeA = 1;
constexpr int kTypeAAAA = 28;
constexpr int kNxDomain = 3;
constexpr int kFormErr = 1;

// Names are stored and looked up lowercased, which makes matching ignore case.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Big-endian: 60 becomes the bytes 0x00 0x3c.
void Put16(std::string* out, int value) {
  out->push_back(static_cast<char>((value >> 8) & 0xff));
  out->push_back(static_cast<char>(value & 0xff));
}
}  // namespace

TestDnsServer::TestDnsServer() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::pipe(stopPipe_) != 0) throw std::runtime_error("dns server: no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("dns server: cannot bind");
  port_ = ntohs(addr.sin_port);
  // Started last, after port_ is known and the pipe exists.
  thread_ = std::thread([this] { Serve(); });
}

TestDnsServer::~TestDnsServer() {
  char stop = 1;
  (void)!::write(stopPipe_[1], &stop, 1);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

void TestDnsServer::AddA(const std::string& name, const std::string& ipv4) {
  in_addr a{};
  if (::inet_pton(AF_INET, ipv4.c_str(), &a) != 1) throw std::invalid_argument(ipv4);
  std::lock_guard<std::mutex> lock(mutex_);
  // Stored as the raw network-order bytes that inet_pton produced, appended so answers keep the
  // order of the calls.
  records_[Lower(name)].a.emplace_back(reinterpret_cast<const char*>(&a), 4);
}

void TestDnsServer::AddAAAA(const std::string& name, const std::string& ipv6) {
  in6_addr a{};
  if (::inet_pton(AF_INET6, ipv6.c_str(), &a) != 1) throw std::invalid_argument(ipv6);
  std::lock_guard<std::mutex> lock(mutex_);
  records_[Lower(name)].aaaa.emplace_back(reinterpret_cast<const char*>(&a), 16);
}

std::string TestDnsServer::Servers() const { return "127.0.0.1:" + std::to_string(port_); }

void TestDnsServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // A failed poll is simply retried.
    if (::poll(fds, 2, -1) < 0) continue;
    // Any event on the stop pipe ends the thread, even if a query is waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    char buffer[1500];
    sockaddr_storage from{};
    socklen_t fromLen = sizeof(from);
    ssize_t n =
        ::recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) continue;
    // Counts every non-empty datagram, malformed ones included.
    ++queries_;
    std::string reply = Answer(std::string(buffer, static_cast<size_t>(n)));
    if (!reply.empty())
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
  }
}

// Answers the first question of a query.
std::string TestDnsServer::Answer(const std::string& query) {
  // Shorter than the 12-byte header: no reply is sent at all.
  if (query.size() < 12) return {};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(query[i]); };
  std::string reply = query.substr(0, 2);  // id
  // Carries these bits of the query's first flag byte into the reply.
  const int opcodeRd = byte(2) & 0x79;
  size_t pos = 12;
  std::string name;
  // The question count must be at least 1.
  bool ok = (byte(4) << 8 | byte(5)) >= 1;
  while (ok) {
    if (pos >= query.size()) {
      ok = false;
      break;
    }
    const size_t label = byte(pos++);
    if (label == 0) break;
    // A length over 63 (this covers compression pointers) or a label that runs past the end makes
    // the query malformed.
    if (label > 63 || pos + label > query.size()) {
      ok = false;
      break;
    }
    if (!name.empty()) name += '.';
    name += query.substr(pos, label);
    pos += label;
  }
  // The type and class need 4 more bytes after the name.
  ok = ok && pos + 4 <= query.size();
  if (!ok) {
    // The error reply is only the header, with all four counts zero.
    reply.push_back(static_cast<char>(0x80 | opcodeRd));
    reply.push_back(static_cast<char>(0x80 | kFormErr));
    reply.append(8, '\0');
    return reply;
  }
  const int type = byte(pos) << 8 | byte(pos + 1);
  // The question is copied verbatim, class included, for the reply's question section.
  const std::string question = query.substr(12, pos + 4 - 12);

  std::vector<std::string> answers;
  // A known name asked for another type gets no error and no answers.
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = records_.find(Lower(name));
    if (it != records_.end()) {
      known = true;
      if (type == kTypeA) answers = it->second.a;
      if (type == kTypeAAAA) answers = it->second.aaaa;
    }
  }
  reply.push_back(static_cast<char>(0x84 | opcodeRd));  // response, authoritative
  // Unknown names get NXDOMAIN.
  reply.push_back(static_cast<char>(0x80 | (known ? 0 : kNxDomain)));
  Put16(&reply, 1);
  Put16(&reply, static_cast<int>(answers.size()));
  Put16(&reply, 0);
  Put16(&reply, 0);
  reply += question;
  for (const std::string& address : answers) {
    Put16(&reply, 0xc00c);  // the name of the question
    Put16(&reply, address.size() == 4 ? kTypeA : kTypeAAAA);
    Put16(&reply, 1);  // IN
    // The TTL is 32 bits written as two halves, 0 then 60: 60 seconds.
    Put16(&reply, 0);
    Put16(&reply, 60);  // TTL
    Put16(&reply, static_cast<int>(address.size()));
    reply += address;
  }
  return reply;
}

}  // namespace zelborfm::testing
