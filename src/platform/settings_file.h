#pragma once
// TSettingsFile: the per-user settings (client aliases, the login dialog's
// history, the debug window's position) in an INI file under
// $XDG_CONFIG_HOME/vorn/ (~/.config/vorn/ when that is unset or relative).
//
// Format: "[section]" headers and "key=value" lines, UTF-8, LF line ends.
// Sections and keys match ignoring ASCII case and keep the case they were
// written with. Values round-trip exactly: backslash, line breaks, tabs, NUL,
// "=" and "[" in keys, "]" in section names and blanks at either end are
// written as backslash escapes (\\ \n \r \t \0 \= \[ \] \s ...). Comments
// (";" or "#") are skipped on reading and not kept when the file is rewritten.
//
// Safety: the folder is created 0700 and the file is always 0600. Every change
// rewrites the whole file into a temporary file in the same folder, syncs it
// and renames it over the old one, so a crash leaves either the old file or the
// new one, never a mixture. Changes from several threads or processes are
// serialised by an advisory lock next to the file. Reading never fails on a
// damaged file: what can be read is used (lines that are not a header or a
// "key=value" are skipped; lines under a damaged header are skipped until the
// next good one; at most 16 MiB are read).
//
// Thread: any; each call reads or rewrites the file itself and keeps no cache.
// Throws EOSError (with errno) when the folder or the file cannot be written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

class TSettingsFile {
 public:
  using TValues = std::vector<std::pair<std::string, std::string>>;  // in file order
  struct TSection {
    std::string Name;
    TValues Values;
  };
  using TDocument = std::vector<TSection>;

  // The file format on its own: ParseText reads as much of `content` as makes
  // sense (sections merged by name, the first of duplicate keys kept);
  // FormatText writes what ParseText reads back unchanged.
  static TDocument ParseText(std::string_view content);
  static std::string FormatText(const TDocument& document);

  // The file `fileName` in ConfigDirectory().
  explicit TSettingsFile(std::string_view fileName = "vorn.ini");
  // A file at an explicit path; its folder is created like the default one.
  static TSettingsFile AtPath(std::filesystem::path path);

  // $XDG_CONFIG_HOME/vorn when XDG_CONFIG_HOME is an absolute path, else
  // $HOME/.config/vorn (the password database's home when HOME is unset).
  static std::filesystem::path ConfigDirectory();
  const std::filesystem::path& Path() const { return path_; }

  std::optional<std::string> ReadValue(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue = {}) const;
  // The default when the key is missing or does not hold an integer / Boolean.
  std::int64_t ReadInteger(std::string_view section, std::string_view key,
                           std::int64_t defaultValue) const;
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
  TValues ReadSection(std::string_view section) const;
  std::vector<std::string> ReadSections() const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int64_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  // Replaces the whole section in one atomic step.
  void WriteSection(std::string_view section, const TValues& values);
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);

  // Test seam: called at each step of a rewrite; a hook that throws simulates
  // a failure (or a crash) at that point.
  enum class TWriteStep { TempCreated, HalfWritten, Written, Synced };
  void SetWriteHookForTesting(std::function<void(TWriteStep)> hook) { hook_ = std::move(hook); }

 private:
  struct PathTag {};
  TSettingsFile(PathTag, std::filesystem::path path) : path_(std::move(path)) {}
  TDocument Load() const;
  void Modify(const std::function<void(TDocument&)>& change);
  void WriteAtomically(const std::string& content);

  std::filesystem::path path_;
  std::function<void(TWriteStep)> hook_;
};

}  // namespace vorn
