#pragma once
// The databases an engine serves: names, where each lives, and which sessions
// use which. Each database is one SQLite file in WAL mode, so readers never
// wait for writers and see committed data only. With no data directory the
// files live in a private RAM-backed directory (/dev/shm when there is one)
// that is removed with the registry: nothing outlives the engine.
//
// Thread: all members are safe to call from any session thread (one mutex).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/engine/sqlite_db.h"

namespace vornsrv {

struct DatabaseEntry {
  std::string name;  // as created
  std::string uri;   // what ATTACH opens
  std::string path;  // file path (empty in memory)
  int id = 0;
  std::string created;
};

class DatabaseRegistry {
 public:
  // `dataDir` empty keeps every database in memory.
  explicit DatabaseRegistry(std::string dataDir);
  ~DatabaseRegistry();

  std::optional<DatabaseEntry> Find(const std::string& name) const;
  std::vector<DatabaseEntry> List() const;
  // Throws SqlError 1801 when it exists.
  DatabaseEntry Create(const std::string& name);
  // Throws SqlError 3701/3702/3708.
  void Drop(const std::string& name, int requestingSpid);

  // Which database each session is in (for DROP DATABASE's "in use").
  void SetCurrent(int spid, const std::string& name);
  void Forget(int spid);

 private:
  DatabaseEntry Open(const std::string& name, int id, bool create);
  std::string dataDir_;
  bool ephemeral_ = false;
  mutable std::mutex mu_;
  std::map<std::string, DatabaseEntry> dbs_;  // key: lower-case name
  std::map<std::string, std::unique_ptr<Db>> keepers_;
  std::map<int, std::string> current_;
  std::unique_ptr<Db> masterList_;  // file mode: master keeps the list of databases
  int nextId_ = 5;
  int instance_;
};

std::string LowerName(const std::string& s);

}  // namespace vornsrv
