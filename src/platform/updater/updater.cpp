/*
 * Checks release feeds for a newer version and installs it. `Updater::build` refuses any non-https
 * feed address. `check` tries each feed in order: it fills in the address placeholders, fetches
 * with a total time limit and a size cap, and parses the release. It then picks this platform's
 * entry and compares versions against the running one. Any newer release becomes a `PendingUpdate`
 * carrying copies of every setting the install needs. `download_and_install` downloads under a
 * stall limit and verifies the minisign signature before preparing the installer, then runs
 * `pre_exit` and launches the installer.
 */
#include "platform/updater/updater.h"

#include <algorithm>
#include <cstring>

#include "platform/core/system.h"
#include "platform/updater/http_client.h"
#include "platform/updater/installer_launch.h"
#include "platform/updater/minisign.h"
#include "platform/updater/release_feed.h"

namespace tavrin::updater {
namespace {

// A feed is a small JSON document; a larger body is refused rather than held.
constexpr std::size_t kMaxFeedBytes = 8u * 1024u * 1024u;

// After each replacement the search resumes just past the inserted text, so a replacement that
// itself contains `from` is not scanned again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
}

// Both request kinds start from this base: the user agent plus the optional CA file. Only their
// time limits differ.
HttpOptions http_options(const std::optional<std::string>& ca_file) {
  HttpOptions options;
  options.user_agent = updater_user_agent();
  options.ca_file = ca_file;
  return options;
}

// A feed is small: the whole request has a limit.
HttpOptions feed_options(const UpdaterSettings& settings) {
  auto options = http_options(settings.ca_file);
  options.total_timeout = settings.bounds.feed_total;
  return options;
}

// An installer may be large and the line slow: only a stall ends it.
HttpOptions download_options(const std::optional<std::string>& ca_file, const RequestBounds& bounds) {
  auto options = http_options(ca_file);
  options.stall_limit = HttpOptions::StallLimit{bounds.download_stall_bytes_per_second, bounds.download_stall_time};
  return options;
}

// Any 2xx status counts as success: 200 passes, 199 and 300 do not.
bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string updater_user_agent() { return "tavrin-updater/1.0"; }

// Each placeholder is tried in three spellings. The URL serialiser escapes braces in a path
// (`kPathSet` holds "{}"), so a path placeholder arrives as "%7B%7B…%7D%7D". A query keeps its
// braces raw.
std::string substitute_feed_placeholders(std::string address, std::string_view current_version) {
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", current_version}, {"target", target_os()}, {"arch", target_arch()},
      {"bundle_type", bundle_type()}};
  for (const auto& [name, value] : values) {
    const std::string n(name);
    replace_all(address, "{{" + n + "}}", value);
    replace_all(address, "%7B%7B" + n + "%7D%7D", value);
    replace_all(address, "%7b%7b" + n + "%7d%7d", value);
  }
  return address;
}

// The first element is the program path. It is dropped so the installer gets only the real
// arguments.
std::vector<std::string> process_start_arguments() {
  auto args = sys::own_arguments();
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// The first non-https address fails the whole build. An empty list is accepted, and `check` then
// ends with the generic "Could not fetch" error.
Result<Updater> Updater::build(UpdaterBuild build) {
  for (const auto& url : build.feed_urls) {
    if (url.scheme != "https") return make_error("The updater only accepts https feed addresses: " + url.serialize());
  }
  return Updater(std::move(build));
}

Result<std::optional<PendingUpdate>> Updater::check() const {
  const auto options = feed_options(build_.settings);
  std::optional<Error> recorded;
  std::optional<Release> release;
  for (const auto& url : build_.feed_urls) {
    const auto address = substitute_feed_placeholders(url.serialize(), build_.current_version);
    std::string body;
    bool too_large = false;
    // Returning false from the callback stops the transfer. The body therefore never exceeds
    // `kMaxFeedBytes`: with 8 MiB − 10 bytes held, a 16-byte chunk is refused rather than
    // appended.
    auto head = http_get(address, "application/json", options, [&](const HttpHead&, std::span<const char> chunk) {
      if (body.size() + chunk.size() > kMaxFeedBytes) {
        too_large = true;
        return false;
      }
      body.append(chunk.data(), chunk.size());
      return true;
    });
    // Checked before `head`, so that the recorded message names the size limit whatever `head`
    // holds for the stopped transfer.
    if (too_large) {
      recorded = make_error("the release JSON at " + address + " is too large");
      continue;
    }
    if (!head) {
      recorded = std::move(head).error();
      continue;
    }
    // A 204 answer means "no update". It ends the search at once, without trying the remaining
    // feeds.
    if (head->status == 204) return std::optional<PendingUpdate>();
    // Any other non-2xx status moves on to the next feed without recording an error.
    if (!is_success(head->status)) continue;
    auto parsed = parse_release(body);
    if (!parsed) {
      recorded = std::move(parsed).error();
      continue;
    }
    release = std::move(parsed).value();
    break;
  }
  // `recorded` holds only the last error seen, since each failing feed overwrites it. The generic
  // message is used when every feed failed by status alone.
  if (!release) {
    if (recorded) return *recorded;
    return make_error("Could not fetch a valid release JSON from the remote");
  }

  const auto keys = platform_keys();
  auto entry = TAVRIN_TRY(select_platform_entry(*release, keys));
  auto current = parse_semver(build_.current_version);
  if (!current) return make_error("invalid running version: " + current.error().message);
  // An equal or older release is no update, so no `PendingUpdate` is built.
  if (compare_semver(release->version, *current) <= 0) return std::optional<PendingUpdate>();

  PendingUpdate update;
  update.current_version = build_.current_version;
  update.version = release->version.to_string();
  update.date = release->pub_date;
  update.body = release->notes;
  update.download_url = std::move(entry.url);
  update.signature = std::move(entry.signature);
  update.raw_json = std::move(release->raw);
  // Settings are copied from the build, so the update can be installed without the `Updater` that
  // produced it.
  update.pubkey = build_.settings.pubkey;
  update.start_args = build_.start_args;
  update.app_name = build_.app_name;
  update.cache_folder = build_.cache_folder;
  update.ca_file = build_.settings.ca_file;
  update.bounds = build_.settings.bounds;
  update.pre_exit = build_.pre_exit;
  return std::optional<PendingUpdate>(std::move(update));
}

Result<DownloadBuffer> download_installer(const std::string& url, const std::optional<std::string>& ca_file,
                                          const ChunkCallback& on_chunk, const RequestBounds& bounds) {
  DownloadBuffer buffer;
  bool first = true;
  bool out_of_memory = false;
  auto head = http_get(url, "application/octet-stream", download_options(ca_file, bounds),
                     [&](const HttpHead& h, std::span<const char> chunk) {
                       // Only the first chunk may reserve memory, capped at 256 MiB. An announced
                       // 1 GiB reserves 256 MiB, and the buffer grows through `append` after that.
                       if (first && h.content_length) {
                         // The announced length is a hint for the first allocation only.
                         (void)buffer.reserve(static_cast<std::size_t>(
                             std::min<std::uint64_t>(*h.content_length, 256u << 20)));
                       }
                       first = false;
                       if (on_chunk) on_chunk(chunk.size(), h.content_length);
                       // A failed append stops the transfer. The flag is tested before `head`, so
                       // the caller sees the memory error rather than the aborted-transfer result.
                       out_of_memory = !buffer.append(chunk);
                       return !out_of_memory;
                     });
  if (out_of_memory) return make_error("Not enough memory to hold the downloaded installer");
  if (!head) return std::move(head).error();
  // A 403 becomes "403 Forbidden" when `reason_phrase` knows the status, and just "403" when it
  // does not.
  if (!is_success(head->status)) {
    std::string status = std::to_string(head->status);
    if (auto reason = reason_phrase(head->status); !reason.empty()) status += " " + std::string(reason);
    return make_error("`Download request failed with status: " + status + "`");
  }
  return buffer;
}

Result<void> download_and_install(const PendingUpdate& update, const ChunkCallback& on_chunk,
                                  const FinishedCallback& on_finished) {
  const auto downloaded = TAVRIN_TRY(download_installer(update.download_url, update.ca_file, on_chunk, update.bounds));
  const auto bytes = downloaded.bytes();
  // This fires when the transfer ends, before any verification, so it does not mean the installer
  // is valid.
  if (on_finished) on_finished();

  const auto key = TAVRIN_TRY(decode_public_key(update.pubkey));
  const auto signature = TAVRIN_TRY(decode_signature(update.signature));
  // Verification comes before `prepare_installer`, so no installer is prepared from bytes whose
  // signature does not match the public key.
  TAVRIN_TRY_VOID(verify_minisign(key, signature, bytes));

  auto installer = TAVRIN_TRY(prepare_installer(bytes, update.start_args, update.cache_folder));
  // `pre_exit` runs before the launch is attempted. If the launch then fails, the shell's clean-up
  // has already happened.
  if (update.pre_exit) update.pre_exit();
  if (auto launched = start_installer(installer); !launched) {
    // The prepared installer is removed again when it cannot be started, and the launch error is
    // returned.
    discard_installer(installer);
    return std::move(launched).error();
  }
  return {};
}

}  // namespace tavrin::updater
