/*
 * Wraps Nettle's MD5, SHA-256 and SHA-512/256 digests, its raw Base64 encoder and the kernel's
 * getrandom call behind functions that take and return strings. Each digest function runs init, a
 * single update over the whole input and a digest into a string presized to the digest length, so
 * results are raw bytes, not hex. The functions share no state.
 */
#include "base/crypto.h"

#include <nettle/base64.h>
#include <nettle/md5.h>
#include <nettle/sha2.h>
#include <sys/random.h>

#include <cerrno>

#include "base/exceptions.h"

namespace zelborfm {

std::string MD5(std::string_view data) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  std::string digest(MD5_DIGEST_SIZE, '\0');
  md5_digest(&ctx, MD5_DIGEST_SIZE, reinterpret_cast<uint8_t*>(digest.data()));
  return digest;
}

std::string SHA256(std::string_view data) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  std::string digest(SHA256_DIGEST_SIZE, '\0');
  sha256_digest(&ctx, SHA256_DIGEST_SIZE, reinterpret_cast<uint8_t*>(digest.data()));
  return digest;
}

std::string SHA512_256(std::string_view data) {
  sha512_ctx ctx;
  sha512_256_init(&ctx);
  sha512_256_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  std::string digest(SHA512_256_DIGEST_SIZE, '\0');
  sha512_256_digest(&ctx, SHA512_256_DIGEST_SIZE, reinterpret_cast<uint8_t*>(digest.data()));
  return digest;
}

std::string EncodeBase64(std::string_view data, int64_t lineWrap) {
  // The raw length includes padding: 5 input bytes give 8 characters, the last one '='.
  std::string encoded(BASE64_ENCODE_RAW_LENGTH(data.size()), '\0');
  base64_encode_raw(encoded.data(), data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  // With the default wrap of 76, 57 input bytes encode to exactly 76 characters and come back as
  // one line.
  if (lineWrap <= 0 || static_cast<size_t>(lineWrap) >= encoded.size()) return encoded;
  std::string wrapped;
  auto width = static_cast<size_t>(lineWrap);
  // Each break adds two bytes, so 100 encoded characters at width 76 reserve 102.
  wrapped.reserve(encoded.size() + encoded.size() / width * 2);
  for (size_t i = 0; i < encoded.size(); i += width) {
    if (i) wrapped += "\r\n";
    wrapped.append(encoded, i, width);
  }
  return wrapped;
}

std::string SecureRandomBytes(size_t count) {
  std::string out(count, '\0');
  size_t filled = 0;
  while (filled < count) {
    // getrandom may return fewer bytes than asked, so the loop continues from where it stopped;
    // EINTR retries and any other error raises with errno.
    ssize_t n = getrandom(out.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw RuntimeException("The secure random source failed", errno);
    }
    filled += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace zelborfm
