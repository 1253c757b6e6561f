#pragma once
// Digest, encoding and random services used by HTTP authentication.
#include <cstdint>
#include <string>
#include <string_view>

namespace zelborfm {

// The 16-byte MD5 digest (RFC 1321) of data, as raw bytes.
std::string MD5(std::string_view data);
// The 32-byte SHA-256 and SHA-512/256 digests (FIPS 180-4), as raw bytes.
std::string SHA256(std::string_view data);
std::string SHA512_256(std::string_view data);

// Standard Base64 (RFC 4648, with padding). lineWrap > 0 breaks lines after that
// many characters with CR LF; 0 gives one line.
std::string EncodeBase64(std::string_view data, int64_t lineWrap = 76);

// Fills a string of count bytes from the operating system's secure random source.
std::string SecureRandomBytes(size_t count);

}  // namespace zelborfm
