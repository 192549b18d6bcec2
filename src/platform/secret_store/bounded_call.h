#pragma once
// One call to the Secret Service, bounded in time. The call is started
// asynchronously on the store's own main context and waited for there, so
// that the wait ends at the limit whatever the service does: GLib's own D-Bus
// waits are 25 s, and opening the service makes several of them.

#include <gio/gio.h>

#include <chrono>
#include <functional>

namespace tavrin::secret_store {

// Starts the asynchronous call with the given cancellable and callback.
using StartCall = std::function<void(GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data)>;

class BoundedCall {
 public:
  // Runs the call until it completes or `limit` passes; at the limit it is
  // cancelled. Calls are made one at a time (the store serialises them).
  BoundedCall(std::chrono::milliseconds limit, const StartCall& start);
  ~BoundedCall();
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  // What the call's finish function takes; null when the call never
  // completed, even after it was cancelled.
  GAsyncResult* result() const;
  // Whether the limit ended the call.
  bool timed_out() const { return timed_out_; }
  // Makes the error of a call that the limit ended a timeout, as a D-Bus
  // call that ran out of time reports it, and sets one when the finish
  // function could not be called.
  void explain(GError** error) const;

 private:
  struct Pending;
  Pending* pending_ = nullptr;
  bool timed_out_ = false;
};

}  // namespace tavrin::secret_store
