#include "foundation/encoding/buffered_file_stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;

class BufferedFileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vorn_bfs_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "data.bin").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Bytes FileBytes() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path dir_;
  std::string path_;
};

// Random reads, writes, seeks and size changes of every size around the
// buffer size, checked against an in-memory model after each step and
// against the file itself at the end.
TEST_F(BufferedFileStreamTest, MatchesAModelUnderRandomOperations) {
  const unsigned seed = 0x5EED1234;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  auto uniform = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  const std::size_t kBuffer = 64;
  Bytes model;
  std::size_t pos = 0;
  {
    TBufferedFileStream s(path_, TFileMode::fmCreate, kBuffer);
    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE(step);
      switch (uniform(0, 9)) {
        case 0:
        case 1:
        case 2:
        case 3: {  // write
          Bytes data(uniform(0, 150));
          for (auto& b : data) b = static_cast<std::uint8_t>(rng());
          ASSERT_EQ(s.Write(data.data(), data.size()), data.size());
          // An empty write past the end does not extend the file.
          if (!data.empty() && pos + data.size() > model.size()) model.resize(pos + data.size());
          std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(pos));
          pos += data.size();
          break;
        }
        case 4:
        case 5:
        case 6: {  // read
          Bytes got(uniform(0, 150), 0xEE);
          std::size_t n = s.Read(got.data(), got.size());
          std::size_t want = pos >= model.size() ? 0 : std::min(got.size(), model.size() - pos);
          ASSERT_EQ(n, want);
          ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n),
                                 model.begin() + static_cast<std::ptrdiff_t>(pos)));
          pos += n;
          break;
        }
        case 7:
        case 8: {  // seek, sometimes past the end
          std::size_t target = uniform(0, model.size() + 20);
          ASSERT_EQ(s.Seek(static_cast<std::int64_t>(target), TSeekOrigin::soBeginning),
                    static_cast<std::int64_t>(target));
          pos = target;
          break;
        }
        default: {  // size change
          std::size_t size = uniform(0, model.size() + 10);
          s.SetSize(static_cast<std::int64_t>(size));
          model.resize(size);
          break;
        }
      }
      ASSERT_EQ(s.Size(), static_cast<std::int64_t>(model.size()));
      ASSERT_EQ(s.Position(), static_cast<std::int64_t>(pos));
    }
  }  // destruction flushes
  EXPECT_EQ(FileBytes(), model);
}

TEST_F(BufferedFileStreamTest, FlushesBeforeSeekOutsideTheBuffer) {
  TBufferedFileStream s(path_, TFileMode::fmCreate, 16);
  s.Write("abc", 3);
  EXPECT_TRUE(FileBytes().empty());  // still buffered
  s.Seek(100, TSeekOrigin::soBeginning);
  EXPECT_EQ(FileBytes(), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(s.Seek(-3, TSeekOrigin::soEnd), 0);
  EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), ArgumentException);
}

TEST_F(BufferedFileStreamTest, OpenErrorsNameTheFile) {
  const std::string missing = (dir_ / "missing.bin").string();
  try {
    TBufferedFileStream s(missing, TFileMode::fmOpenRead);
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, ENOENT);
    EXPECT_NE(std::string(e.what()).find("Cannot open file \"" + missing + "\"."),
              std::string::npos);
  }
  {
    TBufferedFileStream w(path_, TFileMode::fmCreate);
    w.Write("x", 1);
  }
  TBufferedFileStream r(path_, TFileMode::fmOpenRead);
  char c = 0;
  EXPECT_EQ(r.Read(&c, 1), 1u);
  EXPECT_THROW(
      {
        r.Write("y", 1);
        r.Flush();
      },
      EOSError);
}

}  // namespace
}  // namespace vorn
