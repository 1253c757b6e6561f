/*
 * Decodes a WAV file held fully in memory into interleaved float samples with full scale 1, and
 * measures duration and RMS over them. ReadWav walks the RIFF chunks after the 12-byte header and
 * keeps the format fields from the last fmt chunk it has seen. It decodes the first data chunk it
 * meets and returns at once. A data length of 0 or 0xFFFFFFFF, or one that runs past the file,
 * makes it read to the file's end. WavAudio's methods use only sampleRate, channels and the
 * samples vector.
 */
#include "support/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "support/child_process.h"

namespace zelborfm::testing {

namespace {

// Little-endian unsigned read of size bytes (1 to 4), built from the last byte down: bytes 0x34
// 0x12 with size 2 give 0x1234. The caller keeps at+size inside the string.
uint32_t Le(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

constexpr int kFormatPcm = 1;
constexpr int kFormatFloat = 3;
constexpr int kFormatExtensible = 0xFFFE;

}  // namespace

// Samples are counted over all channels: 96000 samples in 2 channels at 48000 Hz give 1 second.
double WavAudio::Seconds() const {
  if (sampleRate <= 0 || channels <= 0) return 0;
  return static_cast<double>(samples.size()) / channels / sampleRate;
}

double WavAudio::Rms(double from, double to) const {
  if (sampleRate <= 0 || channels <= 0) return 0;
  auto frames = samples.size() / static_cast<size_t>(channels);
  // Times become frame indexes clamped to the frames present, so the infinite default ends at the
  // last frame and negative times start at 0; 0.5 to 1.0 s at 48000 Hz covers frames 24000 to
  // 47999.
  auto first = static_cast<size_t>(std::clamp(from * sampleRate, 0.0, static_cast<double>(frames)));
  auto last = static_cast<size_t>(std::clamp(to * sampleRate, 0.0, static_cast<double>(frames)));
  if (last <= first) return 0;
  double sum = 0;
  for (size_t i = first * channels; i < last * channels; ++i)
    sum += double{samples[i]} * samples[i];
  return std::sqrt(sum / static_cast<double>((last - first) * channels));
}

WavAudio ReadWav(const std::string& path) {
  std::string bytes = ReadTextFile(path);
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    throw std::runtime_error(path + " is not a WAV file (" + std::to_string(bytes.size()) +
                             " bytes)");
  WavAudio audio;
  int format = 0;
  int bits = 0;
  size_t at = 12;
  // A chunk needs its 8-byte id and size inside the file, though its body may be cut short.
  while (at + 8 <= bytes.size()) {
    std::string id = bytes.substr(at, 4);
    uint32_t size = Le(bytes, at + 4, 4);
    size_t body = at + 8;
    if (id == "fmt " && body + 16 <= bytes.size()) {
      format = static_cast<int>(Le(bytes, body, 2));
      audio.channels = static_cast<int>(Le(bytes, body + 2, 2));
      audio.sampleRate = static_cast<int>(Le(bytes, body + 4, 4));
      bits = static_cast<int>(Le(bytes, body + 14, 2));
      // For the extensible format the real format code is the first two bytes of the sub-format
      // GUID, 24 bytes into fmt.
      if (format == kFormatExtensible && size >= 40 && body + 26 <= bytes.size())
        format = static_cast<int>(Le(bytes, body + 24, 2));
    } else if (id == "data") {
      // A header not yet fixed up says 0 or an impossible length.
      size_t end = bytes.size();
      if (size != 0 && size != 0xFFFFFFFFu && body + size <= bytes.size()) end = body + size;
      int width = bits / 8;
      bool ok = audio.channels > 0 && audio.sampleRate > 0 &&
                ((format == kFormatPcm && width >= 1 && width <= 4) ||
                 (format == kFormatFloat && (width == 4 || width == 8)));
      if (!ok)
        throw std::runtime_error(path + ": unsupported WAV sample format " +
                                 std::to_string(format) + "/" + std::to_string(bits));
      // Only whole samples are read: a trailing partial sample from a file still being written is
      // dropped.
      size_t count = (end - body) / static_cast<size_t>(width);
      audio.samples.reserve(count);
      for (size_t i = 0; i < count; ++i) {
        size_t p = body + i * static_cast<size_t>(width);
        float value = 0;
        if (format == kFormatFloat && width == 4) {
          uint32_t raw = Le(bytes, p, 4);
          std::memcpy(&value, &raw, 4);
        } else if (format == kFormatFloat) {
          uint64_t raw = Le(bytes, p, 4) | uint64_t{Le(bytes, p + 4, 4)} << 32;
          double d;
          std::memcpy(&d, &raw, 8);
          value = static_cast<float>(d);
        } else if (width == 1) {
          // 8-bit PCM is unsigned with 128 as zero: 0 gives -1 and 255 gives 127/128.
          value = (static_cast<float>(static_cast<unsigned char>(bytes[p])) - 128.0f) / 128.0f;
        } else {
          // Signed little-endian: shift into the top of 32 bits.
          uint32_t raw = Le(bytes, p, width) << (32 - 8 * width);
          value = static_cast<float>(static_cast<double>(static_cast<int32_t>(raw)) / 2147483648.0);
        }
        audio.samples.push_back(value);
      }
      return audio;
    }
    // Chunks are padded to an even length, so an odd size skips one more byte.
    at = body + size + (size & 1);
    // After a size of 0xFFFFFFFF no later chunk position can be trusted.
    if (size == 0xFFFFFFFFu) break;
  }
  throw std::runtime_error(path + ": WAV file without a data chunk (" +
                           std::to_string(bytes.size()) + " bytes)");
}

}  // namespace zelborfm::testing
