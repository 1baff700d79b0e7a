#include "platform/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A private XDG_CONFIG_HOME for each test.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorn_settings_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old != nullptr) oldXdg_ = old;
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override {
    if (oldXdg_) {
      ::setenv("XDG_CONFIG_HOME", oldXdg_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(root_);
  }

  static std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void WriteAll(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  static unsigned Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  fs::path root_;
  std::optional<std::string> oldXdg_;
};

TEST_F(SettingsFileTest, LivesUnderXdgConfigHomeWithPrivateModes) {
  const mode_t oldMask = ::umask(0);  // the modes must not depend on the umask
  TSettingsFile settings;
  settings.WriteString("Connect", "Server", "localhost");
  ::umask(oldMask);

  EXPECT_EQ(settings.Path(), root_ / "config" / "vorn" / "vorn.ini");
  EXPECT_EQ(Mode(settings.Path()), 0600u);
  EXPECT_EQ(Mode(settings.Path().parent_path()), 0700u);
  EXPECT_EQ(ReadAll(settings.Path()), "[Connect]\nServer=localhost\n");

  // A relative XDG_CONFIG_HOME is ignored in favour of the home folder.
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    EXPECT_EQ(TSettingsFile::ConfigDirectory(), fs::path(home) / ".config" / "vorn");
  }
}

TEST_F(SettingsFileTest, ValuesRoundTripExactly) {
  TSettingsFile settings;
  const std::pair<std::string, std::string> entries[] = {
      {"Equals", "a=b==c"},
      {"Lines", "line1\nline2\r\nline3\r"},
      {"Edges", "  both ends  "},
      {"Backslash", "C:\\path\\n not a newline\\"},
      {"Tab", "\ta\t"},
      {"Nul", std::string("be\0fore", 7)},
      {"Brackets", "[Section]"},
      {"Comment", ";not a comment"},
      {"Empty", ""},
      {"Utf8", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"},
      {"key=with=equals", "v"},
      {"[bracketkey", "v"},
      {";semi", "v"},
      {" spaced key ", "v"},
      {"multi\nline key", "v"},
  };
  for (const auto& [key, value] : entries) settings.WriteString("S", key, value);
  settings.WriteString("odd]name\n[x]", "k", "v");

  const TSettingsFile again;  // a fresh reader
  for (const auto& [key, value] : entries) {
    SCOPED_TRACE(key);
    EXPECT_EQ(again.ReadValue("S", key), value);
  }
  EXPECT_EQ(again.ReadValue("odd]name\n[x]", "k"), "v");
  EXPECT_EQ(again.ReadSections(), (std::vector<std::string>{"S", "odd]name\n[x]"}));
  EXPECT_EQ(again.ReadSection("s").size(), std::size(entries));
}

TEST_F(SettingsFileTest, EditingSectionsAndKeys) {
  TSettingsFile settings;
  settings.WriteString("Connect", "Server", "a");
  settings.WriteInteger("DebugWindow", "Left", -20);
  settings.WriteBool("DebugWindow", "Visible", true);
  settings.WriteString("connect", "SERVER", "b");  // names match ignoring case
  EXPECT_EQ(settings.ReadString("CONNECT", "server"), "b");
  EXPECT_EQ(settings.ReadSection("Connect"), (TSettingsFile::TValues{{"Server", "b"}}));
  EXPECT_EQ(settings.ReadInteger("DebugWindow", "Left", 0), -20);
  EXPECT_TRUE(settings.ReadBool("DebugWindow", "Visible", false));
  EXPECT_EQ(settings.ReadInteger("DebugWindow", "Visible", 7), 7);  // not a number
  EXPECT_EQ(settings.ReadString("Nope", "x", "dflt"), "dflt");

  settings.WriteSection("Connect", {{"Server1", "x"}, {"Server2", "y"}});
  EXPECT_EQ(settings.ReadSection("Connect"),
            (TSettingsFile::TValues{{"Server1", "x"}, {"Server2", "y"}}));
  settings.DeleteKey("Connect", "server1");
  EXPECT_FALSE(settings.ValueExists("Connect", "Server1"));
  settings.EraseSection("DEBUGWINDOW");
  EXPECT_FALSE(settings.SectionExists("DebugWindow"));
  EXPECT_TRUE(settings.SectionExists("Connect"));
  EXPECT_THROW(settings.WriteString("Connect", "", "v"), ArgumentException);
}

TEST_F(SettingsFileTest, FailedWriteLeavesTheOldFile) {
  using Step = TSettingsFile::TWriteStep;
  for (Step step : {Step::TempCreated, Step::HalfWritten, Step::Written, Step::Synced}) {
    SCOPED_TRACE(static_cast<int>(step));
    TSettingsFile settings;
    settings.WriteString("Connect", "Server", "old");
    const std::string before = ReadAll(settings.Path());

    settings.SetWriteHookForTesting([step](Step s) {
      if (s == step) throw EOSError("simulated crash", 5);
    });
    EXPECT_THROW(settings.WriteString("Connect", "Server", std::string(100000, 'n')), EOSError);
    EXPECT_EQ(ReadAll(settings.Path()), before);
    // No half-written temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(settings.Path().parent_path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "vorn.ini" || name == ".vorn.ini.lock") << name;
    }
    settings.SetWriteHookForTesting(nullptr);
    settings.WriteString("Connect", "Server", "new");
    EXPECT_EQ(settings.ReadString("Connect", "Server"), "new");
  }
}

TEST_F(SettingsFileTest, DamagedFileIsReadAsFarAsItMakesSense) {
  TSettingsFile settings;
  WriteAll(settings.Path(),
           "orphan=before any section\n"
           "[Good]\r\n"
           "  Key1 = value one  \r\n"
           "no equals sign here\n"
           "=no key\n"
           "; comment\n"
           "# comment\n"
           "Key1=duplicate is ignored\n"
           "[Broken\n"
           "lost=under a damaged header\n"
           "[Also]Good]\n"
           "lost2=x\n"
           "\x01\xff\xfe garbage \x00 bytes\n"
           "[Second]\n"
           "Key2=trailing backslash \\\n"
           "Key3=unknown escape \\q kept\n"
           "Key4=no newline at the end"s);
  EXPECT_EQ(settings.ReadSections(), (std::vector<std::string>{"Good", "Second"}));
  EXPECT_EQ(settings.ReadSection("Good"), (TSettingsFile::TValues{{"Key1", "value one"}}));
  EXPECT_EQ(settings.ReadString("Second", "Key2"), "trailing backslash \\");
  EXPECT_EQ(settings.ReadString("Second", "Key3"), "unknown escape \\q kept");
  EXPECT_EQ(settings.ReadString("Second", "Key4"), "no newline at the end");

  // Writing keeps what was readable.
  settings.WriteString("Second", "Key5", "v");
  EXPECT_EQ(settings.ReadString("Good", "Key1"), "value one");
  EXPECT_EQ(settings.ReadSection("Second").size(), 4u);

  // An unreadable path or a folder in the file's place reads as empty.
  fs::remove(settings.Path());
  fs::create_directory(settings.Path());
  EXPECT_TRUE(settings.ReadSections().empty());
  EXPECT_THROW(settings.WriteString("a", "b", "c"), EOSError);
}

TEST_F(SettingsFileTest, ConcurrentWritersLoseNothing) {
  constexpr int kPerThread = 40;
  auto writer = [](const std::string& prefix) {
    TSettingsFile settings;
    for (int i = 0; i < kPerThread; ++i) settings.WriteInteger("S", prefix + std::to_string(i), i);
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  EXPECT_EQ(TSettingsFile().ReadSection("S").size(), 2u * kPerThread);
}

}  // namespace
}  // namespace vorn
