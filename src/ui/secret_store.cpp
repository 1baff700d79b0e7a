#include "ui/secret_store.h"

#include <mutex>

#include "platform/settings_file.h"

#ifdef VORN_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace vorn {
namespace {

constexpr const char* kSection = "Secrets";

#ifdef VORN_HAVE_LIBSECRET
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.vorn.Login", SECRET_SCHEMA_NONE, {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}, 0, nullptr,
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

class TServiceSecretStore : public TSecretStore {
 public:
  // True when a keyring answers a look-up without an error.
  static bool Available() {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(Schema(), nullptr, &error, "key", "vorn-probe", nullptr);
    if (found) secret_password_free(found);
    if (error) {
      g_error_free(error);
      return false;
    }
    return true;
  }
  std::optional<std::string> Lookup(const std::string& key) override {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(Schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error) g_error_free(error);
    if (!found) return std::nullopt;
    std::string value(found);
    secret_password_free(found);
    return value;
  }
  void Store(const std::string& key, const std::string& secret) override {
    GError* error = nullptr;
    std::string label = "VORN login " + key;
    secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                               &error, "key", key.c_str(), nullptr);
    if (error) {
      std::string message = error->message ? error->message : "unknown error";
      g_error_free(error);
      throw std::runtime_error("The password cannot be kept in the secret service: " + message);
    }
  }
  void Remove(const std::string& key) override {
    GError* error = nullptr;
    secret_password_clear_sync(Schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error) g_error_free(error);
  }
  std::string Describe() const override { return "secret service"; }
};
#endif

std::mutex gStoreLock;
TSecretStore* gStore = nullptr;

}  // namespace

TFileSecretStore::TFileSecretStore(std::filesystem::path path) : path_(std::move(path)) {}
TFileSecretStore::TFileSecretStore() = default;

std::filesystem::path TFileSecretStore::Path() const {
  return path_.empty() ? TSettingsFile::ConfigDirectory() / "secrets" : path_;
}

std::optional<std::string> TFileSecretStore::Lookup(const std::string& key) {
  return TSettingsFile::AtPath(Path()).ReadValue(kSection, key);
}

void TFileSecretStore::Store(const std::string& key, const std::string& secret) {
  TSettingsFile::AtPath(Path()).WriteString(kSection, key, secret);
}

void TFileSecretStore::Remove(const std::string& key) {
  auto file = TSettingsFile::AtPath(Path());
  if (file.ValueExists(kSection, key)) file.DeleteKey(kSection, key);
}

std::string TFileSecretStore::Describe() const { return "file " + Path().string(); }

TSecretStore& DefaultSecretStore() {
  std::lock_guard guard(gStoreLock);
  if (gStore) return *gStore;
#ifdef VORN_HAVE_LIBSECRET
  static bool service = TServiceSecretStore::Available();
  if (service) {
    static TServiceSecretStore store;
    return store;
  }
#endif
  static TFileSecretStore file;
  return file;
}

void SetDefaultSecretStore(TSecretStore* store) {
  std::lock_guard guard(gStoreLock);
  gStore = store;
}

}  // namespace vorn
