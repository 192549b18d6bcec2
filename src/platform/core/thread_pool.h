#pragma once
// The asynchronous runtime: a bounded set of worker threads, started as tasks
// need them, that run tasks in the order they were spawned. Tasks are
// detached: nobody waits for them and they end on their own.

#include <cstddef>
#include <functional>

namespace tavrin {

void spawn_task(std::function<void()> task);
// The same on a second set of workers kept for slow network work (the
// updater's requests), so that a server that answers slowly or not at all
// holds none of the workers that spawn_task's tasks need.
void spawn_network_task(std::function<void()> task);
// Starts a detached thread of its own (timers, listeners); fatal when the
// system refuses a thread.
void spawn_thread(std::function<void()> body);

}  // namespace tavrin
