#pragma once
// Drives the real program for end-to-end tests: starts the executable with an
// automation socket and a private HOME, sends requests, reads answers and
// announcements, and collects the exit status.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/json.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tavrin::testing {

class AppDriver {
 public:
  struct Options {
    std::map<std::string, std::string> env;  // added to (or replacing) the inherited environment
    std::vector<std::string> unset_env;
    std::vector<std::string> args;
  };

  // `home` holds HOME, XDG_DATA_HOME and XDG_CONFIG_HOME of the program.
  explicit AppDriver(const std::filesystem::path& home, Options options = {}) : home_(home) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    fd_ = fds[0];
    const int child_fd = fds[1];

    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const char* sub : {"data", "config", "cache"}) std::filesystem::create_directories(home / sub);
    env["HOME"] = home.string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["XDG_CONFIG_HOME"] = (home / "config").string();
    env["XDG_CACHE_HOME"] = (home / "cache").string();
    env["TAVRIN_AUTOMATION_FD"] = std::to_string(child_fd);
    // A GLib or GTK critical is a fault of the program: it ends the run, and
    // the test sees the program gone.
    env["G_DEBUG"] = "fatal-criticals";
    for (auto& [k, v] : options.env) env[k] = v;
    for (auto& k : options.unset_env) env.erase(k);
    std::vector<std::string> env_strings;
    for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string binary = TAVRIN_BINARY;
    std::vector<std::string> arg_strings{binary};
    for (auto& a : options.args) arg_strings.push_back(a);
    std::vector<char*> argv;
    for (auto& a : arg_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto itself clears close-on-exec for the child's copy only.
    posix_spawn_file_actions_adddup2(&actions, child_fd, child_fd);
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("cannot start " + binary);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(child_fd);
  }

  ~AppDriver() {
    if (pid_ > 0 && !exit_status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  AppDriver(const AppDriver&) = delete;
  AppDriver& operator=(const AppDriver&) = delete;

  pid_t pid() const { return pid_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const { return home_ / "data" / "com.tavrin.docs"; }

  // Sends a request and waits for its answer; throws with the error text. The
  // generous default leaves room for a first page load on a loaded machine.
  Json request(Json message, std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    const int id = next_id_++;
    message["id"] = id;
    const std::string line = to_json_text(message) + "\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("the program is gone");
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (auto it = answers_.begin(); it != answers_.end(); ++it) {
        if ((*it)["id"] == id) {
          Json answer = *it;
          answers_.erase(it);
          if (!answer.value("ok", false)) throw std::runtime_error(answer.value("error", std::string("failed")));
          return answer["value"];
        }
      }
      if (!read_more(deadline)) throw std::runtime_error("no answer to " + to_json_text(message));
    }
  }

  Json eval(const std::string& window, const std::string& script,
            std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    return request(Json{{"op", "eval"}, {"window", window}, {"script", script}}, timeout);
  }
  void wait_loaded(const std::string& window) { request(Json{{"op", "wait_loaded"}, {"window", window}}); }
  Json windows() { return request(Json{{"op", "windows"}}); }
  std::optional<Json> window(const std::string& label) {
    for (auto& w : windows()) {
      if (w["label"] == label) return w;
    }
    return std::nullopt;
  }
  void menu(const std::string& id) { request(Json{{"op", "menu"}, {"menu_id", id}}); }
  void answer_next_dialog(std::optional<std::string> answer) {
    request(Json{{"op", "dialog"}, {"answer", answer ? Json(*answer) : Json()}});
  }
  void ask_exit(int status = 0) { request(Json{{"op", "exit"}, {"status", status}}); }

  // Invokes a command from the page of `window` and answers {"ok":value} or
  // {"error":text}.
  Json invoke(const std::string& window, const std::string& command, const Json& args = Json::object()) {
    return eval(window, "try { return { ok: await window.__TAVRIN__.invoke(" + json_quote(command) + ", " +
                            to_json_text(args) + ") }; } catch (e) { return { error: String(e) }; }");
  }

  // Announcements ({"event":...}) received so far.
  std::vector<Json> events() {
    read_more(std::chrono::steady_clock::now());
    return {events_.begin(), events_.end()};
  }

  // Waits for the process to end; its exit code, or -signal, or none on timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(90)) {
    if (exit_status_) return exit_status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return exit_status_;
      }
      usleep(20000);
    }
    return std::nullopt;
  }

 private:
  bool read_more(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        Json message = Json::parse(buffer_.substr(0, newline), nullptr, false);
        buffer_.erase(0, newline + 1);
        if (message.contains("event")) {
          events_.push_back(message);
        } else {
          answers_.push_back(message);
        }
        return true;
      }
      const auto now = std::chrono::steady_clock::now();
      const int wait_ms =
          now >= deadline ? 0 : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, wait_ms) <= 0) return false;
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::filesystem::path home_;
  int fd_ = -1;
  pid_t pid_ = -1;
  int next_id_ = 1;
  std::string buffer_;
  std::deque<Json> answers_;
  std::deque<Json> events_;
  std::optional<int> exit_status_;
};

}  // namespace tavrin::testing
