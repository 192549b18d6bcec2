// The URL Standard's published conformance data (the web-platform-tests'
// urltestdata.json) run through the parser. Debian ships the file with the
// sources of a Rust crate (librust-url-dev, see tools/install-deps.sh);
// TAVRIN_URLTESTDATA names another copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/core/json.h"
#include "platform/url/url.h"

namespace tavrin::url {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> find_test_data() {
  if (const char* named = std::getenv("TAVRIN_URLTESTDATA"); named != nullptr && *named != '\0') return fs::path(named);
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/share/cargo/registry", ec)) {
    const auto candidate = entry.path() / "tests" / "urltestdata.json";
    if (entry.path().filename().string().starts_with("url-") && fs::exists(candidate, ec)) found.push_back(candidate);
  }
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end());
  return found.back();
}

// The data holds lone surrogates ("\uD800"), which the URL parser never sees:
// a browser hands it scalar values, with each lone surrogate made U+FFFD. The
// JSON reader refuses them, so they are replaced in the text first.
std::string replace_lone_surrogates(const std::string& text) {
  auto code_at = [&](std::size_t at) -> int {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    return std::stoi(text.substr(at + 2, 4), nullptr, 16);
  };
  auto is_high = [](int c) { return c >= 0xD800 && c <= 0xDBFF; };
  auto is_low = [](int c) { return c >= 0xDC00 && c <= 0xDFFF; };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    const int code = code_at(i);
    if (code < 0) {  // another escape: copied whole, so that "\\u" stays text
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (is_high(code) && is_low(code_at(i + 6))) {
      out.append(text, i, 12);
      i += 12;
    } else {
      out += is_high(code) || is_low(code) ? "\\uFFFD" : text.substr(i, 6);
      i += 6;
    }
  }
  return out;
}

// The components as the URL API shows them, which is what the data records.
std::map<std::string, std::string> components(const Url& url) {
  const std::string port = url.port ? std::to_string(*url.port) : "";
  return {
      {"href", url.serialize()},
      {"protocol", url.scheme + ":"},
      {"username", url.username},
      {"password", url.password},
      {"host", url.host + (port.empty() ? "" : ":" + port)},
      {"hostname", url.host},
      {"port", port},
      {"pathname", url.path},
      {"search", url.query && !url.query->empty() ? "?" + *url.query : ""},
      {"hash", url.fragment && !url.fragment->empty() ? "#" + *url.fragment : ""},
  };
}

// Where the Standard changed after the data was recorded: its current answer
// (an href, or null for a failure).
struct Revision {
  const char* input;
  const char* href;
  const char* why;
};
const Revision kRevisions[] = {
    {R"(foo://host/ !"$%&'()*+,-./:;<=>@[\]^_`{|}~)", R"(foo://host/%20!%22$%&'()*+,-./:;%3C=%3E@[\]%5E_%60%7B|%7D~)",
     "paths escape \"^\""},
    {R"(wss://host/ !"$%&'()*+,-./:;<=>@[\]^_`{|}~)", R"(wss://host/%20!%22$%&'()*+,-./:;%3C=%3E@[/]%5E_%60%7B|%7D~)",
     "paths escape \"^\""},
};

TEST(UrlConformance, PublishedTestData) {
  const auto path = find_test_data();
  ASSERT_TRUE(path.has_value()) << "urltestdata.json not found: install librust-url-dev (tools/install-deps.sh) "
                                   "or set TAVRIN_URLTESTDATA";
  std::ifstream file(*path);
  std::stringstream text;
  text << file.rdbuf();
  const Json cases = Json::parse(replace_lone_surrogates(text.str()));
  ASSERT_TRUE(cases.is_array());

  std::map<std::string, const Revision*> revisions;
  for (const auto& revision : kRevisions) revisions[revision.input] = &revision;

  std::size_t checked = 0;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;  // comments
    const auto input = c.at("input").get<std::string>();
    const auto base_text = c.contains("base") && c.at("base").is_string() ? c.at("base").get<std::string>() : "";
    SCOPED_TRACE("input: " + input + (base_text.empty() ? "" : " base: " + base_text));
    ++checked;

    std::optional<Url> base;
    if (!base_text.empty()) {
      auto parsed_base = parse(base_text);
      if (!parsed_base.ok()) {
        ADD_FAILURE() << "base: " << parsed_base.error().message;
        continue;
      }
      base = std::move(*parsed_base);
    }
    auto url = parse(input, base ? &*base : nullptr);

    if (const auto revised = revisions.find(input); revised != revisions.end()) {
      if (revised->second->href == nullptr) {
        EXPECT_FALSE(url.ok()) << "parsed as " << url->serialize() << "; " << revised->second->why;
      } else if (!url.ok()) {
        ADD_FAILURE() << url.error().message;
      } else {
        EXPECT_EQ(url->serialize(), revised->second->href) << revised->second->why;
      }
      continue;
    }
    if (c.value("failure", false)) {
      EXPECT_FALSE(url.ok()) << "parsed as " << url->serialize();
      continue;
    }
    if (!url.ok()) {
      ADD_FAILURE() << url.error().message;
      continue;
    }
    for (const auto& [key, value] : components(*url)) {
      if (c.contains(key)) {
        EXPECT_EQ(value, c.at(key).get<std::string>()) << key;
      }
    }
  }
  EXPECT_GT(checked, 500u);
}

}  // namespace
}  // namespace tavrin::url
