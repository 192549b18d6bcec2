// The listener thread of browser sign-in. One thread serves every connection
// side by side over non-blocking sockets: a connection that sends nothing (a
// browser opens such connections ahead of use and may never use them) waits
// out its own bounds without holding up the others, so the real callback is
// answered as soon as it arrives.

#include <algorithm>
#include <array>
#include <vector>

#include "services/sign_in/oauth_callback.h"

namespace tavrin::services {
namespace {

using Clock = std::chrono::steady_clock;

// Each connection reads its request line, is answered, and then has what its
// client still sends read and thrown away: closing with bytes unread would
// reset the connection and could cut the page off before the browser shows
// it.
enum class Phase { reading, answering, draining, done };

struct Connection {
  net::Socket socket;
  Clock::time_point accepted;
  Phase phase = Phase::reading;
  RequestLineReader reader;
  // While reading, the end of the wait for the next bytes; after that, the
  // end of the answer and the drain.
  Clock::time_point deadline;
  std::string answer;
  std::size_t sent = 0;
};

class Listener {
 public:
  Listener(net::Socket socket, std::string provider, std::string expected_path, desktop::AppHandle& app,
           const OAuthListenerTiming& timing)
      : listening_(std::move(socket)),
        provider_(std::move(provider)),
        expected_path_(std::move(expected_path)),
        app_(app),
        timing_(timing),
        started_(Clock::now()),
        life_ends_(started_ + timing.life) {}

  void run();

 private:
  bool life_over(Clock::time_point now) const { return now - started_ > timing_.life; }
  Clock::time_point next_deadline() const;
  bool may_accept() const;
  // Answers false when accepting failed, which ends the listener.
  bool accept_waiting(Clock::time_point now);
  void make_room();
  void serve(Connection& connection, Clock::time_point now);
  void read_request(Connection& connection, Clock::time_point now);
  void judge(Connection& connection, std::string_view line, Clock::time_point now);
  void answer(Connection& connection, bool valid, Clock::time_point now);
  void send_answer(Connection& connection, Clock::time_point now);
  void drain(Connection& connection);
  void expire(Connection& connection, Clock::time_point now);
  void finish();
  void end_of_life();

  net::Socket listening_;
  const std::string provider_;
  const std::string expected_path_;
  desktop::AppHandle& app_;
  const OAuthListenerTiming timing_;
  const Clock::time_point started_;
  const Clock::time_point life_ends_;
  bool finished_ = false;
  std::vector<Connection> connections_;
  std::array<char, RequestLineReader::kLimit> buffer_;
};

std::chrono::milliseconds until(Clock::time_point deadline, Clock::time_point now) {
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds(0));
}

void Listener::run() {
  for (;;) {
    auto now = Clock::now();
    if (life_over(now)) break;

    std::vector<net::Readiness> waits;
    waits.reserve(connections_.size() + 1);
    for (const auto& connection : connections_) {
      waits.push_back({&connection.socket, connection.phase != Phase::answering,
                       connection.phase == Phase::answering});
    }
    const bool accepting = may_accept();
    if (accepting) waits.push_back({&listening_, true, false});
    if (!net::wait_until_ready(waits, until(next_deadline(), now)).ok()) break;

    now = Clock::now();
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      auto& connection = connections_[i];
      if (waits[i].ready) serve(connection, now);
      if (connection.phase != Phase::done && now >= connection.deadline) expire(connection, now);
    }
    std::erase_if(connections_, [](const Connection& connection) { return connection.phase == Phase::done; });
    if (finished_ && connections_.empty()) return;
    if (accepting && waits.back().ready && !finished_ && !life_over(now) && !accept_waiting(now)) return;
  }
  end_of_life();
}

Clock::time_point Listener::next_deadline() const {
  // Just past the life, which is over once more than its length has passed.
  auto next = life_ends_ + std::chrono::milliseconds(1);
  for (const auto& connection : connections_) next = std::min(next, connection.deadline);
  return next;
}

bool Listener::may_accept() const {
  if (finished_) return false;
  if (connections_.size() < timing_.max_connections) return true;
  // A full table of answered connections empties within the drain.
  return std::ranges::any_of(connections_, [](const Connection& c) { return c.phase == Phase::reading; });
}

bool Listener::accept_waiting(Clock::time_point now) {
  // At most half the table per round: a connection just accepted is read in
  // the next round, before later arrivals can push it out.
  const std::size_t per_round = std::max<std::size_t>(timing_.max_connections / 2, 1);
  for (std::size_t n = 0; n < per_round && may_accept(); ++n) {
    auto accepted = net::accept_connection(listening_);
    if (accepted.outcome == net::AcceptOutcome::none_waiting) return true;
    if (accepted.outcome == net::AcceptOutcome::failed) return false;
    make_room();
    Connection connection;
    connection.socket = std::move(accepted.connection);
    connection.accepted = now;
    connection.deadline = std::min({now + timing_.receive_timeout, now + timing_.connection_limit, life_ends_});
    connections_.push_back(std::move(connection));
  }
  return true;
}

// With the table full, the connection that has waited longest for its
// request goes, unanswered: the one most likely opened ahead of use and never
// to be used, and closest to its own time-out anyway.
void Listener::make_room() {
  std::erase_if(connections_, [](const Connection& connection) { return connection.phase == Phase::done; });
  if (connections_.size() < timing_.max_connections) return;
  auto oldest = std::ranges::find_if(connections_, [](const Connection& c) { return c.phase == Phase::reading; });
  if (oldest != connections_.end()) connections_.erase(oldest);
}

void Listener::serve(Connection& connection, Clock::time_point now) {
  switch (connection.phase) {
    case Phase::reading:
      read_request(connection, now);
      break;
    case Phase::answering:
      send_answer(connection, now);
      break;
    case Phase::draining:
      drain(connection);
      break;
    case Phase::done:
      break;
  }
}

void Listener::read_request(Connection& connection, Clock::time_point now) {
  auto& reader = connection.reader;
  for (;;) {
    const auto received = net::receive_some(connection.socket, std::span<char>(buffer_.data(), reader.room()));
    switch (received.outcome) {
      case net::TransferOutcome::would_block:
        return;
      case net::TransferOutcome::failed:
        answer(connection, false, now);
        return;
      case net::TransferOutcome::ended:
        reader.finish();
        judge(connection, reader.line(), now);
        return;
      case net::TransferOutcome::moved:
        break;
    }
    switch (reader.feed(std::string_view(buffer_.data(), received.bytes))) {
      case RequestLineReader::Status::complete:
        judge(connection, reader.line(), now);
        return;
      case RequestLineReader::Status::too_long:
        answer(connection, false, now);
        return;
      case RequestLineReader::Status::need_more:
        // A client may trickle bytes so that no single wait runs out; the
        // request as a whole has its own bound.
        connection.deadline = std::min(
            {now + timing_.receive_timeout, connection.accepted + timing_.connection_limit, life_ends_});
        break;
    }
  }
}

void Listener::judge(Connection& connection, std::string_view line, Clock::time_point now) {
  const auto callback = read_oauth_callback_request(line, expected_path_, provider_);
  answer(connection, callback.has_value(), now);
  if (!callback) return;
  (void)app_.reveal_main_window();
  app_.emit_all(kOAuthCallbackEvent, oauth_callback_payload_json(*callback));
  finish();
}

void Listener::answer(Connection& connection, bool valid, Clock::time_point now) {
  connection.phase = Phase::answering;
  connection.answer = oauth_callback_response(valid);
  connection.deadline = std::min(now + timing_.drain, life_ends_);
  send_answer(connection, now);
}

void Listener::send_answer(Connection& connection, Clock::time_point now) {
  while (connection.sent < connection.answer.size()) {
    const auto sent = net::send_some(connection.socket, std::string_view(connection.answer).substr(connection.sent));
    if (sent.outcome == net::TransferOutcome::would_block) return;
    if (sent.outcome != net::TransferOutcome::moved) {
      connection.phase = Phase::done;
      return;
    }
    connection.sent += sent.bytes;
  }
  net::shutdown_sending(connection.socket);
  connection.phase = Phase::draining;
  connection.deadline = std::min(now + timing_.drain, life_ends_);
}

void Listener::drain(Connection& connection) {
  for (;;) {
    const auto received = net::receive_some(connection.socket, buffer_);
    if (received.outcome == net::TransferOutcome::would_block) return;
    if (received.outcome != net::TransferOutcome::moved) {
      connection.phase = Phase::done;
      return;
    }
  }
}

void Listener::expire(Connection& connection, Clock::time_point now) {
  if (connection.phase == Phase::reading) {
    answer(connection, false, now);
  } else {
    connection.phase = Phase::done;
  }
}

// The first valid callback ends the listener: nothing more is accepted, the
// connections still waiting for their requests are closed unanswered, and
// the listener ends once the answered ones have taken their answers.
void Listener::finish() {
  finished_ = true;
  listening_.reset();
  for (auto& connection : connections_) {
    if (connection.phase == Phase::reading) connection.phase = Phase::done;
  }
}

// No connection is served past the listener's life: those still waiting for
// their requests get the attention page as far as their sockets take it at
// once, and every connection is closed.
void Listener::end_of_life() {
  for (auto& connection : connections_) {
    if (connection.phase != Phase::reading) continue;
    const auto response = oauth_callback_response(false);
    (void)net::send_some(connection.socket, response);
    net::shutdown_sending(connection.socket);
  }
}

}  // namespace

void oauth_callback_server(net::Socket listener, std::string provider, std::string expected_path,
                           desktop::AppHandle& app, OAuthListenerTiming timing) {
  Listener(std::move(listener), std::move(provider), std::move(expected_path), app, timing).run();
}

}  // namespace tavrin::services
