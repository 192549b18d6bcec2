// Downloading a 64 MiB installer from a local HTTPS server the way an update
// install does (chunks appended in memory), next to curl's command-line tool
// fetching the same URL in the same run.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/updater/updater.h"
#include "support/update_fixture.h"
#include "support/best_seconds.h"

using tavrin::bench::best_seconds;

int main() {
  using namespace tavrin;
  testing::TestCa ca;
  if (!ca.ok()) return 1;
  testing::UpdateServer server(ca);
  if (!server.ok()) return 1;
  const std::size_t size = 64u << 20;
  server.put("/installer", std::string(size, '\x5a'));
  const std::string url = server.url("/installer");

  const double ours = best_seconds([&] {
    std::size_t chunks = 0;
    auto bytes = updater::download_installer(url, ca.ca_file().string(),
                                             [&](std::size_t, std::optional<std::uint64_t>) { ++chunks; });
    return bytes.ok() && bytes->bytes().size() == size && chunks > 0;
  });
  const std::string command = "curl -s -o /dev/null -H 'Accept: application/octet-stream' --cacert " +
                              testing::shell_quoted(ca.ca_file().string()) + " " + testing::shell_quoted(url);
  const double curl = best_seconds([&] { return std::system(command.c_str()) == 0; });

  std::printf("%-36s %10.1f ms\n", "baseline: curl command-line tool", curl * 1000);
  std::printf("%-36s %10.1f ms\n", "updater download into memory", ours * 1000);
  std::printf("download of 64 MiB vs curl: %.2fx\n", ours / curl);
  return 0;
}
