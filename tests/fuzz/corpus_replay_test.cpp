// Runs one fuzz target over every input of its seed corpus. The target checks
// its own properties and aborts when one fails, so a failing input shows here
// as a crash naming the check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(FuzzCorpus, EveryInputKeepsItsPromises) {
  const char* source = std::getenv("ZELBORFM_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::filesystem::path dir =
      std::filesystem::path(source) / "fuzz" / "corpus" / ZELBORFM_FUZZ_TARGET;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 4u) << "a seed corpus of a few real inputs belongs in " << dir;

  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
              0);
  }
}

// Inputs no seed holds: empty, one byte, every byte value.
TEST(FuzzCorpus, DegenerateInputs) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (const std::string& input : {std::string(), std::string(1, '\0'), std::string("\xff"), all})
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()),
              0);
}

}  // namespace
