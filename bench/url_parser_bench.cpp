// URLs parsed per second, for a mix of the addresses the program meets
// (redirect targets, API endpoints, feed URLs, external links), next to a
// baseline measured in the same run: copying each text into a new string.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/url/form_urlencoded.h"
#include "platform/url/url.h"

namespace {

const std::vector<std::string> kAbsolute = {
    "http://127.0.0.1/auth/oauth/google/callback?code=4%2F0AfJohXk&state=Zx9_aQ-3&scope=email+profile",
    "https://api.tavrin.app/v1/workspaces/7f3c/objects?limit=100",
    "https://updates.tavrin.app/latest.json",
    "https://user:secret@example.com:8443/a/./b/../c/%7Euser/index.html?x=1#top",
    "mailto:someone@example.com?subject=Hello%20there",
    "http://[2001:db8::ff00:42:8329]:8080/path",
    "http://0x7f.1/",
    "file:///home/user/Documents/notes.md",
    "tavrin://open/object/12345",
    "HTTPS://WWW.Example.COM/Path/To/Resource?Query=Value",
};
const std::vector<std::string> kIdn = {"https://faß.example/", "https://bücher.example/katalog"};
const std::vector<std::string> kRelative = {"../images/a.png", "?page=2", "#section", "//cdn.example.com/x.js",
                                            "/absolute/path"};

template <typename F>
double per_second(const std::vector<std::string>& inputs, F&& work) {
  using clock = std::chrono::steady_clock;
  std::size_t done = 0;
  std::size_t sink = 0;
  const auto start = clock::now();
  auto elapsed = clock::duration::zero();
  while (elapsed < std::chrono::milliseconds(400)) {
    for (int round = 0; round < 200; ++round) {
      for (const auto& input : inputs) sink += work(input);
    }
    done += 200 * inputs.size();
    elapsed = clock::now() - start;
  }
  if (sink == 0) std::puts("");  // keeps the work observable
  return static_cast<double>(done) / std::chrono::duration<double>(elapsed).count();
}

}  // namespace

int main() {
  using tavrin::url::parse;
  const auto base = parse("https://app.tavrin.app/workspace/page/index.html").value();

  const double copy = per_second(kAbsolute, [](const std::string& s) { return std::string(s).size(); });
  const double absolute = per_second(kAbsolute, [](const std::string& s) { return parse(s).ok() ? 1u : 0u; });
  const double relative =
      per_second(kRelative, [&](const std::string& s) { return parse(s, &base).ok() ? 1u : 0u; });
  const double idn = per_second(kIdn, [](const std::string& s) { return parse(s).ok() ? 1u : 0u; });
  const double round_trip =
      per_second(kAbsolute, [](const std::string& s) { return parse(s).value_or(tavrin::url::Url{}).serialize().size(); });
  const double form = per_second(kAbsolute, [](const std::string& s) {
    return tavrin::url::parse_form_urlencoded(s).size() + 1;
  });

  std::printf("%-28s %14s %12s\n", "case", "per second", "cost vs copy");
  auto row = [&](const char* name, double rate) { std::printf("%-28s %14.0f %11.1fx\n", name, rate, copy / rate); };
  row("baseline: string copy", copy);
  row("absolute URLs", absolute);
  row("relative to a base", relative);
  row("international domains", idn);
  row("parse + serialise", round_trip);
  row("form-urlencoded query", form);
  std::printf("URLs per second (absolute mix): %.0f\n", absolute);
  return 0;
}
