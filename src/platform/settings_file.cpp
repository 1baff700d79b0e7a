#include "platform/settings_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/base/exception.h"
#include "platform/number_text.h"

namespace vorn {

namespace {

constexpr std::size_t kMaxFileSize = 16u << 20;

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

[[noreturn]] void ThrowOS(const std::string& what, const std::filesystem::path& path, int error) {
  throw EOSError(what + " " + path.string() + ": " + std::strerror(error), error);
}

// Closes a descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// `special` lists the characters escaped anywhere besides the usual ones;
// `specialFirst` those escaped only as the first character.
std::string Escape(std::string_view text, std::string_view special, std::string_view specialFirst) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool edge = i == 0 || i + 1 == text.size();
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      case ' ':
        if (edge) {
          out += "\\s";
          continue;
        }
        break;
      default: break;
    }
    if (special.find(c) != std::string_view::npos ||
        (i == 0 && specialFirst.find(c) != std::string_view::npos)) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char n = text[++i];
    switch (n) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case 's': out += ' '; break;
      case '\\': case '=': case '[': case ']': case ';': case '#': out += n; break;
      default:  // not an escape we write: keep it as it stands
        out += '\\';
        out += n;
        break;
    }
  }
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A blank after a backslash belongs to an escape; "\s" is how one is written,
  // but keep a raw one too rather than cut an escape in half.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t') &&
         !(s.size() >= 2 && s[s.size() - 2] == '\\')) {
    s.remove_suffix(1);
  }
  return s;
}

// Position of the first character not escaped by a backslash, or npos.
std::size_t FindUnescaped(std::string_view s, char c) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == c) {
      return i;
    }
  }
  return std::string_view::npos;
}

void MakeDirectory(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) ThrowOS("Cannot create settings folder", dir, ENOTDIR);
    return;
  }
  MakeDirectory(dir.parent_path() == dir ? std::filesystem::path() : dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    ThrowOS("Cannot create settings folder", dir, errno);
  }
  ::chmod(dir.c_str(), 0700);  // exactly 0700 whatever the umask
}

}  // namespace

TSettingsFile::TSettingsFile(std::string_view fileName)
    : path_(ConfigDirectory() / std::filesystem::path(fileName)) {}

TSettingsFile TSettingsFile::AtPath(std::filesystem::path path) {
  return TSettingsFile(PathTag{}, std::move(path));
}

std::filesystem::path TSettingsFile::ConfigDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "vorn";
  const char* home = std::getenv("HOME");
  std::string homeDir = home != nullptr && home[0] == '/' ? home : "";
  if (homeDir.empty()) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      homeDir = found->pw_dir;
    }
  }
  if (homeDir.empty()) throw EOSError("Cannot find the home folder for the settings file", ENOENT);
  return std::filesystem::path(homeDir) / ".config" / "vorn";
}

TSettingsFile::TDocument TSettingsFile::Load() const {
  Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {};  // a missing or unreadable file reads as empty
  std::string content;
  char buf[65536];
  while (content.size() < kMaxFileSize) {
    const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, kMaxFileSize - content.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return ParseText(content);
}

TSettingsFile::TDocument TSettingsFile::ParseText(std::string_view content) {
  TDocument doc;
  TSection* current = nullptr;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimBlanks(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const std::size_t close = FindUnescaped(line.substr(1), ']');
      if (close == std::string_view::npos || close + 2 != line.size()) {
        current = nullptr;  // a damaged header: its lines belong to no known section
        continue;
      }
      std::string name = Unescape(line.substr(1, close));
      current = nullptr;
      for (TSection& s : doc) {
        if (SameText(s.Name, name)) current = &s;
      }
      if (current == nullptr) {
        doc.push_back(TSection{std::move(name), {}});
        current = &doc.back();
      }
      continue;
    }
    const std::size_t eq = FindUnescaped(line, '=');
    if (current == nullptr || eq == std::string_view::npos) continue;
    std::string key = Unescape(TrimBlanks(line.substr(0, eq)));
    if (key.empty()) continue;
    std::string value = Unescape(TrimBlanks(line.substr(eq + 1)));
    bool duplicate = false;
    for (const auto& kv : current->Values) duplicate = duplicate || SameText(kv.first, key);
    if (!duplicate) current->Values.emplace_back(std::move(key), std::move(value));
  }
  return doc;
}

std::string TSettingsFile::FormatText(const TDocument& document) {
  std::string out;
  for (const TSection& s : document) {
    if (!out.empty()) out += '\n';
    out += '[' + Escape(s.Name, "]", "") + "]\n";
    for (const auto& [k, v] : s.Values) {
      out += Escape(k, "=", "[;#") + '=' + Escape(v, "", "") + '\n';
    }
  }
  return out;
}

std::optional<std::string> TSettingsFile::ReadValue(std::string_view section,
                                                    std::string_view key) const {
  for (const TSection& s : Load()) {
    if (!SameText(s.Name, section)) continue;
    for (const auto& [k, v] : s.Values) {
      if (SameText(k, key)) return v;
    }
  }
  return std::nullopt;
}

std::string TSettingsFile::ReadString(std::string_view section, std::string_view key,
                                      std::string_view defaultValue) const {
  auto v = ReadValue(section, key);
  return v ? *v : std::string(defaultValue);
}

std::int64_t TSettingsFile::ReadInteger(std::string_view section, std::string_view key,
                                        std::int64_t defaultValue) const {
  auto v = ReadValue(section, key);
  if (!v) return defaultValue;
  return TryStrToInt64(*v).value_or(defaultValue);
}

bool TSettingsFile::ReadBool(std::string_view section, std::string_view key,
                             bool defaultValue) const {
  auto v = ReadValue(section, key);
  if (!v) return defaultValue;
  return TryStrToBool(*v).value_or(defaultValue);
}

TSettingsFile::TValues TSettingsFile::ReadSection(std::string_view section) const {
  for (TSection& s : Load()) {
    if (SameText(s.Name, section)) return std::move(s.Values);
  }
  return {};
}

std::vector<std::string> TSettingsFile::ReadSections() const {
  std::vector<std::string> names;
  for (TSection& s : Load()) names.push_back(std::move(s.Name));
  return names;
}

bool TSettingsFile::SectionExists(std::string_view section) const {
  for (const TSection& s : Load()) {
    if (SameText(s.Name, section)) return true;
  }
  return false;
}

bool TSettingsFile::ValueExists(std::string_view section, std::string_view key) const {
  return ReadValue(section, key).has_value();
}

void TSettingsFile::WriteString(std::string_view section, std::string_view key,
                                std::string_view value) {
  if (key.empty()) throw ArgumentException("A settings key cannot be empty");
  Modify([&](TDocument& doc) {
    TSection* target = nullptr;
    for (TSection& s : doc) {
      if (SameText(s.Name, section)) target = &s;
    }
    if (target == nullptr) {
      doc.push_back(TSection{std::string(section), {}});
      target = &doc.back();
    }
    for (auto& [k, v] : target->Values) {
      if (SameText(k, key)) {
        v = std::string(value);
        return;
      }
    }
    target->Values.emplace_back(std::string(key), std::string(value));
  });
}

void TSettingsFile::WriteInteger(std::string_view section, std::string_view key,
                                 std::int64_t value) {
  WriteString(section, key, std::to_string(value));
}

void TSettingsFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, BoolToStr(value));
}

void TSettingsFile::WriteSection(std::string_view section, const TValues& values) {
  for (const auto& kv : values) {
    if (kv.first.empty()) throw ArgumentException("A settings key cannot be empty");
  }
  Modify([&](TDocument& doc) {
    for (TSection& s : doc) {
      if (SameText(s.Name, section)) {
        s.Values = values;
        return;
      }
    }
    doc.push_back(TSection{std::string(section), values});
  });
}

void TSettingsFile::EraseSection(std::string_view section) {
  Modify([&](TDocument& doc) {
    std::erase_if(doc, [&](const TSection& s) { return SameText(s.Name, section); });
  });
}

void TSettingsFile::DeleteKey(std::string_view section, std::string_view key) {
  Modify([&](TDocument& doc) {
    for (TSection& s : doc) {
      if (SameText(s.Name, section)) {
        std::erase_if(s.Values, [&](const auto& kv) { return SameText(kv.first, key); });
      }
    }
  });
}

void TSettingsFile::Modify(const std::function<void(TDocument&)>& change) {
  const std::filesystem::path dir = path_.parent_path();
  MakeDirectory(dir);
  // Serialise read-modify-write cycles across threads and processes.
  const std::filesystem::path lockPath = dir / ("." + path_.filename().string() + ".lock");
  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) ThrowOS("Cannot lock settings file", lockPath, errno);
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) ThrowOS("Cannot lock settings file", lockPath, errno);
  }

  TDocument doc = Load();
  change(doc);
  WriteAtomically(FormatText(doc));
}

void TSettingsFile::WriteAtomically(const std::string& content) {
  const std::filesystem::path dir = path_.parent_path();
  std::string tempName = (dir / ("." + path_.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkstemp(tempName.data()));  // created 0600
  if (fd.get() < 0) ThrowOS("Cannot create settings file", tempName, errno);
  const std::filesystem::path tempPath(tempName);
  try {
    if (::fchmod(fd.get(), 0600) != 0) ThrowOS("Cannot protect settings file", tempPath, errno);
    if (hook_) hook_(TWriteStep::TempCreated);
    std::size_t done = 0;
    const std::size_t half = content.size() / 2;
    bool halfReported = false;
    while (done < content.size()) {
      const std::size_t chunk = !halfReported && done < half ? half - done : content.size() - done;
      const ssize_t n = ::write(fd.get(), content.data() + done, chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ThrowOS("Cannot write settings file", tempPath, errno);
      done += static_cast<std::size_t>(n);
      if (!halfReported && done >= half) {
        halfReported = true;
        if (hook_) hook_(TWriteStep::HalfWritten);
      }
    }
    if (hook_) hook_(TWriteStep::Written);
    if (::fsync(fd.get()) != 0) ThrowOS("Cannot write settings file", tempPath, errno);
    if (hook_) hook_(TWriteStep::Synced);
    if (::close(fd.release()) != 0) ThrowOS("Cannot write settings file", tempPath, errno);
    if (::rename(tempPath.c_str(), path_.c_str()) != 0) {
      ThrowOS("Cannot replace settings file", path_, errno);
    }
  } catch (...) {
    ::unlink(tempPath.c_str());
    throw;
  }
  // Make the rename itself durable.
  Fd dirFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
}

}  // namespace vorn
