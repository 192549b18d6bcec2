// Downloading a 64 MiB installer from a local HTTPS server the way an update
// install does (chunks appended in memory), next to a bare libcurl transfer
// of the same URL into memory in this same process: same TLS set-up, no
// process start on either side. The two take turns, seven rounds each.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/updater/updater.h"
#include "support/update_fixture.h"

namespace {

constexpr int kRounds = 7;

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A plain libcurl download into memory with the same read size: what the
// updater's own transfer cannot do with less.
bool bare_curl(const std::string& url, const std::string& ca_file, std::size_t expected) {
  CURL* h = curl_easy_init();
  if (h == nullptr) return false;
  std::string body;
  body.reserve(expected);
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/octet-stream");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The updater's read size: with libcurl's default 16 KiB the baseline is
  // several times slower here, which would flatter the updater.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  long status = 0;
  const bool ok = curl_easy_perform(h) == CURLE_OK &&
                  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return ok && body.size() == expected;
}

// Seconds of one run of `work`, which answers whether it succeeded; a failed
// run ends the benchmark.
double seconds_of(const auto& work) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = work();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) std::abort();
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  using namespace tavrin;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  testing::TestCa ca;
  if (!ca.ok()) return 1;
  testing::UpdateServer server(ca);
  if (!server.ok()) return 1;
  const std::size_t size = 64u << 20;
  server.put("/installer", std::string(size, '\x5a'));
  const std::string url = server.url("/installer");
  const std::string ca_file = ca.ca_file().string();

  const auto ours_once = [&] {
    std::size_t chunks = 0;
    auto bytes = updater::download_installer(url, ca_file, [&](std::size_t, std::optional<std::uint64_t>) { ++chunks; });
    return bytes.ok() && bytes->bytes().size() == size && chunks > 0;
  };
  const auto bare_once = [&] { return bare_curl(url, ca_file, size); };

  std::vector<double> ours, bare;
  for (int round = 0; round < kRounds; ++round) {
    // Turn about, so that neither always runs on caches the other warmed.
    if (round % 2 == 0) bare.push_back(seconds_of(bare_once));
    ours.push_back(seconds_of(ours_once));
    if (round % 2 == 1) bare.push_back(seconds_of(bare_once));
  }
  const double best_ours = *std::min_element(ours.begin(), ours.end());
  const double best_bare = *std::min_element(bare.begin(), bare.end());
  std::printf("%-44s best %8.1f ms, median %8.1f ms\n", "baseline: bare libcurl into memory", best_bare * 1000,
              median(bare) * 1000);
  std::printf("%-44s best %8.1f ms, median %8.1f ms\n", "updater download into memory", best_ours * 1000,
              median(ours) * 1000);
  std::printf("download of 64 MiB vs bare libcurl (%d rounds each, alternating): best %.2fx, median %.2fx\n", kRounds,
              best_ours / best_bare, median(ours) / median(bare));
  curl_global_cleanup();
  return 0;
}
