#pragma once
// A tiny DNS server on a loopback UDP port for tests of host-name lookup
// without a network. Names it knows get their A and AAAA records; every other
// name is answered NXDOMAIN. Point sockets at it with
// TCPSocket::SetResolverServers(server.Servers()) or ZELBORFM_DNS_SERVERS.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelborfm::testing {

class TestDnsServer {
 public:
  TestDnsServer();  // listens on 127.0.0.1 at a free port
  ~TestDnsServer();
  TestDnsServer(const TestDnsServer&) = delete;
  TestDnsServer& operator=(const TestDnsServer&) = delete;

  // Records in the order given; names match without regard to case.
  void AddA(const std::string& name, const std::string& ipv4);
  void AddAAAA(const std::string& name, const std::string& ipv6);

  std::string Servers() const;  // "127.0.0.1:PORT"
  int Port() const { return port_; }
  int Queries() const { return queries_; }

 private:
  struct Records {
    std::vector<std::string> a;     // 4-byte addresses
    std::vector<std::string> aaaa;  // 16-byte addresses
  };
  void Serve();
  std::string Answer(const std::string& query);

  int fd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> queries_{0};
  std::mutex mutex_;
  std::map<std::string, Records> records_;
  std::thread thread_;
};

}  // namespace zelborfm::testing
