#include "server/engine/database_registry.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <stdlib.h>

#include "server/engine/catalog.h"
#include "server/engine/sql_error.h"

namespace vornsrv {

namespace {

std::atomic<int> gInstances{0};

// Database names become file names: letters, digits and '_' stay, every other
// byte is written as %XX, so no name can reach outside the data directory.
std::string SafeFileName(const std::string& name) {
  std::string out;
  char buf[4];
  for (unsigned char c : LowerName(name)) {
    if (std::isalnum(c) || c == '_') out += static_cast<char>(c);
    else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string UriEscape(const std::string& path) {
  std::string out;
  char buf[4];
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '_' || c == '-' || c == '.') out += static_cast<char>(c);
    else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

std::string LowerName(const std::string& s) {
  std::string out = s;
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

DatabaseRegistry::DatabaseRegistry(std::string dataDir) : dataDir_(std::move(dataDir)), instance_(++gInstances) {
  if (dataDir_.empty()) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                              : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "vornserver-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("cannot create a private directory for in-memory databases");
    dataDir_ = buf.data();
    ephemeral_ = true;
  }
  {
    std::filesystem::create_directories(dataDir_);
    DatabaseEntry master = Open("master", 1, true);
    dbs_["master"] = master;
    masterList_ = std::make_unique<Db>(master.uri);
    masterList_->Exec("CREATE TABLE IF NOT EXISTS __vorn_databases(name TEXT PRIMARY KEY COLLATE NOCASE, id INTEGER, created TEXT)");
    auto st = masterList_->Prepare("SELECT name, id, created FROM __vorn_databases ORDER BY id");
    while (st->Step()) {
      std::string n = st->Column(0).s;
      DatabaseEntry e = Open(n, static_cast<int>(st->Column(1).i), false);
      e.created = st->Column(2).s;
      dbs_[LowerName(n)] = e;
      nextId_ = std::max(nextId_, e.id + 1);
    }
  }
  for (const char* sys : {"tempdb", "model", "msdb"}) {
    if (!dbs_.count(sys)) dbs_[sys] = Open(sys, sys[0] == 't' ? 2 : sys[1] == 'o' ? 3 : 4, true);
  }
}

DatabaseRegistry::~DatabaseRegistry() {
  keepers_.clear();
  masterList_.reset();
  if (ephemeral_) {
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
}

DatabaseEntry DatabaseRegistry::Open(const std::string& name, int id, bool create) {
  DatabaseEntry e;
  e.name = name;
  e.id = id;
  e.created = catalog::Now();
  e.path = dataDir_ + "/" + SafeFileName(name) + ".sqlite";
  e.uri = "file:" + UriEscape(std::filesystem::absolute(e.path).string());
  auto keeper = std::make_unique<Db>(e.uri);
  keeper->Exec("PRAGMA journal_mode=WAL");
  if (ephemeral_) keeper->Exec("PRAGMA synchronous=OFF");
  catalog::Ensure(*keeper, "main");
  (void)create;
  // In memory the keeper holds the shared database open for the engine's lifetime.
  keepers_[LowerName(name)] = std::move(keeper);
  return e;
}

std::optional<DatabaseEntry> DatabaseRegistry::Find(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = dbs_.find(LowerName(name));
  if (it == dbs_.end()) return std::nullopt;
  return it->second;
}

std::vector<DatabaseEntry> DatabaseRegistry::List() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<DatabaseEntry> out;
  for (const auto& [k, v] : dbs_) out.push_back(v);
  std::sort(out.begin(), out.end(), [](const DatabaseEntry& a, const DatabaseEntry& b) { return a.id < b.id; });
  return out;
}

DatabaseEntry DatabaseRegistry::Create(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  if (dbs_.count(LowerName(name)))
    throw SqlError(1801, 16, "Database '" + name + "' already exists. Choose a different database name.");
  if (name.empty() || name.size() > 128)
    throw SqlError(102, 15, "Incorrect syntax near '" + name + "'.", ErrorScope::Batch);
  if (!dataDir_.empty()) std::filesystem::remove(dataDir_ + "/" + SafeFileName(name) + ".sqlite");
  DatabaseEntry e = Open(name, nextId_++, true);
  if (masterList_) {
    auto st = masterList_->Prepare("INSERT INTO __vorn_databases(name, id, created) VALUES (?, ?, ?)");
    st->Bind(1, Cell::Text(name));
    st->Bind(2, Cell::Int(e.id));
    st->Bind(3, Cell::Text(e.created));
    st->Step();
  }
  dbs_[LowerName(name)] = e;
  return e;
}

void DatabaseRegistry::Drop(const std::string& name, int requestingSpid) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string key = LowerName(name);
  auto it = dbs_.find(key);
  if (it == dbs_.end())
    throw SqlError(3701, 11, "Cannot drop the database '" + name + "', because it does not exist or you do not have permission.");
  if (key == "master" || key == "tempdb" || key == "model" || key == "msdb")
    throw SqlError(3708, 16, "Cannot drop the database '" + it->second.name + "' because it is a system database.");
  for (const auto& [spid, db] : current_)
    if (db == key)
      throw SqlError(3702, 16, "Cannot drop database \"" + it->second.name + "\" because it is currently in use.");
  (void)requestingSpid;
  DatabaseEntry e = it->second;
  dbs_.erase(it);
  keepers_.erase(key);
  if (masterList_) {
    auto st = masterList_->Prepare("DELETE FROM __vorn_databases WHERE name = ?");
    st->Bind(1, Cell::Text(e.name));
    st->Step();
  }
  if (!e.path.empty()) {
    std::error_code ec;
    std::filesystem::remove(e.path, ec);
    std::filesystem::remove(e.path + "-wal", ec);
    std::filesystem::remove(e.path + "-shm", ec);
  }
}

void DatabaseRegistry::SetCurrent(int spid, const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  current_[spid] = LowerName(name);
}

void DatabaseRegistry::Forget(int spid) {
  std::lock_guard<std::mutex> lock(mu_);
  current_.erase(spid);
}

}  // namespace vornsrv
