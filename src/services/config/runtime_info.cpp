/*
 * Gathers what the client is told about the running desktop program and turns it into JSON.
 * desktop_runtime_info takes the version and configuration from the app handle, names the build
 * architecture from compiler macros, runs the updater check and probes the secure store.
 * desktop_runtime_info_json then writes those fields under fixed camel-case keys. The updater
 * check stops at the first rule that fails and carries that rule's text as the reason.
 */
#include "services/config/runtime_info.h"

#include "platform/core/utf8.h"
#include "platform/url/url.h"
#include "services/secure_store/secure_store.h"

namespace tavrin::services {
namespace {

UpdaterInspection missing(std::string reason) { return UpdaterInspection{false, std::move(reason)}; }

// A member of an object; nothing for any other value.
const Json* member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

UpdaterInspection inspect_updater_config(const Json& config) {
  // Serialising the whole configuration once, with the text thrown away, turns a value the JSON
  // library cannot write into a reported reason instead of an exception.
  try {
    (void)config.dump();
  } catch (const Json::exception& e) {
    return missing(std::string("Tavrin couldn't inspect the desktop updater configuration: ") + e.what());
  }
  // Because member answers nothing for a non-object, a `plugins` that is an array or a text gives
  // the same reason as a missing one.
  const Json* plugins = member(config, "plugins");
  const Json* updater = plugins ? member(*plugins, "updater") : nullptr;
  if (updater == nullptr) return missing("This desktop build does not include updater configuration.");

  // A key of only white space, such as "  ", counts as missing.
  const Json* pubkey = member(*updater, "pubkey");
  if (pubkey == nullptr || !pubkey->is_string() ||
      utf8::trim_white_space(pubkey->get_ref<const std::string&>()).empty()) {
    return missing("Updater signing verification is missing in this desktop build.");
  }
  const Json* endpoints = member(*updater, "endpoints");
  if (endpoints == nullptr || !endpoints->is_array() || endpoints->empty()) {
    return missing("Updater feed endpoints are missing in this desktop build.");
  }
  // Every endpoint must be a text that url::parse accepts; the first that fails ends the check,
  // and its parse message is appended to the reason.
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string()) return missing("Updater feed configuration contains a non-string endpoint.");
    auto parsed = url::parse(endpoint.get_ref<const std::string&>());
    if (!parsed) return missing("Updater feed URL is invalid for this build: " + parsed.error().message);
  }
  return UpdaterInspection{true, std::nullopt};
}

// Chosen at compile time; a 32-bit RISC-V or a big-endian 64-bit PowerPC build falls through to
// "unknown".
std::string build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "powerpc64le";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__loongarch64)
  return "loongarch64";
#else
  return "unknown";
#endif
}

DesktopRuntimeInfo desktop_runtime_info(const desktop::AppHandle& app) {
  DesktopRuntimeInfo info;
  info.app_version = app.config().version;
  info.platform = "linux";
  info.arch = build_architecture();
  info.updater = inspect_updater_config(app.config().json);
  info.secure_store_supported = probe_secure_store();
  return info;
}

std::string desktop_runtime_info_json(const DesktopRuntimeInfo& info) {
  Json answer = Json::object();
  answer["appVersion"] = info.app_version;
  answer["platform"] = info.platform;
  answer["arch"] = info.arch;
  answer["secureStoreSupported"] = info.secure_store_supported;
  answer["updaterConfigured"] = info.updater.configured;
  // A configured updater has no reason, so the key is written as null rather than left out.
  answer["updaterReason"] = info.updater.reason ? Json(*info.updater.reason) : Json();
  return to_json_text(answer);
}

}  // namespace tavrin::services
