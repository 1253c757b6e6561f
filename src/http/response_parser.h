#pragma once
// ResponseParser: reads one HTTP response from the bytes it is fed, the status
// line and header block first, then the body as its framing says. It does no
// I/O and calls no user code: the caller hands it everything it holds unread,
// drops the bytes each step took, and acts on the step's result. Every step
// leaves the parser complete and consistent, so whatever the caller does
// between steps (raise events that may throw, start another request) never
// finds it half-way.
//
// Framing: a body ends when its declared Content-Length has arrived, or when
// the connection ends (no length, a length of 0 or a negative one). The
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

  enum class Result {
    kNeedMore,             // nothing complete yet; feed again once more has arrived
    kHeaders,              // the header block is read; Headers() and the rest are set
    kBody,                 // body bytes in Step::body (possibly none)
    kHeaderBlockTooLarge,  // no blank line within kMaxHeaderBlockBytes
  };

  struct Step {
    Result result = Result::kNeedMore;
    size_t consumed = 0;    // bytes of the input this step took; the caller drops them
    std::string_view body;  // kBody: a view into the input, valid as long as it is
  };

  // Forgets everything: the next byte fed starts a response.
  void Reset();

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
  // The declared length has arrived in full. A body without a positive
  // declared length is complete only when the connection ends, which the
  // caller knows.
  bool Complete() const { return declaredLength_ > 0 && bodyReceived_ >= declaredLength_; }

 private:
  Step ParseHeaderBlock(std::string_view input);
  bool FindHeaderEnd(std::string_view input, size_t& position, size_t& eolLength);

  bool headersDone_ = false;
  size_t headerScanned_ = 0;  // bytes of the input known to hold no end of the block
  int64_t statusCode_ = 0;
  std::shared_ptr<InternetHeaders> headers_;
  int64_t declaredLength_ = 0;
  int64_t bodyReceived_ = 0;
};

}  // namespace zelborfm
