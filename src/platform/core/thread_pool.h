#pragma once
// The asynchronous runtime: a fixed set of worker threads, started on first use,
// that run tasks in the order they were spawned. Tasks are detached: nobody
// waits for them and they end on their own.

#include <cstddef>
#include <functional>

namespace tavrin {

void spawn_task(std::function<void()> task);
// Starts a detached thread of its own (timers, listeners); fatal when the
// system refuses a thread.
void spawn_thread(std::function<void()> body);

}  // namespace tavrin
