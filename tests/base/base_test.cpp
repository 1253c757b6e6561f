#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "base/byte_queue.h"
#include "base/crypto.h"
#include "base/dictionary.h"
#include "base/exceptions.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/ticks.h"
#include "support/run_capture.h"
#include "support/temp_dir.h"

namespace zelborfm {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Strings, Val) {
  struct {
    const char* text;
    double value;
  } cases[] = {{"404", 404}, {"  12abc", 12}, {"-7", -7}, {"+3", 3},  {"1.5e3x", 1500}, {"abc", 0},
               {"", 0},      {".5", 0.5},     {"1e", 1},  {"1e+", 1}, {"\t42", 42},     {"- 1", 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Val(c.text), c.value) << c.text;
}

TEST(Strings, ValIntTruncatesAndSaturates) {
  EXPECT_EQ(ValInt("12.9"), 12);
  EXPECT_EQ(ValInt("-12.9"), -12);
  EXPECT_EQ(ValInt("99999999999999999999999"), INT64_MAX);
  EXPECT_EQ(ValInt("-99999999999999999999999"), INT64_MIN);
  EXPECT_EQ(ValInt("1e400"), 0) << "an infinite value reads as no number";
}

TEST(Strings, NthField) {
  EXPECT_EQ(NthField("HTTP/1.0 200 OK", " ", 2), "200");
  EXPECT_EQ(NthField("HTTP/1.0  200 OK", " ", 2), "");
  EXPECT_EQ(NthField("HTTP/1.0", " ", 2), "");
  EXPECT_EQ(NthField("a\r\nb", "\r\n", 1), "a");
  EXPECT_EQ(NthField("a\r\nb", "\r\n", 2), "b");
  EXPECT_EQ(NthField("abc", " ", 0), "");
}

TEST(Strings, ReplaceAllIsOnePass) {
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(ReplaceAll("x\r\n y", "\r\n ", " "), "x y");
  EXPECT_EQ(ReplaceAll("abc", "", "z"), "abc");
}

TEST(Strings, CaseFolding) {
  EXPECT_TRUE(EqualsIgnoreCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualsIgnoreCase("a", "ab"));
  EXPECT_EQ(FoldCase("HEAD é"), "head é");
  EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
}

// Random appends, reads straight into prepared room (of which only part is
// used, as a short read does) and takes from the front, against a string.
TEST(ByteQueue, KeepsTheBytesInOrderWhateverTheMixOfOperations) {
  std::mt19937 random(7);
  ByteQueue queue;
  std::string model;
  char next = 0;
  auto bytes = [&](size_t n) {
    std::string out(n, 0);
    for (char& c : out) c = next++;
    return out;
  };
  for (int i = 0; i < 4000; ++i) {
    const size_t n = random() % 3000;
    switch (random() % 3) {
      case 0: {
        const std::string b = bytes(n);
        queue.Append(b);
        model += b;
        break;
      }
      case 1: {
        char* room = queue.Prepare(n);
        const std::string b = bytes(random() % (n + 1));
        std::memcpy(room, b.data(), b.size());
        queue.Commit(b.size());
        model += b;
        break;
      }
      default:
        queue.Consume(n);
        model.erase(0, n);
    }
    ASSERT_EQ(queue.View(), model) << "operation " << i;
    ASSERT_EQ(queue.Size(), model.size());
  }
}

TEST(ByteQueue, ReusesTheRoomItsReaderFreedAndGivesLargeMemoryBack) {
  ByteQueue queue;
  queue.Append(std::string(1000, 'a'));
  const size_t capacity = queue.Capacity();
  queue.Consume(900);
  // The 100 bytes left move to the front rather than the buffer growing.
  std::memset(queue.Prepare(capacity - 100), 'b', capacity - 100);
  queue.Commit(capacity - 100);
  EXPECT_EQ(queue.Capacity(), capacity);
  EXPECT_EQ(queue.View(), std::string(100, 'a') + std::string(capacity - 100, 'b'));

  queue.Append(std::string(ByteQueue::kKeepCapacity * 2, 'c'));
  queue.Consume(queue.Size());
  EXPECT_EQ(queue.Capacity(), 0u);
  EXPECT_TRUE(queue.View().empty());
}

TEST(Dictionary, CaseInsensitiveKeysInStableOrder) {
  Dictionary d;
  d.SetValue("Content-Length", "1");
  d.SetValue("Accept", "*/*");
  d.SetValue("content-length", "2");
  EXPECT_EQ(d.Count(), 2);
  EXPECT_EQ(d.Value("CONTENT-LENGTH"), "2");
  EXPECT_EQ(d.Key(0), "Content-Length") << "a key keeps its first spelling";
  EXPECT_EQ(d.Key(1), "Accept");
  d.Remove("content-length");
  EXPECT_EQ(d.Key(0), "Accept");
  EXPECT_FALSE(d.HasKey("Content-Length"));
  EXPECT_EQ(d.Lookup("missing", "fallback"), "fallback");
  EXPECT_THROW(d.Key(1), OutOfBoundsException);
  EXPECT_THROW(d.Key(-1), OutOfBoundsException);
  EXPECT_THROW(d.Value("missing"), RuntimeException);
  d.Clear();
  EXPECT_EQ(d.Count(), 0);
}

TEST(Crypto, MD5MatchesPublishedVectors) {
  EXPECT_EQ(testing::HexOf(MD5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(testing::HexOf(MD5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(testing::HexOf(MD5("message digest")), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(MD5(std::string("a\0b", 3)).size(), 16u);
}

TEST(Crypto, Base64MatchesPublishedVectors) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) EXPECT_EQ(EncodeBase64(c.in, 0), c.out) << c.in;
  EXPECT_EQ(EncodeBase64("foobar", 4), "Zm9v\r\nYmFy");
  EXPECT_EQ(EncodeBase64(std::string(100, 'x'), 0).find('\n'), std::string::npos);
}

TEST(Crypto, SecureRandomBytes) {
  auto a = SecureRandomBytes(32), b = SecureRandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(Files, BinaryStreamCreatesAndReplaces) {
  testing::TempDir dir;
  FolderItem file(dir.File("out.bin"));
  EXPECT_FALSE(file.Exists());
  {
    auto s = BinaryStream::Create(file, true);
    s->Write("old content that is long");
    s->Close();
  }
  EXPECT_TRUE(file.Exists());
  EXPECT_FALSE(file.Directory());
  std::string big(1 << 20, 'z');
  {
    auto s = BinaryStream::Create(file, true);
    s->Write("new");
    s->Write(big);
    s->Write("!");
  }  // closed on destruction
  EXPECT_EQ(ReadFile(file.NativePath()), "new" + big + "!");
}

TEST(Files, FolderIsRefused) {
  testing::TempDir dir;
  FolderItem folder(dir.Path());
  EXPECT_TRUE(folder.Directory());
  EXPECT_THROW(BinaryStream::Create(folder, true), IOException);
  EXPECT_EQ(folder.CreateTextFile(), nullptr);
  EXPECT_EQ(FolderItem(dir.File("no/such/dir/f")).CreateTextFile(), nullptr);
}

TEST(Ticks, InjectableSource) {
  int64_t now = 1000;
  SetTicksSource([&] { return now; });
  EXPECT_EQ(Ticks(), 1000);
  now += 60;
  EXPECT_EQ(Ticks(), 1060);
  SetTicksSource({});
  int64_t a = Ticks(), b = Ticks();
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace zelborfm
