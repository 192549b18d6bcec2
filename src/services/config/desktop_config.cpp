/*
 * Reads and writes config.json in the app-data folder; its apiUrl and debugBoot fields are parsed
 * by parse_desktop_config_file and written by write_desktop_config_json. Loading never fails
 * because of the file itself: a missing file, a read error or a parse error is reported in the
 * status. Setting the endpoint first validates and normalizes the URL, and asks the user to
 * confirm a value that differs from the stored one. It then rereads debugBoot to carry it over and
 * replaces the whole file atomically.
 */
#include "services/config/desktop_config.h"

#include "platform/core/json.h"
#include "platform/core/utf8.h"
#include "platform/fs/atomic_replace.h"
#include "platform/fs/fs.h"
#include "platform/url/url.h"
#include "services/config/desktop_config_file.h"

namespace tavrin::services {
namespace {

constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";
// Two settings need a few hundred bytes; a larger file is not taken in.
constexpr std::size_t kConfigMaxBytes = 1u << 20;

// What the file holds right now: none when there is nothing at the path.
// A read failure answers the system's text.
Result<std::optional<std::string>> read_config_text(const std::filesystem::path& path) {
  // Any file_info failure counts as nothing at the path, so a missing file yields none rather than
  // an error.
  if (!fs::file_info(path, true)) return std::optional<std::string>();
  auto file = TAVRIN_TRY(fs::open_file(path, fs::OpenMode::read, false));
  auto bytes = TAVRIN_TRY(file.read_all(kConfigMaxBytes));
  std::string text(bytes.begin(), bytes.end());
  // An invalid byte sequence fails the read with kNotUtf8Text, which load_desktop_config reports
  // as "Could not read config.json: " followed by that text.
  if (!utf8::is_valid(text)) return make_error(std::string(kNotUtf8Text));
  return std::optional<std::string>(std::move(text));
}

Error parse_failure(const Error& reader_error) {
  return make_error("Could not parse config.json: " + reader_error.message);
}

// The record the set command starts from: the stored file read again, of
// which only `debugBoot` is kept.
Result<std::optional<bool>> stored_debug_boot(const std::filesystem::path& path) {
  auto text = TAVRIN_TRY(read_config_text(path));
  if (!text) return std::optional<bool>();
  const auto trimmed = utf8::trim_white_space(*text);
  // A file of only white space holds no settings, so no debugBoot is carried over instead of a
  // parse failure.
  if (trimmed.empty()) return std::optional<bool>();
  auto parsed = parse_desktop_config_file(trimmed);
  // A file that does not parse makes the set fail, so the stored debugBoot is not dropped by
  // overwriting it.
  if (!parsed) return parse_failure(parsed.error());
  return parsed->debug_boot;
}

bool confirm_endpoint_change(desktop::AppHandle& app, const std::string& url) {
  return app.show_confirm_dialog(
      {"Change Tavrin API endpoint?",
       "Tavrin will send your signed-in account credentials and workspace data to:\n\n" + url +
           "\n\nOnly continue if you configured this endpoint yourself.",
       "Keep current", "Change endpoint"});
}

}  // namespace

std::optional<std::filesystem::path> desktop_config_path(const desktop::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "config.json";
}

std::optional<std::string> normalize_api_url(std::string_view text) {
  if (!utf8::is_valid(text)) return std::nullopt;
  std::string_view trimmed = utf8::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  auto parsed = url::parse(trimmed);
  if (!parsed) return std::nullopt;
  // Only the http and https schemes pass, and the URL must also have a host.
  if (parsed->scheme != "http" && parsed->scheme != "https") return std::nullopt;
  if (!parsed->has_host()) return std::nullopt;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

Result<DesktopConfigStatus> load_desktop_config(const desktop::AppHandle& app) {
  const auto path = desktop_config_path(app);
  if (!path) return make_error(std::string(kNoAppDataDirText));
  DesktopConfigStatus status;
  status.path = utf8::lossy(path->native());
  auto text = read_config_text(*path);
  // A read failure still marks the file as existing, since something is at the path, and its text
  // goes to parseError.
  if (!text) {
    status.exists = true;
    status.parse_error = "Could not read config.json: " + text.error().message;
    return status;
  }
  // Nothing at the path: exists stays false and every field keeps its default.
  if (!*text) return status;
  status.exists = true;
  const auto trimmed = utf8::trim_white_space(**text);
  // An empty or white-space-only file exists but sets nothing: apiUrl is none and debugBoot is
  // false.
  if (trimmed.empty()) return status;
  auto parsed = parse_desktop_config_file(trimmed);
  if (!parsed) {
    status.parse_error = parse_failure(parsed.error()).message;
    return status;
  }
  // A stored apiUrl that is not a valid http(s) URL reads as none rather than as an error.
  if (parsed->api_url) status.api_url = normalize_api_url(*parsed->api_url);
  status.debug_boot = parsed->debug_boot.value_or(false);
  return status;
}

std::string desktop_config_status_json(const DesktopConfigStatus& status) {
  Json answer = Json::object();
  answer["path"] = status.path;
  answer["exists"] = status.exists;
  answer["apiUrl"] = status.api_url ? Json(*status.api_url) : Json();
  answer["debugBoot"] = status.debug_boot;
  answer["devMode"] = false;
  answer["parseError"] = status.parse_error ? Json(*status.parse_error) : Json();
  return to_json_text(answer);
}

Result<void> set_desktop_api_url(desktop::AppHandle& app, const std::optional<std::string>& api_url) {
  const auto path = desktop_config_path(app);
  if (!path) return make_error(std::string(kNoAppDataDirText));

  std::optional<std::string> normalized;
  // Clearing (none) skips both validation and the dialog, so removing an override never asks the
  // user.
  if (api_url) {
    normalized = normalize_api_url(*api_url);
    if (!normalized) return make_error("Invalid API URL: expected an http(s) URL with a host");
    auto current = load_desktop_config(app);
    // If the current config cannot be loaded, unchanged is false and the dialog is shown.
    const bool unchanged = current && current->api_url && *current->api_url == *normalized;
    if (!unchanged && !confirm_endpoint_change(app, *normalized)) {
      return make_error("API endpoint change was not confirmed");
    }
  }
  // Read again: the file may have changed while the dialog was open, and the
  // switch carried over is the one stored now.
  DesktopConfigFile record;
  // A read or parse failure here aborts the set before anything is written.
  record.debug_boot = TAVRIN_TRY(stored_debug_boot(*path));
  record.api_url = normalized;

  const auto folder = path->parent_path();
  if (folder.empty()) return make_error("Desktop config path must have a parent directory");
  TAVRIN_TRY_VOID(fs::create_directories(folder));

  std::string text;
  if (auto written = write_desktop_config_json(record, text); !written) {
    return make_error("Could not serialize config.json: " + written.error().message);
  }
  text += '\n';
  // The one atomic replace: a private temporary sibling, moved over the file;
  // temporaries that an interrupted set left behind are swept once stale.
  return fs::write_file_atomically(*path, text);
}

}  // namespace tavrin::services
