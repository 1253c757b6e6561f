#pragma once
// Reads the WAV files that GStreamer's wavenc writes, also while it is still
// writing (or was stopped before it could fix its header): the data then runs
// to the end of the file.
#include <limits>
#include <string>
#include <vector>

namespace zelborfm::testing {

// The RMS of the test stations' and tone files' sine at half scale.
inline constexpr double kToneRms = 0.3536;

struct WavAudio {
  int sampleRate = 0;
  int channels = 0;
  std::vector<float> samples;  // interleaved, full scale = 1

  double Seconds() const;
  // Root mean square of all channels between the two times (in seconds).
  double Rms(double from = 0, double to = std::numeric_limits<double>::infinity()) const;
};

// Throws std::runtime_error when the file is not a WAV file of 8/16/24/32-bit
// integer or 32/64-bit float samples.
WavAudio ReadWav(const std::string& path);

}  // namespace zelborfm::testing
