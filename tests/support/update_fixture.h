/*
 * Builds what the update tests talk to. TestCa runs openssl to make a CA and a server certificate,
 * UpdateServer forks a Python HTTPS server over its root folder with that certificate, and
 * MinisignKeys runs minisign to make a key pair and sign payloads. Each object keeps its files in
 * its own TempDir and reports setup through ok(), which a test checks before relying on it. Marker
 * files written beside a served file change how the server answers that path.
 */
#pragma once
// What the update tests run against: a test CA with a certificate for
// 127.0.0.1, a real HTTPS file server (update_server.py) using it, and
// minisign key pairs made with Debian's minisign tool.

#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace tavrin::testing {

// Wraps text in single quotes so it reaches the shell as one argument; each embedded quote becomes
// '\'' (close, escaped quote, reopen), e.g. it's becomes 'it'\''s'.
inline std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a command line through the shell; true when it exits with 0.
inline bool run_command(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Uses the standard alphabet with padding; the encoded length includes a closing NUL, so the
// string is cut at the first NUL after encoding, and empty input gives an empty string.
inline std::string base64_of(const std::string& bytes) {
  if (sodium_init() < 0) std::abort();
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

// The three openssl steps run in order: a self-signed P-256 CA, a server key with its signing
// request, then the server certificate signed by the CA with the subject alternative name from
// ext.cnf; && stops at the first failing step, leaving ok_ false.
class TestCa {
 public:
  TestCa() {
    const auto d = [this](const char* name) { return shell_quoted((dir_ / name).string()); };
    write_file(dir_ / "ext.cnf", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    ok_ = run_command("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d("ca.key") +
                      " -out " + d("ca.pem") + " -days 2 -subj '/CN=Tavrin Test CA'") &&
          run_command("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d("server.key") +
                      " -out " + d("server.csr") + " -subj /CN=127.0.0.1") &&
          run_command("openssl x509 -req -in " + d("server.csr") + " -CA " + d("ca.pem") + " -CAkey " + d("ca.key") +
                      " -CAcreateserial -out " + d("server.pem") + " -days 2 -extfile " + d("ext.cnf"));
  }
  bool ok() const { return ok_; }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  std::filesystem::path cert() const { return dir_ / "server.pem"; }
  std::filesystem::path key() const { return dir_ / "server.key"; }

 private:
  TempDir dir_;
  bool ok_ = false;
};

class UpdateServer {
 public:
  explicit UpdateServer(const TestCa& ca) {
    std::filesystem::create_directories(root());
    const auto port_file = dir_ / "port";
    // The child execs the server script; if python3 cannot start it leaves with _exit(127), which
    // skips destructors, so the child's copies of the TempDir objects do not delete the parent's
    // folders.
    pid_ = fork();
    if (pid_ == 0) {
      const std::string script = UPDATE_SERVER_SCRIPT;
      const std::string root_arg = root().string(), cert = ca.cert().string(), key = ca.key().string(),
                        port = port_file.string(), log = log_file().string();
      execlp("python3", "python3", script.c_str(), "--root", root_arg.c_str(), "--cert", cert.c_str(), "--key",
             key.c_str(), "--port-file", port.c_str(), "--log", log.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The server announces its port by writing the port file; when eventually reports false, port_
    // stays 0 and ok() is false.
    if (eventually([&] { return std::filesystem::exists(port_file); })) port_ = std::stoi(read_file(port_file));
  }
  ~UpdateServer() {
    if (pid_ > 0) {
      // Waiting for the child after SIGTERM means the server is gone, and leaves no zombie, before
      // dir_ is removed.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  bool ok() const { return port_ > 0; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }

  // Paths begin with '/', which substr(1) drops to place them under root(); old markers for the
  // path are removed first, so put resets it to a plain answer.
  void put(const std::string& path, const std::string& body) {
    for (const char* marker : {".status", ".trickle", ".unannounced"}) {
      std::filesystem::remove(root() / (path.substr(1) + marker));
    }
    write_file(root() / path.substr(1), body);
  }
  // Serves the body one byte per `interval`: a slow or stalled server.
  void put_trickling(const std::string& path, const std::string& body, std::chrono::milliseconds interval) {
    put(path, body);
    write_file(root() / (path.substr(1) + ".trickle"), std::to_string(interval.count()));
  }
  // Serves the body without announcing its length.
  void put_unannounced(const std::string& path, const std::string& body) {
    put(path, body);
    write_file(root() / (path.substr(1) + ".unannounced"), "");
  }
  // Answers the path with this status and an empty body.
  void answer_status(const std::string& path, int status) {
    write_file(root() / (path.substr(1) + ".status"), std::to_string(status));
  }
  // Each request seen: its path, a space, its Accept header.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log_file()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::filesystem::path root() const { return dir_ / "root"; }

 private:
  std::filesystem::path log_file() const { return dir_ / "requests.log"; }
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// -W leaves the secret key without a password, so later signing runs without a prompt.
class MinisignKeys {
 public:
  MinisignKeys() {
    ok_ = run_command("minisign -G -W -p " + shell_quoted(public_file().string()) + " -s " +
                      shell_quoted(secret_file().string()));
  }
  bool ok() const { return ok_; }
  std::filesystem::path public_file() const { return dir_ / "key.pub"; }
  std::string public_key_text() const { return read_file(public_file()); }
  // As the updater settings carry it.
  std::string public_key_setting() const { return base64_of(public_key_text()); }

  // The signature file's text for a file; empty when signing failed.
  std::string sign_file(const std::filesystem::path& file, bool legacy = false,
                        const std::string& trusted_comment = "timestamp:1 file:installer") const {
    // The signature always goes to out.minisig, removed first so a failed run cannot hand back an
    // older signature.
    const auto sig = dir_ / "out.minisig";
    std::filesystem::remove(sig);
    if (!run_command("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                     shell_quoted(secret_file().string()) + " -x " + shell_quoted(sig.string()) + " -t " +
                     shell_quoted(trusted_comment) + " -m " + shell_quoted(file.string())))
      return {};
    return read_file(sig);
  }
  // The signature as a feed carries it: base64 of the signature file.
  std::string sign(const std::string& bytes, bool legacy = false) const {
    // The payload file is overwritten on each call; a failed signature is empty, and its base64 is
    // empty too.
    write_file(dir_ / "payload", bytes);
    return base64_of(sign_file(dir_ / "payload", legacy));
  }

 private:
  std::filesystem::path secret_file() const { return dir_ / "key.sec"; }
  TempDir dir_;
  bool ok_ = false;
};

}  // namespace tavrin::testing
