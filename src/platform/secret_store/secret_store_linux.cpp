// The secret store over libsecret. The calls are made from the user-interface
// thread, so each one is bounded: D-Bus calls carry a short timeout, and the
// service object refuses every prompt instead of waiting for the user.

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sodium.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/utf8.h"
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

void dismiss(SecretPrompt* prompt) {
  GVariant* reply = g_dbus_proxy_call_sync(G_DBUS_PROXY(prompt), "Dismiss", nullptr, G_DBUS_CALL_FLAGS_NONE,
                                           kCallTimeoutMs, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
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
  GTask* task = g_task_new(self, nullptr, callback, user_data);
  g_task_return_new_error(task, refused_prompt_quark(), 1, "%s", kPromptRefused);
  g_object_unref(task);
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

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  explicit ItemList(GList* list) : items(list) {}
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

struct AttributesUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// One caller at a time: the cached service and its session are shared.
std::mutex store_mutex;
SecretService* cached_service = nullptr;

Error no_access(std::string_view cause) { return make_error(std::string(kNoAccessPrefix) + std::string(cause)); }

// The D-Bus error's own text, without GDBus's "GDBus.Error:name: " prefix.
std::string gerror_text(GError* error) {
  if (error == nullptr) return "Unknown error";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  std::string text = error->message != nullptr ? error->message : "Unknown error";
  g_error_free(error);
  return text;
}

bool means_no_service(const GError* error) {
  if (error == nullptr) return false;
  if (error->domain == refused_prompt_quark()) return true;
  if (error->domain == G_DBUS_ERROR) {
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           error->code == G_DBUS_ERROR_DISCONNECTED || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
           error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED || error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND;
  }
  return error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED;
}

// Any failure may come from a stale session (the daemon restarted), so the
// service is opened afresh at the next call.
void forget_service() {
  if (cached_service != nullptr) g_object_unref(std::exchange(cached_service, nullptr));
}

Error call_failure(GError* error) {
  forget_service();
  bool no_service = means_no_service(error);
  std::string text = gerror_text(error);
  return no_service ? no_access(text) : make_error(std::string(kPlatformFailurePrefix) + text);
}

void bound_calls(gpointer proxy) { g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(proxy), kCallTimeoutMs); }

Result<SecretService*> service() {
  if (cached_service != nullptr) return cached_service;
  GError* error = nullptr;
  auto* opened = static_cast<SecretService*>(
      secret_service_open_sync(no_prompt_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (opened == nullptr) {
    // Whatever stops the service from being reached (no bus, nobody owning
    // the name, a failed session) means there is no usable store.
    return no_access(gerror_text(error));
  }
  bound_calls(opened);
  cached_service = opened;
  return cached_service;
}

// The default collection, unlocked. A locked one would answer every search
// with nothing, which must not pass for absence.
Result<GObjectPtr<SecretCollection>> default_collection() {
  SecretService* svc = TAVRIN_TRY(service());
  GError* error = nullptr;
  GObjectPtr<SecretCollection> collection(
      secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error != nullptr) return call_failure(error);
  if (!collection) return no_access("No default secret collection exists");
  bound_calls(collection.get());
  if (secret_collection_get_locked(collection.get())) return no_access("The default secret collection is locked");
  return collection;
}

std::unique_ptr<GHashTable, AttributesUnref> lookup_attributes(const ItemAddress& address) {
  std::unique_ptr<GHashTable, AttributesUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(address.service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("target"), const_cast<char*>(address.target.c_str()));
  return table;
}

Result<void> search(SecretCollection* collection, const ItemAddress& address, SecretSearchFlags flags,
                    ItemList& found) {
  auto attributes = lookup_attributes(address);
  GError* error = nullptr;
  GList* items = secret_collection_search_sync(collection, nullptr, attributes.get(),
                                               static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), nullptr,
                                               &error);
  if (error != nullptr) {
    g_list_free_full(items, g_object_unref);
    return call_failure(error);
  }
  found.items = items;
  for (GList* l = found.items; l != nullptr; l = l->next) {
    bound_calls(l->data);
    if (secret_item_get_locked(SECRET_ITEM(l->data))) return no_access("The secret item is locked");
  }
  return {};
}

Result<void> delete_item(SecretItem* item) {
  GError* error = nullptr;
  if (!secret_item_delete_sync(item, nullptr, &error)) return call_failure(error);
  return {};
}

}  // namespace

void wipe(std::string& text) {
  // Covers the whole buffer, also what an earlier, longer content left there.
  text.resize(text.capacity());
  sodium_memzero(text.data(), text.size());
  text.clear();
}

Result<void> write_secret(const ItemAddress& address, std::string_view value) {
  std::lock_guard hold(store_mutex);
  auto collection = TAVRIN_TRY(default_collection());
  ItemList found;
  TAVRIN_TRY_VOID(search(collection.get(), address, SECRET_SEARCH_NONE, found));

  std::unique_ptr<SecretValue, ValueUnref> secret(
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  GError* error = nullptr;
  if (found.items != nullptr) {
    // Keep one item per target, as the store's lookup expects; extra ones can
    // only come from other programs writing under the same attributes.
    auto* item = SECRET_ITEM(found.items->data);
    if (!secret_item_set_secret_sync(item, secret.get(), nullptr, &error)) return call_failure(error);
    for (GList* l = found.items->next; l != nullptr; l = l->next) TAVRIN_TRY_VOID(delete_item(SECRET_ITEM(l->data)));
    return {};
  }

  std::unique_ptr<GHashTable, AttributesUnref> attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(address.service.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("username"), const_cast<char*>(address.username.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("target"), const_cast<char*>(address.target.c_str()));
  GObjectPtr<SecretItem> created(secret_item_create_sync(collection.get(), nullptr, attributes.get(),
                                                         address.target.c_str(), secret.get(),
                                                         SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
  if (!created) return call_failure(error);
  return {};
}

Result<bool> read_secret(const ItemAddress& address, SecretText& out) {
  std::lock_guard hold(store_mutex);
  auto collection = TAVRIN_TRY(default_collection());
  ItemList found;
  TAVRIN_TRY_VOID(search(collection.get(), address, SECRET_SEARCH_LOAD_SECRETS, found));
  SecretItem* newest = nullptr;
  for (GList* l = found.items; l != nullptr; l = l->next) {
    auto* item = SECRET_ITEM(l->data);
    if (newest == nullptr || secret_item_get_modified(item) > secret_item_get_modified(newest)) newest = item;
  }
  if (newest == nullptr) return false;

  std::unique_ptr<SecretValue, ValueUnref> secret(secret_item_get_secret(newest));
  if (!secret) return make_error(std::string(kPlatformFailurePrefix) + "The item's secret could not be loaded");
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret.get(), &length);
  wipe(out.storage());
  out.storage().assign(bytes, length);
  if (!utf8::is_valid(out.view())) {
    wipe(out.storage());
    return make_error(std::string(kNotUtf8));
  }
  return true;
}

Result<bool> delete_secret(const ItemAddress& address) {
  std::lock_guard hold(store_mutex);
  auto collection = TAVRIN_TRY(default_collection());
  ItemList found;
  TAVRIN_TRY_VOID(search(collection.get(), address, SECRET_SEARCH_NONE, found));
  if (found.items == nullptr) return false;
  // Every item under the target goes, or an older one would reappear.
  for (GList* l = found.items; l != nullptr; l = l->next) TAVRIN_TRY_VOID(delete_item(SECRET_ITEM(l->data)));
  return true;
}

}  // namespace tavrin::secret_store

#pragma GCC diagnostic pop
