/*
 * Registers the client's commands for opening links outside the program, and checks each URL
 * before it leaves. open_external_url accepts only web, mail and telephone schemes. It opens the
 * serialised URL with the default handler and answers at once, or, when the client names a browser
 * that detection still finds, hands the responder to a worker that answers when that browser
 * exits. open_custom_scheme_url takes the other schemes, refuses a fixed deny list, and asks the
 * user to confirm before handing the URL to the default handler.
 */
#include <array>

#include "platform/core/thread_pool.h"
#include "platform/core/utf8.h"
#include "platform/file_manager/file_manager.h"
#include "platform/url/url.h"
#include "services/commands/commands.h"
#include "services/links/external_links.h"
#include "diagnostics/native_log.h"

namespace tavrin::services {
namespace {

constexpr std::string_view kArea = "external-url";
constexpr std::string_view kDash = " \u2014 ";

constexpr std::array<std::string_view, 4> kExternalSchemes = {"http", "https", "mailto", "tel"};
constexpr std::array<std::string_view, 9> kDeniedSchemes = {
    "javascript", "data", "file", "vbscript", "about", "ms-msdt", "search-ms", "ms-officecmd", "shell"};

// Exact, case-sensitive comparison of the parsed scheme against the list.
template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& names, std::string_view scheme) {
  for (auto name : names) {
    if (name == scheme) return true;
  }
  return false;
}

// Logs the URL and error together, then returns the same error text as the command's answer, so
// the client and the log see one message.
Answer failed_external_open(desktop::AppHandle& app, const std::string& url, std::string error) {
  diagnostics::append_native_log_str(app, "error", kArea, "Failed to open external URL", url + std::string(kDash) + error);
  return make_error(std::move(error));
}

// The browser runs for as long as the user keeps it open, and the answer is
// sent when it has ended. It is started from a worker, and nothing waits for
// it meanwhile: a browser left open holds no worker.
void open_in_browser(desktop::AppHandle& app, Responder responder, std::string url, std::string browser,
                     std::string target) {
  // Both lambdas capture `app` by reference, so the application handle must outlive the worker and
  // the exit callback.
  spawn_task([&app, responder = std::move(responder), url = std::move(url), browser = std::move(browser),
              target = std::move(target)]() mutable {
    file_manager::run_then(browser, {target}, [&app, responder = std::move(responder), url = std::move(url),
                                              browser](Result<int> status) mutable {
      std::optional<std::string> error;
      // A failure to start or wait gives the run's own message; a non-zero exit, e.g. status 3,
      // gives "open exited with status code 3.".
      if (!status) {
        error = status.error().message;
      } else if (*status != 0) {
        error = "open exited with status code " + std::to_string(*status) + ".";
      }
      if (error) {
        responder.send(failed_external_open(app, url, std::move(*error)));
        return;
      }
      diagnostics::append_native_log_str(app, "info", kArea, "Opened external URL", url + " via " + browser);
      responder.send(answer_null());
    });
  });
}

Answer open_external_url(CommandCall& call) {
  auto url = TAVRIN_TRY(call.args.text("url"));
  auto app_name = TAVRIN_TRY(call.args.optional_text("app"));
  auto& app = call.app;

  auto parsed = url::parse(url);
  if (!parsed) return failed_external_open(app, url, "Desktop URL is invalid: " + parsed.error().message);
  if (!is_one_of(kExternalSchemes, parsed->scheme)) {
    return failed_external_open(
        app, url,
        "Tavrin only opens http, https, mailto, and tel URLs externally. Received unsupported scheme: " +
            parsed->scheme);
  }
  // The handler or browser receives the parser's serialisation, not the client's text; the logs
  // keep the text as sent.
  const std::string target = parsed->serialize();
  // An absent or all-white-space `app` goes to the default handler; otherwise the trimmed name
  // must equal a detected browser's open_with exactly.
  const std::string chosen(app_name ? utf8::trim_white_space(*app_name) : std::string_view());

  if (chosen.empty()) {
    auto opened = open_with_default_handler(target);
    if (!opened) return failed_external_open(app, url, opened.error().message);
    diagnostics::append_native_log_str(app, "info", kArea, "Opened external URL", url);
    return answer_null();
  }

  // Detection runs again on each call, so a browser that has left PATH since the client listed it
  // is refused.
  for (const auto& browser : detect_installed_browsers()) {
    if (browser.open_with == chosen) {
      open_in_browser(app, call.take_responder(), url, chosen, target);
      return answer_null();  // not sent: the worker answers
    }
  }
  return failed_external_open(app, url,
                              "Tavrin will only open links with a detected browser. \"" + chosen +
                                  "\" is not a recognised installed browser.");
}

Answer open_custom_scheme_url(CommandCall& call) {
  auto url = TAVRIN_TRY(call.args.text("url"));
  auto& app = call.app;

  auto parsed = url::parse(url);
  if (!parsed) return make_error("URL is invalid: " + parsed.error().message);
  const std::string& scheme = parsed->scheme;
  // Checked before the deny list so that these schemes get a message naming the command meant for
  // them.
  if (is_one_of(kExternalSchemes, scheme)) {
    return make_error("Tavrin opens " + scheme + " links with tauri_open_external_url, not the custom-scheme command.");
  }
  if (is_one_of(kDeniedSchemes, scheme)) return make_error("Tavrin does not open " + scheme + ": links externally.");

  // The dialog shows the URL as the client sent it, while the handler later receives the
  // serialised form; the command goes on only when the dialog answers true.
  const bool confirmed = app.show_confirm_dialog(
      {"Open link with another app?",
       "Tavrin will hand this link to whatever app is registered for \u201c" + scheme +
           ":\u201d links on this device:\n\n" + url + "\n\nOnly continue if you trust where this link came from.",
       "Don\u2019t open", "Open link"});
  if (!confirmed) return make_error("Custom-scheme link open was not confirmed");

  auto opened = open_with_default_handler(parsed->serialize());
  // Only this failure is logged; refusals before the dialog and an unconfirmed dialog return their
  // error without a log entry.
  if (!opened) {
    diagnostics::append_native_log_str(app, "error", kArea, "Failed to open custom-scheme URL",
                                 url + std::string(kDash) + opened.error().message);
    return std::move(opened).error();
  }
  diagnostics::append_native_log_str(app, "info", kArea, "Opened custom-scheme URL", url);
  return answer_null();
}

}  // namespace

// The table binds each command name the client calls to its body and the thread it runs on.
void add_external_link_commands(std::vector<CommandRow>& rows) {
  rows.push_back({"tauri_open_external_url", RunsOn::ui, open_external_url});
  rows.push_back({"tauri_open_custom_scheme_url", RunsOn::ui, open_custom_scheme_url});
  // Detects afresh on each call and answers in the form whose open_with open_external_url later
  // matches against `app`.
  rows.push_back({"tauri_list_installed_browsers", RunsOn::ui, [](CommandCall&) -> Answer {
                    return installed_browsers_json(detect_installed_browsers());
                  }});
}

}  // namespace tavrin::services
