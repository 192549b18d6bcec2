// The two update commands: a check on the stable or preview channel that
// keeps an offered update under a fresh id, and the install of such an id
// with progress events. Both run on the workers kept for network work, so
// that a slow update server holds none of the workers of the other task
// commands; no lock is held across a request, the signature check or the
// installer start.

#include "platform/core/system.h"
#include "platform/updater/updater.h"
#include "services/commands/commands.h"
#include "services/updates/update_info.h"
#include "services/updates/update_session_state.h"
#include "diagnostics/native_log.h"

namespace tavrin::services {
namespace {

Result<updater::Updater> build_updater(desktop::AppHandle& app, UpdateChannel channel) {
  // Read from the configuration once, by the updater plug-in at start-up.
  auto settings = app.state<updater::UpdaterSettings>();
  if (settings.endpoints.empty()) return make_error("The updater has no configured endpoint");
  const auto addresses = TAVRIN_TRY(feed_addresses(channel, settings.endpoints.front()));
  updater::UpdaterBuild build;
  for (const auto& address : addresses) build.feed_urls.push_back(TAVRIN_TRY(parse_feed_endpoint(address)));
  build.settings = std::move(settings);
  build.current_version = app.config().package.version.empty() ? app.config().version : app.config().package.version;
  build.start_args = updater::process_start_arguments();
  build.app_name = app.config().product_name;
  if (const auto& id = app.config().identifier; !id.empty()) {
    if (auto cache = sys::app_cache_dir(id)) build.cache_folder = *cache;
  }
  build.pre_exit = [&app] { app.clean_up_before_exit(); };
  return updater::Updater::build(std::move(build));
}

Answer check_update_with_channel(CommandCall& call) {
  auto& app = call.app;
  const auto channel_arg = TAVRIN_TRY(call.args.optional_text("channel"));
  const auto channel = update_channel_from_arg(channel_arg);
  const std::string channel_detail = "channel=" + std::string(update_channel_name(channel));
  diagnostics::append_native_log_str(app, "info", "updater", "Checking for desktop updates", channel_detail);

  const auto updater = TAVRIN_TRY(build_updater(app, channel));
  auto checked = updater.check();
  if (!checked) {
    diagnostics::append_native_log_str(app, "error", "updater", "Desktop update check failed", checked.error().message);
    return std::move(checked).error();
  }
  if (!checked->has_value()) {
    diagnostics::append_native_log_str(app, "info", "updater", "No desktop update available", channel_detail);
    return std::string(update_info_to_json(std::nullopt));
  }
  const updater::PendingUpdate& update = **checked;
  std::optional<std::string> date;
  if (update.date) date = update_date_text(*update.date);

  auto& state = app.state<DesktopUpdateSessionState>();
  std::string update_id;
  {
    std::lock_guard lock(state.next_update_number_mutex);
    update_id = "desktop-update-" + std::to_string(++state.next_update_number);
  }
  {
    std::lock_guard lock(state.pending_updates_mutex);
    state.pending_updates.insert_or_assign(update_id, update);
  }
  diagnostics::append_native_log(app, "info", "updater", "Desktop update available: " + update.version, channel_detail);
  return update_info_to_json(DesktopUpdateInfo{update_id, update.current_version, update.version, date, update.body,
                                               std::string(update_channel_name(channel))});
}

Answer download_and_install_update(CommandCall& call) {
  auto& app = call.app;
  const auto update_id = TAVRIN_TRY(call.args.text("updateId"));
  auto& state = app.state<DesktopUpdateSessionState>();
  std::optional<updater::PendingUpdate> update;
  {
    std::lock_guard lock(state.pending_updates_mutex);
    if (auto it = state.pending_updates.find(update_id); it != state.pending_updates.end()) update = it->second;
  }
  if (!update) return make_error("Desktop update session was not found.");
  diagnostics::append_native_log(app, "info", "updater", "Starting desktop update install " + update_id,
                           "version=" + update->version);

  bool started = false;
  auto installed = updater::download_and_install(
      *update,
      [&](std::size_t chunk_length, std::optional<std::uint64_t> content_length) {
        if (!started) {
          started = true;
          emit_update_progress(app, update_id, "Started", content_length, std::nullopt);
        }
        emit_update_progress(app, update_id, "Progress", std::nullopt, chunk_length);
      },
      [&] { emit_update_progress(app, update_id, "Finished", std::nullopt, std::nullopt); });
  if (installed) {
    // The installer runs: this process leaves at once, without the exit
    // event, as a relaunch does.
    app.exit_at_once(0);
    return answer_null();  // reached only in tests, whose shell does not end the process
  }

  {
    std::lock_guard lock(state.pending_updates_mutex);
    state.pending_updates.erase(update_id);
  }
  diagnostics::append_native_log(app, "error", "updater", "Desktop update install failed " + update_id,
                           installed.error().message);
  return std::move(installed).error();
}

}  // namespace

void add_update_commands(std::vector<CommandRow>& rows) {
  rows.push_back({"tauri_check_update_with_channel", RunsOn::network_task, check_update_with_channel});
  rows.push_back({"tauri_download_and_install_update", RunsOn::network_task, download_and_install_update});
}

}  // namespace tavrin::services
