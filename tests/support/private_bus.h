#pragma once
// A session bus of a test's own with nothing on it and no service files, so
// nothing is started on demand: a name such as the Secret Service's is free
// for whatever the test runs there. The daemon ends with this object.

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace tavrin::testing {

class PrivateBus {
 public:
  PrivateBus() {
    write_file(dir_ / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" +
                   dir_.path().string() +
                   "</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    std::istringstream out(started_daemon());
    std::getline(out, address_);
    std::string pid;
    std::getline(out, pid);
    if (!pid.empty()) pid_ = std::stoi(pid);
  }
  ~PrivateBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the daemon did not start.
  const std::string& address() const { return address_; }
  const TempDir& dir() const { return dir_; }

  // The environment of a program on this bus with a home and XDG folders of
  // its own (created here), so that a keyring it starts is private to it.
  std::map<std::string, std::string> session_env() const {
    auto home = dir_ / "home";
    std::filesystem::create_directories(home / "data");
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    return {{"DBUS_SESSION_BUS_ADDRESS", address_},
            {"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_RUNTIME_DIR", (home / "runtime").string()}};
  }

 private:
  // The daemon forks into the background and prints its address and pid.
  std::string started_daemon() const {
    const std::string command = "dbus-daemon --fork --print-address=1 --print-pid=1 --config-file='" +
                                (dir_ / "bus.conf").string() + "' 2>/dev/null";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    pclose(pipe);
    return output;
  }

  TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace tavrin::testing
