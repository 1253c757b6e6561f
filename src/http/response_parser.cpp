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

}  // namespace

void ResponseParser::Reset() { *this = ResponseParser(); }

ResponseParser::Step ResponseParser::Parse(std::string_view input) {
  if (!headersDone_) return ParseHeaderBlock(input);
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
  headersDone_ = true;
  return Step{Result::kHeaders, position + 2 * eolLength, {}};
}

}  // namespace zelborfm
