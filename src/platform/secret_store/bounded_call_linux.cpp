#include "platform/secret_store/bounded_call.h"

// GLib's type macros expand to C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace tavrin::secret_store {
namespace {

// Created at the first call and kept for the life of the process: the
// service's proxies deliver their signals to it, between calls too.
GMainContext* store_context() {
  static GMainContext* const context = g_main_context_new();
  return context;
}

// A cancelled GIO call completes at the next turn of its context; this only
// bounds the wait for one that would not.
constexpr guint kCancelGraceMs = 1000;

gboolean cancel(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

gboolean set_flag(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

// Shared with the completion callback. When the wait gives up on a call, the
// callback, which comes at some later turn of the context if at all, frees it.
struct BoundedCall::Pending {
  GAsyncResult* result = nullptr;
  bool abandoned = false;

  static void complete(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    if (pending->abandoned) {
      delete pending;
      return;
    }
    pending->result = G_ASYNC_RESULT(g_object_ref(result));
  }
};

BoundedCall::BoundedCall(std::chrono::milliseconds limit, const StartCall& start) : pending_(new Pending) {
  GMainContext* context = store_context();
  g_main_context_push_thread_default(context);
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  start(cancellable, &Pending::complete, pending_);

  g_autoptr(GSource) timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(timer, cancel, cancellable, nullptr);
  g_source_attach(timer, context);
  while (pending_->result == nullptr && !g_cancellable_is_cancelled(cancellable)) {
    g_main_context_iteration(context, TRUE);
  }
  g_source_destroy(timer);
  timed_out_ = g_cancellable_is_cancelled(cancellable);

  if (pending_->result == nullptr) {
    bool grace_over = false;
    g_autoptr(GSource) grace = g_timeout_source_new(kCancelGraceMs);
    g_source_set_callback(grace, set_flag, &grace_over, nullptr);
    g_source_attach(grace, context);
    while (pending_->result == nullptr && !grace_over) g_main_context_iteration(context, TRUE);
    g_source_destroy(grace);
  }
  g_main_context_pop_thread_default(context);
  if (pending_->result == nullptr) {
    pending_->abandoned = true;
    pending_ = nullptr;
  }
}

BoundedCall::~BoundedCall() {
  if (pending_ == nullptr) return;
  g_clear_object(&pending_->result);
  delete pending_;
}

GAsyncResult* BoundedCall::result() const { return pending_ != nullptr ? pending_->result : nullptr; }

void BoundedCall::explain(GError** error) const {
  const bool never_completed = result() == nullptr;
  const bool cancelled_at_limit = timed_out_ && g_error_matches(*error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (!never_completed && !cancelled_at_limit) return;
  g_clear_error(error);
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timeout was reached");
}

}  // namespace tavrin::secret_store

#pragma GCC diagnostic pop
