// Fetches one URL into memory through the client's API, as a program that
// keeps a page would, and says how large the page and its allocation are.
// bench/http/run.sh measures its peak memory next to the body's size.
//
// usage: page_in_memory [--async] URL
#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "http/http_socket.h"

int main(int argc, char** argv) {
  using zelborfm::HTTPSocket;
  const bool async = argc == 3 && std::strcmp(argv[1], "--async") == 0;
  if (argc != (async ? 3 : 2)) {
    std::fprintf(stderr, "usage: page_in_memory [--async] URL\n");
    return 2;
  }
  const std::string url = argv[argc - 1];
  HTTPSocket http;
  size_t size = 0;
  size_t capacity = 0;
  if (async) {
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    bool done = false;
    http.PageReceived = [&](const std::string&, int64_t, const HTTPSocket::HeadersPtr&,
                            const std::string& body) {
      size = body.size();
      capacity = body.capacity();
      done = true;
      QCoreApplication::quit();
    };
    http.Error = [&](int64_t) { QCoreApplication::quit(); };
    http.Get(url);
    if (!done && http.ErrorCode() == 0) QCoreApplication::exec();
  } else {
    const std::string body = http.Get(url, 60);
    size = body.size();
    capacity = body.capacity();
  }
  if (http.ErrorCode() != 0) {
    std::fprintf(stderr, "page_in_memory: error %lld\n", static_cast<long long>(http.ErrorCode()));
    return 1;
  }
  std::fprintf(stderr, "page %zu bytes in an allocation of %zu\n", size, capacity);
  return 0;
}
