// Parsing cost of header blocks made of many lines of one name, alone and
// through the whole reception path (the block arriving in small pieces).
// Time per byte must stay flat as the block grows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "http/http_socket.h"
#include "http/internet_headers.h"
#include "support/scripted_transport.h"

namespace {

std::string Block(int64_t lines) {
  std::string block = "HTTP/1.0 200 OK\r\n";
  for (int64_t i = 0; i < lines; ++i) block += "X-Many: " + std::to_string(10000 + i) + "\r\n";
  return block;
}

void ParseHeaders(benchmark::State& state) {
  const std::string block = Block(state.range(0));
  for (auto _ : state) {
    zelborfm::InternetHeaders headers;
    headers.ParseHeaders(block);
    benchmark::DoNotOptimize(headers.Count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block.size()));
}
BENCHMARK(ParseHeaders)->RangeMultiplier(2)->Range(1000, 16000)->Unit(benchmark::kMicrosecond);

// The header block of a response arriving in pieces of 64 bytes, then the
// server closing.
void ReceiveInPieces(benchmark::State& state) {
  const std::string response = Block(state.range(0)) + "\r\nbody";
  for (auto _ : state) {
    auto transport = std::make_unique<zelborfm::ScriptedTransport>();
    transport->Accept();
    for (size_t i = 0; i < response.size(); i += 64) transport->Arrive(response.substr(i, 64));
    transport->Close();
    zelborfm::HTTPSocket http(std::move(transport));
    std::string body = http.Get("http://bench/", 0);
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(response.size()));
}
BENCHMARK(ReceiveInPieces)->RangeMultiplier(2)->Range(1000, 16000)->Unit(benchmark::kMicrosecond);

}  // namespace
