#include "http/response_parser.h"

#include <limits>
#include <utility>

#include "base/strings.h"

namespace zelborfm {

namespace {

// The first occurrence of pattern at or after from.
size_t FindFrom(std::string_view data, std::string_view pattern, size_t from) {
  return from > data.size() ? std::string_view::npos : data.find(pattern, from);
}

int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

// Whether the last transfer coding of the last Transfer-Encoding line is
// "chunked": that coding frames the body, whatever a Content-Length says.
bool IsChunked(const InternetHeaders& headers) {
  const int64_t lines = headers.NameCount("Transfer-Encoding");
  if (lines == 0) return false;
  const std::string value = headers.Value("Transfer-Encoding", lines - 1);
  std::string_view codings = Trim(value);
  if (const size_t comma = codings.rfind(','); comma != std::string_view::npos)
    codings.remove_prefix(comma + 1);
  return EqualsIgnoreCase(Trim(codings), "chunked");
}

// A chunk-size line without its line end: hexadecimal digits, then blanks
// and an extension (";name=value") or nothing. False when it is not one.
bool ParseChunkSize(std::string_view line, int64_t& size) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t i = 0;
  uint64_t value = 0;
  for (; i < line.size(); ++i) {
    const int digit = HexDigitValue(line[i]);
    if (digit < 0) break;
    if (value > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) >> 4)) return false;
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  if (i == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size() && line[i] != ';') return false;
  size = static_cast<int64_t>(value);
  return true;
}

}  // namespace

// Takes the framing lines of a chunked body until it reaches data (a kBody
// step with as much of the chunk as is here), runs out of input, or ends.
ResponseParser::Step ResponseParser::ParseChunked(std::string_view input) {
  size_t at = 0;
  const auto needMore = [&] { return Step{Result::kNeedMore, at, {}}; };
  const auto malformed = [&] { return Step{Result::kMalformedChunk, at, {}}; };
  for (;;) {
    switch (mode_) {
      case Mode::kIdentity:
      case Mode::kDone:
        return needMore();
      case Mode::kChunkSize:
      case Mode::kTrailer: {
        const std::string_view rest = input.substr(at);
        const size_t eol = rest.find('\n');
        if (eol == std::string_view::npos)
          return rest.size() > kMaxLineBytes ? malformed() : needMore();
        if (eol > kMaxLineBytes) return malformed();
        const std::string_view line = rest.substr(0, eol);
        at += eol + 1;
        if (mode_ == Mode::kChunkSize) {
          int64_t size = 0;
          if (!ParseChunkSize(line, size)) return malformed();
          chunkLeft_ = size;
          mode_ = size == 0 ? Mode::kTrailer : Mode::kChunkData;
        } else {
          trailerBytes_ += eol + 1;
          if (trailerBytes_ > static_cast<size_t>(kMaxHeaderBlockBytes)) return malformed();
          if (line.empty() || line == "\r") mode_ = Mode::kDone;  // the blank line ends it
        }
        break;
      }
      case Mode::kChunkData: {
        const std::string_view rest = input.substr(at);
        if (rest.empty()) return needMore();
        size_t take = rest.size();
        if (static_cast<uint64_t>(chunkLeft_) < take) take = static_cast<size_t>(chunkLeft_);
        chunkLeft_ -= static_cast<int64_t>(take);
        bodyReceived_ += static_cast<int64_t>(take);
        if (chunkLeft_ == 0) mode_ = Mode::kChunkEnd;
        // The framing before the data is taken with it.
        return Step{Result::kBody, at + take, rest.substr(0, take)};
      }
      case Mode::kChunkEnd: {
        const std::string_view rest = input.substr(at);
        if (rest.empty()) return needMore();
        if (rest[0] == '\n') {
          at += 1;
        } else if (rest[0] == '\r') {
          if (rest.size() < 2) return needMore();
          if (rest[1] != '\n') return malformed();
          at += 2;
        } else {
          return malformed();
        }
        mode_ = Mode::kChunkSize;
        break;
      }
    }
  }
}

void ResponseParser::Reset(bool headRequest) {
  *this = ResponseParser();
  headRequest_ = headRequest;
}

ResponseParser::Step ResponseParser::Parse(std::string_view input) {
  if (!headersDone_) return ParseHeaderBlock(input);
  if (mode_ != Mode::kIdentity) return ParseChunked(input);
  // Up to the declared length, or everything when none is left to wait for.
  const int64_t remaining = SaturatingSub(declaredLength_, bodyReceived_);
  size_t take = input.size();
  if (remaining > 0 && static_cast<uint64_t>(remaining) < take)
    take = static_cast<size_t>(remaining);
  bodyReceived_ += static_cast<int64_t>(take);
  return Step{Result::kBody, take, input.substr(0, take)};
}

// Only bytes not searched before are searched, so a header block that
// trickles in costs linear time. Each pattern is tried over all the input
// before the next, which is what choosing the line end the data uses and then
// trying the others in turn gives.
bool ResponseParser::FindHeaderEnd(std::string_view input, size_t& position, size_t& eolLength) {
  if (headerScanned_ > input.size()) headerScanned_ = 0;
  const size_t from = headerScanned_ > 3 ? headerScanned_ - 3 : 0;
  static constexpr std::pair<std::string_view, size_t> kEnds[] = {
      {"\r\n\r\n", 2}, {"\n\n", 1}, {"\r\r", 1}};
  for (const auto& [pattern, eol] : kEnds) {
    if (size_t at = FindFrom(input, pattern, from); at != std::string_view::npos) {
      position = at;
      eolLength = eol;
      return true;
    }
  }
  headerScanned_ = input.size();
  return false;
}

ResponseParser::Step ResponseParser::ParseHeaderBlock(std::string_view input) {
  size_t position = 0;
  size_t eolLength = 0;
  if (!FindHeaderEnd(input, position, eolLength)) {
    // No blank line can now end the block within the limit.
    if (input.size() > static_cast<size_t>(kMaxHeaderBlockBytes) + 3)
      return Step{Result::kHeaderBlockTooLarge, 0, {}};
    return Step{Result::kNeedMore, 0, {}};
  }
  if (position > static_cast<size_t>(kMaxHeaderBlockBytes))
    return Step{Result::kHeaderBlockTooLarge, 0, {}};

  const std::string_view block = input.substr(0, position);
  const std::string_view eol = InternetHeaders::DetermineEOLCharacter(block);
  statusCode_ = ValInt(NthField(NthField(block, eol, 1), " ", 2));
  headers_ = std::make_shared<InternetHeaders>();
  headers_->ParseHeaders(block);
  declaredLength_ =
      headers_->NameCount("Content-length") > 0 ? ValInt(headers_->Value("Content-length")) : 0;
  if (!headRequest_ && IsChunked(*headers_)) {
    mode_ = Mode::kChunkSize;
    declaredLength_ = 0;  // the chunks say how long the body is
  }
  headersDone_ = true;
  return Step{Result::kHeaders, position + 2 * eolLength, {}};
}

}  // namespace zelborfm
