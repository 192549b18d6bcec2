#pragma once
// The application updater: asks a release feed whether a newer release
// exists, downloads its installer, checks the installer's minisign signature
// and starts it; the program then ends through its own exit path. Feed
// addresses must be https.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/json.h"
#include "platform/core/result.h"
#include "platform/updater/download_buffer.h"
#include "platform/updater/installer.h"
#include "platform/updater/rfc3339.h"
#include "platform/url/url.h"

namespace tavrin::updater {

// How long the updater's requests may take, so that a slow or stalled server
// ends a check or an install with an error instead of holding it for ever.
struct RequestBounds {
  // One feed request in all, from connecting to the last byte.
  std::chrono::milliseconds feed_total{std::chrono::seconds(30)};
  // A download that moves fewer than `download_stall_bytes_per_second` for
  // `download_stall_time` fails as stalled; a download that keeps moving may
  // take as long as it needs.
  long download_stall_bytes_per_second = 1024;
  std::chrono::seconds download_stall_time{30};
};

// The updater's settings: from the embedded configuration ("endpoints" and
// "pubkey"), and in test builds the CA file of a local test server and
// shorter or longer request bounds.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  std::optional<std::string> ca_file;
  RequestBounds bounds;
};

// One offered update, with everything its install needs.
struct PendingUpdate {
  std::string current_version;
  std::string version;
  std::optional<OffsetDateTime> date;
  std::optional<std::string> body;
  std::string download_url;
  std::string signature;
  Json raw_json;
  // Request headers, time-out and proxy are not configured in this program.
  std::string pubkey;
  InstallMode install_mode = InstallMode::passive;
  std::vector<std::string> installer_args;
  std::vector<std::string> start_args;  // the process's arguments, its program path left out
  std::string app_name;
  std::optional<std::filesystem::path> cache_folder;  // where the installer goes when TMPDIR is noexec
  std::optional<std::string> ca_file;
  RequestBounds bounds;
  std::function<void()> pre_exit;
};

struct UpdaterBuild {
  UpdaterSettings settings;
  std::vector<url::Url> feed_urls;
  std::string current_version;
  std::vector<std::string> start_args;
  std::string app_name;
  // The application's own cache folder: it holds the installer's private
  // folder when the temporary folder's file system does not allow programs
  // to run.
  std::optional<std::filesystem::path> cache_folder;
  // The shell's clean-up before the process ends for the installer.
  std::function<void()> pre_exit;
};

// Called per received chunk with its byte count and the announced length.
using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
using FinishedCallback = std::function<void()>;

class Updater {
 public:
  // Refuses a feed address whose scheme is not https.
  static Result<Updater> build(UpdaterBuild build);

  // Searches the feed addresses in order; none when there is no newer
  // release for this platform.
  Result<std::optional<PendingUpdate>> check() const;

 private:
  explicit Updater(UpdaterBuild build) : build_(std::move(build)) {}
  UpdaterBuild build_;
};

// Downloads an installer into memory, calling back per chunk. A status
// outside 200–299 is "`Download request failed with status: 403 Forbidden`".
// A download that stalls (see `RequestBounds`) fails with libcurl's text.
Result<DownloadBuffer> download_installer(const std::string& url, const std::optional<std::string>& ca_file,
                                          const ChunkCallback& on_chunk, const RequestBounds& bounds = {});

// Downloads the installer, verifies it, runs the pre-exit step and starts the
// installer. Once it answers success the caller ends the process with status
// 0, without the exit event.
Result<void> download_and_install(const PendingUpdate& update, const ChunkCallback& on_chunk,
                                  const FinishedCallback& on_finished);

// Replaces {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}, also
// percent-encoded, in a feed address.
std::string substitute_feed_placeholders(std::string address, std::string_view current_version);

// The user-agent text of feed and download requests.
std::string updater_user_agent();

// The arguments this process was started with, its program path left out.
std::vector<std::string> process_start_arguments();

}  // namespace tavrin::updater
