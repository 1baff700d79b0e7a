#pragma once
// TSecretStore: where a remembered login password goes, never the settings
// file. The desktop's secret service (libsecret) where the build has it and a
// keyring answers; otherwise a file of its own that only the user can read
// ($XDG_CONFIG_HOME/vorn/secrets, mode 0600, in a 0700 folder).
//
// Keys are short texts naming what the secret belongs to (the connect
// dialog's login key). Values are kept as given.
//
// Thread: any; each call goes to the store itself.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vorn {

class TSecretStore {
 public:
  virtual ~TSecretStore() = default;
  virtual std::optional<std::string> Lookup(const std::string& key) = 0;
  // Throws when the secret cannot be kept.
  virtual void Store(const std::string& key, const std::string& secret) = 0;
  virtual void Remove(const std::string& key) = 0;
  // "secret service" or "file <path>", for the user's information.
  virtual std::string Describe() const = 0;
};

// A 0600 file (written atomically, like the settings file).
class TFileSecretStore : public TSecretStore {
 public:
  explicit TFileSecretStore(std::filesystem::path path);
  // The default file in the settings folder (found at each call).
  TFileSecretStore();
  std::filesystem::path Path() const;
  std::optional<std::string> Lookup(const std::string& key) override;
  void Store(const std::string& key, const std::string& secret) override;
  void Remove(const std::string& key) override;
  std::string Describe() const override;

 private:
  std::filesystem::path path_;
};

// The store the connect dialog uses: the secret service when present, else
// the file. Replaceable for tests (nullptr puts the default back).
TSecretStore& DefaultSecretStore();
void SetDefaultSecretStore(TSecretStore* store);

}  // namespace vorn
