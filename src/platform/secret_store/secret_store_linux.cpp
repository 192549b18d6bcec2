// The secret store over libsecret. The calls are made from the user-interface
// thread, so each one is bounded: every call to the service, opening it
// included, ends at a short limit (bounded_call.h), a service that ran into
// it is left alone for a while, and the service object refuses every prompt
// instead of waiting for the user.

#include <gio/gio.h>
// The object-path calls skip the per-item proxies of the stable API: a
// lookup is one search and one read.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#include <sodium.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "platform/core/utf8.h"
#include "platform/secret_store/bounded_call.h"
#include "platform/secret_store/secret_store.h"

// GLib's type macros expand to C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"

namespace tavrin::secret_store {
namespace {

// Long enough for a daemon started by D-Bus activation, short enough that a
// service that stopped answering does not freeze the windows for long.
constexpr int kCallTimeoutMs = 5000;
constexpr std::chrono::milliseconds kCallLimit{kCallTimeoutMs};

// After a call ran into the limit, the service is taken for hung and every
// call fails at once with that failure for this long: a client that keeps
// asking would otherwise freeze the windows for the whole limit each time.
// Six times the limit keeps the windows answering at least six sevenths of
// the time while the service hangs; a daemon that recovers (or is restarted)
// is used again within half a minute.
constexpr std::chrono::seconds kHungCoolDown{30};

GQuark refused_prompt_quark() { return g_quark_from_static_string("tavrin-secret-store-prompt"); }
constexpr const char* kPromptRefused = "The Secret Service asked to prompt the user";

// A SecretService whose prompts are dismissed at once: libsecret would
// otherwise show the prompt and wait for the user without a time limit.
struct NoPromptService {
  SecretService parent;
};
struct NoPromptServiceClass {
  SecretServiceClass parent_class;
};

G_DEFINE_TYPE(NoPromptService, no_prompt_service, SECRET_TYPE_SERVICE)

// Without a callback the call asks for no reply: nothing waits for it.
void dismiss(SecretPrompt* prompt) {
  g_dbus_proxy_call(G_DBUS_PROXY(prompt), "Dismiss", nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                    nullptr, nullptr);
}

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt* prompt, GCancellable*, const GVariantType*,
                             GError** error) {
  dismiss(prompt);
  g_set_error_literal(error, refused_prompt_quark(), 1, kPromptRefused);
  return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
  dismiss(prompt);
  g_autoptr(GTask) task = g_task_new(self, nullptr, callback, user_data);
  g_task_return_new_error(task, refused_prompt_quark(), 1, "%s", kPromptRefused);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void no_prompt_service_class_init(NoPromptServiceClass* klass) {
  SecretServiceClass* service_class = SECRET_SERVICE_CLASS(klass);
  service_class->prompt_sync = refuse_prompt_sync;
  service_class->prompt_async = refuse_prompt_async;
  service_class->prompt_finish = refuse_prompt_finish;
}

void no_prompt_service_init(NoPromptService*) {}

// Where new items go: the default collection, by its alias's object path, so
// that a write needs no look-up of the alias first.
constexpr const char* kDefaultCollection = "/org/freedesktop/secrets/aliases/default";

// One caller at a time: the cached service and its session are shared, and
// so is the memory of a hung service.
std::mutex store_mutex;
SecretService* cached_service = nullptr;

struct HungService {
  std::string failure;
  std::chrono::steady_clock::time_point until;
};
std::optional<HungService> hung_service;

Error no_access(std::string_view cause) { return make_error(std::string(kNoAccessPrefix) + std::string(cause)); }

// The D-Bus error's own text, without GDBus's "GDBus.Error:name: " prefix.
std::string gerror_text(GError* error) {
  if (error == nullptr) return "Unknown error";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message != nullptr ? error->message : "Unknown error";
}

// The bus or the service is gone, as opposed to a refusal by a running service.
bool means_unreachable(const GError* error) {
  if (error == nullptr) return false;
  if (error->domain == G_DBUS_ERROR) {
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           error->code == G_DBUS_ERROR_DISCONNECTED || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
           error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED || error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND;
  }
  return error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED;
}

bool means_no_service(const GError* error) {
  return error != nullptr && (error->domain == refused_prompt_quark() || means_unreachable(error));
}

// The service (or the bus) let a call run out of time.
bool means_hung(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

// A failure that cost the whole wait is answered again, at once, until the
// cool-down is over.
Error remember_if_hung(const GError* error, Error failure) {
  if (means_hung(error)) hung_service = HungService{failure.message, std::chrono::steady_clock::now() + kHungCoolDown};
  return failure;
}

// Any failure may come from a stale session (the daemon restarted), so the
// service is opened afresh at the next call.
void forget_service() { g_clear_object(&cached_service); }

Error call_failure(GError* error) {
  forget_service();
  const bool no_service = means_no_service(error);
  std::string text = gerror_text(error);
  return remember_if_hung(error, no_service ? no_access(text) : make_error(std::string(kPlatformFailurePrefix) + text));
}

void bound_calls(gpointer proxy) { g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(proxy), kCallTimeoutMs); }

Result<SecretService*> service() {
  if (cached_service != nullptr) return cached_service;
  if (hung_service) {
    if (std::chrono::steady_clock::now() < hung_service->until) return make_error(hung_service->failure);
    hung_service.reset();
  }
  BoundedCall call(kCallLimit, [](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_service_open(no_prompt_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, done, data);
  });
  g_autoptr(GError) error = nullptr;
  auto* opened = call.result() != nullptr ? secret_service_open_finish(call.result(), &error) : nullptr;
  if (opened == nullptr) {
    // Whatever stops the service from being reached (no bus, nobody owning
    // the name, a failed session) means there is no usable store.
    call.explain(&error);
    return remember_if_hung(error, no_access(gerror_text(error)));
  }
  bound_calls(opened);
  cached_service = opened;
  return cached_service;
}

// One property of an object of the service, read afresh (proxies cache them).
Result<GVariant*> get_property(SecretService* svc, const char* path, const char* interface, const char* name) {
  GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(svc));
  BoundedCall call(kCallLimit, [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    g_dbus_connection_call(connection, g_dbus_proxy_get_name(G_DBUS_PROXY(svc)), path,
                           "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable, done, data);
  });
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      call.result() != nullptr ? g_dbus_connection_call_finish(connection, call.result(), &error) : nullptr;
  call.explain(&error);
  if (reply == nullptr) return call_failure(error);
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  return value;
}

// The items under the address, into `found`. Locked ones would hide their
// values, which must not pass for absence, so any locked match is a failure.
Result<void> search(SecretService* svc, const ItemAddress& address, GStrv& found) {
  g_autoptr(GHashTable) attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(address.service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("target"), const_cast<char*>(address.target.c_str()));
  BoundedCall call(kCallLimit, [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_service_search_for_dbus_paths(svc, nullptr, attributes, cancellable, done, data);
  });
  g_auto(GStrv) locked = nullptr;
  g_autoptr(GError) error = nullptr;
  if (call.result() == nullptr ||
      !secret_service_search_for_dbus_paths_finish(svc, call.result(), &found, &locked, &error)) {
    call.explain(&error);
    return call_failure(error);
  }
  if (locked != nullptr && locked[0] != nullptr) return no_access("The secret item is locked");
  return {};
}

bool empty(const GStrv paths) { return paths == nullptr || paths[0] == nullptr; }

// Why the default collection cannot take a new item, if that is the cause:
// there is none, or it is locked (unlocking it would need the user).
Result<void> default_collection_usable(SecretService* svc) {
  BoundedCall call(kCallLimit, [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_service_read_alias_dbus_path(svc, "default", cancellable, done, data);
  });
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* path =
      call.result() != nullptr ? secret_service_read_alias_dbus_path_finish(svc, call.result(), &error) : nullptr;
  call.explain(&error);
  if (error != nullptr) return call_failure(error);
  if (path == nullptr || g_strcmp0(path, "/") == 0) return no_access("No default secret collection exists");
  g_autoptr(GVariant) locked = TAVRIN_TRY(get_property(svc, path, "org.freedesktop.Secret.Collection", "Locked"));
  if (g_variant_is_of_type(locked, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(locked)) {
    return no_access("The default secret collection is locked");
  }
  return {};
}

Result<void> delete_paths(SecretService* svc, const GStrv paths, const char* keep = nullptr) {
  for (gchar** p = paths; p != nullptr && *p != nullptr; ++p) {
    if (keep != nullptr && g_strcmp0(*p, keep) == 0) continue;
    BoundedCall call(kCallLimit, [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_service_delete_item_dbus_path(svc, *p, cancellable, done, data);
    });
    g_autoptr(GError) error = nullptr;
    if (call.result() == nullptr || !secret_service_delete_item_dbus_path_finish(svc, call.result(), &error)) {
      call.explain(&error);
      return call_failure(error);
    }
  }
  return {};
}

// Of several items (written by other programs), the most recently changed.
Result<const char*> newest(SecretService* svc, const GStrv paths) {
  const char* best = paths[0];
  guint64 best_time = 0;
  if (paths[1] == nullptr) return best;
  for (gchar** p = paths; *p != nullptr; ++p) {
    g_autoptr(GVariant) modified = TAVRIN_TRY(get_property(svc, *p, "org.freedesktop.Secret.Item", "Modified"));
    const guint64 time = g_variant_is_of_type(modified, G_VARIANT_TYPE_UINT64) ? g_variant_get_uint64(modified) : 0;
    if (time >= best_time) {
      best = *p;
      best_time = time;
    }
  }
  return best;
}

// The value of the item at `path` into `out`; false when it is gone (deleted
// since it was found).
Result<bool> read_item(SecretService* svc, const char* path, SecretText& out) {
  BoundedCall call(kCallLimit, [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_service_get_secret_for_dbus_path(svc, path, cancellable, done, data);
  });
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretValue) secret =
      call.result() != nullptr ? secret_service_get_secret_for_dbus_path_finish(svc, call.result(), &error) : nullptr;
  call.explain(&error);
  if (error != nullptr) return call_failure(error);
  if (secret == nullptr) return false;
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret, &length);
  wipe(out.storage());
  out.storage().assign(bytes, length);
  if (!utf8::is_valid(out.view())) {
    wipe(out.storage());
    return make_error(std::string(kNotUtf8));
  }
  return true;
}

// Creates the item in the default collection, or replaces the value of our
// own item there in place; answers its object path.
Result<std::string> create_item(SecretService* svc, const ItemAddress& address, std::string_view value) {
  g_autoptr(GHashTable) properties =
      g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref));
  g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                      g_variant_ref_sink(g_variant_new_string(address.target.c_str())));
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", address.service.c_str());
  g_variant_builder_add(&attributes, "{ss}", "username", address.username.c_str());
  g_variant_builder_add(&attributes, "{ss}", "target", address.target.c_str());
  g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                      g_variant_ref_sink(g_variant_builder_end(&attributes)));

  g_autoptr(SecretValue) secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  BoundedCall call(kCallLimit, [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_service_create_item_dbus_path(svc, kDefaultCollection, properties, secret, SECRET_ITEM_CREATE_REPLACE,
                                         cancellable, done, data);
  });
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* created =
      call.result() != nullptr ? secret_service_create_item_dbus_path_finish(svc, call.result(), &error) : nullptr;
  if (created != nullptr) return std::string(created);
  call.explain(&error);
  // A missing or locked default collection is told apart only after a
  // failure, so that a write that succeeds costs one call; a service that
  // ran out of time is not asked again.
  const bool reachable = !means_unreachable(error) && !means_hung(error);
  Error failure = call_failure(error);
  if (reachable) {
    if (auto again = service()) {
      if (auto usable = default_collection_usable(*again); !usable) return std::move(usable).error();
    }
  }
  return failure;
}

}  // namespace

void wipe(std::string& text) {
  // Covers the whole buffer, also what an earlier, longer content left there.
  text.resize(text.capacity());
  sodium_memzero(text.data(), text.size());
  text.clear();
}

// The write, and the read-back from the same search. A target keeps one item,
// as lookups expect (others under it can only come from other programs), so
// after the write ours is the one a lookup finds.
WriteResult write_secret_and_read_back(const ItemAddress& address, std::string_view value, SecretText& back) {
  std::lock_guard hold(store_mutex);
  auto svc = service();
  if (!svc) return {std::move(svc).error()};
  auto created = create_item(*svc, address, value);
  if (!created) return {std::move(created).error()};
  g_auto(GStrv) found = nullptr;
  if (auto searched = search(*svc, address, found); !searched) return {{}, std::move(searched).error()};
  if (auto removed = delete_paths(*svc, found, created->c_str()); !removed) return {std::move(removed).error()};
  // Not found under its own attributes: the entry reads as absent.
  if (found == nullptr || !g_strv_contains(found, created->c_str())) return {{}, false};
  return {{}, read_item(*svc, created->c_str(), back)};
}

Result<bool> read_secret(const ItemAddress& address, SecretText& out) {
  std::lock_guard hold(store_mutex);
  SecretService* svc = TAVRIN_TRY(service());
  g_auto(GStrv) found = nullptr;
  TAVRIN_TRY_VOID(search(svc, address, found));
  if (empty(found)) return false;
  const char* path = TAVRIN_TRY(newest(svc, found));
  return read_item(svc, path, out);
}

Result<bool> delete_secret(const ItemAddress& address) {
  std::lock_guard hold(store_mutex);
  SecretService* svc = TAVRIN_TRY(service());
  g_auto(GStrv) found = nullptr;
  TAVRIN_TRY_VOID(search(svc, address, found));
  if (empty(found)) return false;
  // Every item under the target goes, or an older one would reappear.
  TAVRIN_TRY_VOID(delete_paths(svc, found));
  return true;
}

}  // namespace tavrin::secret_store

#pragma GCC diagnostic pop
