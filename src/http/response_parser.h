#pragma once
// ResponseParser: reads one HTTP response from the bytes it is fed, the status
// line and header block first, then the body as its framing says. It does no
// I/O and calls no user code: the caller hands it everything it holds unread,
// drops the bytes each step took, and acts on the step's result. Every step
// leaves the parser complete and consistent, so whatever the caller does
// between steps (raise events that may throw, start another request) never
// finds it half-way.
//
// Framing: a chunked body (Transfer-Encoding ending in "chunked", which
// wins over Content-Length) ends with its last chunk and trailer; the chunk
// framing is taken out, extensions and trailers are skipped. Any other body
// ends when its declared Content-Length has arrived, or when the connection
// ends (no length, a length of 0 or a negative one). The answer to a HEAD
// request has no body: what follows its head is dropped until the end. The
// header block ends at the first CR LF CR LF, else the first LF LF, else the
// first CR CR, whichever line end the server uses.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "http/internet_headers.h"

namespace zelborfm {

class ResponseParser {
 public:
  // Largest header block (status line and header lines, without the blank
  // line) accepted.
  static constexpr int64_t kMaxHeaderBlockBytes = 256 * 1024;
  // Longest chunk-size line or trailer line accepted, and all trailer lines
  // together at most kMaxHeaderBlockBytes.
  static constexpr size_t kMaxLineBytes = 8 * 1024;

  enum class Result {
    kNeedMore,             // nothing complete yet; feed again once more has arrived
    kHeaders,              // the header block is read; Headers() and the rest are set
    kBody,                 // body bytes in Step::body (possibly none)
    kHeaderBlockTooLarge,  // no blank line within kMaxHeaderBlockBytes
    kMalformedChunk,       // the chunked framing is broken; nothing more can be read
  };

  struct Step {
    Result result = Result::kNeedMore;
    size_t consumed = 0;    // bytes of the input this step took; the caller drops them
    std::string_view body;  // kBody: a view into the input, valid as long as it is
  };

  // Forgets everything: the next byte fed starts a response, the answer to a
  // HEAD request when headRequest is set.
  void Reset(bool headRequest = false);

  // One step over the unread bytes. After kHeaders the next call yields the
  // body bytes already fed (none, if none were), so that the caller hears of
  // the body's start once even when it is empty.
  Step Parse(std::string_view input);

  bool HeadersDone() const { return headersDone_; }
  // The status line's code; 0 when it has none or before the header block.
  int64_t StatusCode() const { return statusCode_; }
  // A new collection for each response; none before its header block.
  const std::shared_ptr<InternetHeaders>& Headers() const { return headers_; }
  // The Content-Length value; 0 when there is none.
  int64_t DeclaredLength() const { return declaredLength_; }
  // Body bytes handed out so far.
  int64_t BodyReceived() const { return bodyReceived_; }
  // The body is chunked: only its last chunk ends it.
  bool Chunked() const { return mode_ != Mode::kIdentity; }
  // The body ended by its own framing: the declared length has arrived, or
  // the last chunk and trailer. Any other body is complete only when the
  // connection ends, which the caller knows.
  bool Complete() const {
    return mode_ == Mode::kDone || (mode_ == Mode::kIdentity && !headRequest_ &&
                                    declaredLength_ > 0 && bodyReceived_ >= declaredLength_);
  }

 private:
  // Where a chunked body is: its size line, its data, the line end after the
  // data, the trailer, or past the end.
  enum class Mode { kIdentity, kChunkSize, kChunkData, kChunkEnd, kTrailer, kDone };

  Step ParseHeaderBlock(std::string_view input);
  Step ParseChunked(std::string_view input);
  bool FindHeaderEnd(std::string_view input, size_t& position, size_t& eolLength);

  bool headRequest_ = false;
  Mode mode_ = Mode::kIdentity;
  int64_t chunkLeft_ = 0;    // data bytes of the current chunk still to come
  size_t trailerBytes_ = 0;  // trailer bytes so far
  bool headersDone_ = false;
  size_t headerScanned_ = 0;  // bytes of the input known to hold no end of the block
  int64_t statusCode_ = 0;
  std::shared_ptr<InternetHeaders> headers_;
  int64_t declaredLength_ = 0;
  int64_t bodyReceived_ = 0;
};

}  // namespace zelborfm
