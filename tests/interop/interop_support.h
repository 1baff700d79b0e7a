#pragma once
// Helpers for running independent TDS clients (FreeTDS, python-tds, tedious)
// as child processes against a loopback server: temporary directories,
// commands with a time limit, a throwaway certificate, tedious installed once
// into the build tree.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vornsrv::interop {

struct CommandResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Runs `command` through the shell (with a time limit) and captures its output.
inline CommandResult RunCommand(const std::string& command, int timeoutSeconds = 120) {
  CommandResult r;
  std::string full = "timeout " + std::to_string(timeoutSeconds) + " " + command + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline bool HaveProgram(const std::string& name) { return RunCommand("sh -c 'command -v " + name + " >/dev/null'").status == 0; }

// A fresh directory under the system temp dir, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-interop-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name, const std::string& content, mode_t mode = 0600) const {
    auto p = (path_ / name).string();
    std::ofstream(p) << content;
    ::chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::filesystem::path path_;
};

// A self-signed certificate for localhost/127.0.0.1 that clients can trust as
// their CA file. Returns false when openssl is missing.
inline bool MakeCertificate(const TempDir& dir, std::string& cert, std::string& key) {
  cert = (dir.Path() / "cert.pem").string();
  key = (dir.Path() / "key.pem").string();
  auto r = RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost"
               " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -days 2 -keyout " + key + " -out " + cert);
  return r.status == 0;
}

inline const std::string& Python() {
  static const std::string kPython = "/usr/bin/python3";
  return kPython;
}

inline bool HavePytds() { return RunCommand(Python() + " -c 'import pytds'").status == 0; }

// Installs tedious 18 into VORN_INTEROP_DIR/node_modules once (tedious 19 and
// later need a newer Node). Returns the NODE_PATH to use, or "" when node or
// npm is missing or the install failed.
inline std::string TediousNodePath() {
  static const std::string path = [] {
    if (!HaveProgram("node") || !HaveProgram("npm")) return std::string();
    std::string dir = VORN_INTEROP_DIR;
    std::filesystem::create_directories(dir);
    std::string modules = dir + "/node_modules";
    // The marker is written once npm has finished: tedious's own package.json
    // appears before its dependencies do, so a test started while another
    // one installs would find a half-made module tree.
    const std::string done = dir + "/.tedious-installed";
    if (!std::filesystem::exists(done)) {
      RunCommand("flock " + dir + "/.install-lock sh -c 'test -f " + done +
                     " || { npm install --no-audit --no-fund --silent --prefix " + dir + " tedious@18 && touch " +
                     done + "; }'",
                 600);
      if (!std::filesystem::exists(done)) return std::string();
    }
    return modules;
  }();
  return path;
}

}  // namespace vornsrv::interop
