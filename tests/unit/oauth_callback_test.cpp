/*
 * Tests the desktop OAuth loopback callback at three levels: the start command that checks
 * provider, flow and token and answers a redirect URI, the listener that serves browser requests,
 * and the pure request-line parser and line reader. Tests either go through `start`, which runs
 * the command as the front end would, or build a `TestListener`, which runs
 * `oauth_callback_server` on a test thread with timings the test picks. Raw-socket helpers act as
 * browsers: they send whole, partial, trickled or no requests, then read what the listener writes
 * until it closes. A valid callback gets the completion page, emits one event and ends the
 * listener, and anything else gets the attention page while the listener keeps waiting.
 */
#include "services/sign_in/oauth_callback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <regex>
#include <thread>
#include <vector>

#include "platform/core/json.h"
#include "support/fake_app.h"

namespace tavrin::services {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;

// The refusal cases derive bad tokens from this one, either by length (42 or 44 characters) or by
// keeping 43 characters but adding '=', '/', '+' or a leading space, so only the alphabet or the
// length can cause each refusal.
const std::string kToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_x";  // 43 characters

// Answers a connected socket or -1; tests read -1 as the listener no longer accepting on that
// port.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Every recv in the helpers below inherits this bound, so a listener that never answers fails
  // the test instead of hanging it; recv then returns -1 and the read loops stop.
  timeval tv{10, 0};  // no test waits longer than this for an answer
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends `request` as a raw client would, closes its sending side, and answers
// everything the listener wrote before closing.
std::string http_exchange(std::uint16_t port, std::string_view request) {
  const int fd = connect_to(port);
  // This text never equals either page, so `is_attention` and `is_completion` both fail on it.
  if (fd < 0) return "<connect failed>";
  std::size_t sent = 0;
  // send may take only part of the request; a refused send ends the loop, but whatever the
  // listener already wrote is still read below.
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);  // the end of the stream ends a line without a line feed
  std::string response;
  char buffer[4096];
  // End of stream, a reset or the 10 s time-out all end the response.
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    response.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return response;
}

// Answers everything after the first blank line, or empty text when there is none; curl -s prints
// only this part, so its output is compared with it.
std::string body_of(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// Both checks compare the whole response, headers included, byte for byte.
bool is_attention(const std::string& response) { return response == oauth_callback_response(false); }
bool is_completion(const std::string& response) { return response == oauth_callback_response(true); }

struct Started {
  std::string redirect_uri;
  std::uint16_t port = 0;
};

// On failure it answers port 0 and an empty URI, so a later exchange fails to connect instead of
// reaching some other port.
Started start(FakeApp& app, const std::string& payload) {
  auto answer = app.invoke("tauri_start_desktop_oauth_callback", payload);
  EXPECT_TRUE(answer.ok()) << answer.error().message;
  if (!answer.ok()) return {};
  const auto json = Json::parse(*answer);
  Started started{json.at("redirectUri").get<std::string>(), 0};
  std::smatch match;
  // The port must follow the literal loopback address; a host name or another address fails the
  // match.
  const std::regex shape(R"(http://127\.0\.0\.1:(\d+)/.*)");
  EXPECT_TRUE(std::regex_match(started.redirect_uri, match, shape)) << started.redirect_uri;
  if (!match.empty()) started.port = static_cast<std::uint16_t>(std::stoi(match[1]));
  return started;
}

// Tries a connection every 20 ms and answers true at the first refusal; for a 3 s limit that is
// about 150 tries before giving up with false.
bool port_closed_within(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    const int fd = connect_to(port);
    if (fd < 0) return true;
    ::close(fd);
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::string receive_all(int fd) {
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  return received;
}

// A listener on a thread of the test, with the timings the test chooses.
// One still running at the end is stopped with a valid callback.
class TestListener {
 public:
  // The account-flow path the command produces for provider google, so the destructor's callback
  // is a valid one.
  static constexpr const char* kPath = "/auth/oauth/google/callback";

  // The socket is bound before the thread starts, so `port()` is usable as soon as the constructor
  // returns and early connections wait in the backlog of 128. If binding fails, `thread_` is never
  // started and the destructor does nothing.
  TestListener(FakeApp& app, OAuthListenerTiming timing) {
    auto bound = net::listen_on_loopback(128);
    EXPECT_TRUE(bound.ok()) << bound.error().message;
    if (!bound.ok()) return;
    port_ = bound->port;
    // `app` is captured by reference, so the FakeApp must outlive the listener; each test declares
    // it first.
    thread_ = std::thread([socket = std::move(bound->socket), &app, timing]() mutable {
      oauth_callback_server(std::move(socket), "google", kPath, app, timing);
    });
  }
  // A listener the test already joined is skipped; otherwise a valid callback ends it, and if it
  // ended on its own the exchange just fails to connect and join returns at once.
  ~TestListener() {
    if (!thread_.joinable()) return;
    (void)http_exchange(port_, std::string("GET ") + kPath + " HTTP/1.1\r\n");
    thread_.join();
  }
  TestListener(const TestListener&) = delete;
  TestListener& operator=(const TestListener&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits for the listener to end on its own.
  void join() { thread_.join(); }

 private:
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The 200 ms receive time-out and drain let silent clients be answered quickly; the 60 s life
// outlasts every test, and tests override single fields from here.
OAuthListenerTiming short_timing() {
  OAuthListenerTiming timing;
  timing.life = 60s;
  timing.receive_timeout = 200ms;
  timing.connection_limit = 5s;
  timing.drain = 200ms;
  return timing;
}

// A client that sends one byte of a request line at a time, each after a
// pause, until the listener answers or `limit` bytes are out.
struct Trickled {
  std::string response;
  std::size_t bytes_sent = 0;
};
// Before each byte it polls for 20 ms; any readable event, an answer or the listener's close,
// stops the trickle, and so does a failed send or reaching `limit`.
Trickled trickle_until_answered(std::uint16_t port, std::size_t limit) {
  Trickled result;
  const int fd = connect_to(port);
  if (fd < 0) return result;
  // The line is four bytes longer than `limit`, so sending its first `limit` bytes never reads
  // past its end.
  const std::string line = "GET " + std::string(limit, 'a');
  pollfd answer{fd, POLLIN, 0};
  while (result.bytes_sent < limit && ::poll(&answer, 1, 20) == 0) {
    if (::send(fd, line.data() + result.bytes_sent, 1, MSG_NOSIGNAL) != 1) break;
    ++result.bytes_sent;
  }
  result.response = receive_all(fd);
  ::close(fd);
  return result;
}

// Provider names are trimmed of white space, including U+3000 and a line feed, and lower-cased;
// the flow is neither trimmed nor case-folded, so "Calendar" and " calendar" are refused. A null
// flow or token counts as absent. The apple calendar case shows that the provider check comes
// before the token check.
TEST(OAuthCallbackCommand, RefusalsAndAcceptedForms) {
  struct Case {
    std::string payload;
    std::string path_or_error;  // a path starts with "/"
  } cases[] = {
      {R"({"provider":" Google "})", "/auth/oauth/google/callback"},
      {"{\"provider\":\"\\u3000APPLE\\n\"}", "/auth/oauth/apple/callback"},
      {R"({"provider":"microsoft","flow":null,"callbackToken":null})", "/auth/oauth/microsoft/callback"},
      {R"({"provider":"GitHub","flow":"integration","callbackToken":")" + kToken + "\"}",
       "/integrations/oauth/github/" + kToken + "/callback"},
      {R"({"provider":"google_calendar","flow":"integration","callbackToken":")" + kToken + "\"}",
       "/integrations/oauth/google_calendar/" + kToken + "/callback"},
      {R"({"provider":"microsoft","flow":"calendar","callbackToken":")" + kToken + "\"}",
       "/integrations/calendar/microsoft/" + kToken + "/callback"},

      {R"({"provider":"github","callbackToken":")" + kToken + "\"}",
       "Desktop account OAuth provider is not supported."},
      {R"({"provider":"gitlab"})", "Desktop account OAuth provider is not supported."},
      {R"({"provider":"google_calendar"})", "Desktop account OAuth provider is not supported."},
      {R"({"provider":"google","flow":"Calendar","callbackToken":")" + kToken + "\"}",
       "Desktop OAuth provider is not supported for this flow."},
      {R"({"provider":"google","flow":" calendar","callbackToken":")" + kToken + "\"}",
       "Desktop OAuth provider is not supported for this flow."},
      {R"({"provider":"google","flow":"integration","callbackToken":")" + kToken + "\"}",
       "Desktop OAuth provider is not supported for this flow."},
      {R"({"provider":"apple","flow":"calendar","callbackToken":"bad"})",
       "Desktop OAuth provider is not supported for this flow."},
      {R"({"provider":"github","flow":"integration"})", "Desktop OAuth callback token is invalid."},
      {R"({"provider":"github","flow":"integration","callbackToken":")" + kToken.substr(1) + "\"}",
       "Desktop OAuth callback token is invalid."},
      {R"({"provider":"github","flow":"integration","callbackToken":")" + kToken + "x\"}",
       "Desktop OAuth callback token is invalid."},
      {R"({"provider":"github","flow":"integration","callbackToken":")" + kToken.substr(3) + "a=/\"}",
       "Desktop OAuth callback token is invalid."},
      {R"({"provider":"google","flow":"calendar","callbackToken":")" + kToken.substr(1) + "+\"}",
       "Desktop OAuth callback token is invalid."},
      {R"({"provider":"google","flow":"calendar","callbackToken":" )" + kToken.substr(1) + "\"}",
       "Desktop OAuth callback token is invalid."},
  };
  FakeApp app;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto answer = app.invoke("tauri_start_desktop_oauth_callback", c.payload);
    // A leading '/' marks an expected path; anything else is the expected error message.
    if (c.path_or_error.front() != '/') {
      ASSERT_FALSE(answer.ok()) << *answer;
      EXPECT_EQ(answer.error().message, c.path_or_error);
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    const auto uri = Json::parse(*answer).at("redirectUri").get<std::string>();
    std::smatch match;
    // The second group is the path after the port, compared whole with the expected one.
    ASSERT_TRUE(std::regex_match(uri, match, std::regex(R"(http://127\.0\.0\.1:(\d+)(/.*))"))) << uri;
    EXPECT_EQ(match[2], c.path_or_error);
  }
  // A missing provider is an argument error of the dispatcher.
  EXPECT_FALSE(app.invoke("tauri_start_desktop_oauth_callback", "{}").ok());
}

// Of two `code` values the later one, "b", is kept; absent fields become null, and the provider in
// the event is the normalised name. The main window is unminimized, shown and focused in that
// order.
TEST(OAuthCallbackListener, ValidCallbackRevealsMainWindowEmitsAndEnds) {
  FakeApp app;
  auto main = app.add_window("main");
  const auto listener = start(app, R"({"provider":" Google "})");
  const auto response =
      http_exchange(listener.port, "GET /auth/oauth/google/callback?code=a&code=b&state=s HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(is_completion(response)) << response;
  ASSERT_TRUE(app.wait_for_emitted(1, 5s));
  const auto emitted = app.emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, "tavrin-desktop-oauth-callback");
  EXPECT_EQ(emitted[0].payload,
            R"({"provider":"google","state":"s","code":"b","error":null,"errorDescription":null})");
  EXPECT_EQ(main->operations_copy(), (std::vector<std::string>{"unminimize", "show", "focus"}));
  // A valid callback ends the listener, so its port stops accepting.
  EXPECT_TRUE(port_closed_within(listener.port, 3s));
}

// A real HTTP client sends the request; '+' in the query decodes to a space, and the unknown
// parameter `ignored` does not appear in the event.
TEST(OAuthCallbackListener, ErrorCallbackThroughCurlGetsCompletionPage) {
  FakeApp app;
  app.add_window("main");
  const auto listener = start(app, R"({"provider":"microsoft"})");
  const std::string command = "curl -s --max-time 10 '" + listener.redirect_uri +
                              "?error=access_denied&error_description=User+denied&ignored=1'";
  std::string body;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) body.append(buffer, n);
    ::pclose(pipe);
  }
  EXPECT_EQ(body, body_of(oauth_callback_response(true)));
  ASSERT_TRUE(app.wait_for_emitted(1, 5s));
  EXPECT_EQ(app.emitted()[0].payload,
            R"({"provider":"microsoft","state":null,"code":null,"error":"access_denied",)"
            R"("errorDescription":"User denied"})");
}

TEST(OAuthCallbackListener, InvalidRequestsGetAttentionPageAndListenerKeepsWaiting) {
  FakeApp app;
  app.add_window("main");
  const auto listener = start(app, R"({"provider":"github","flow":"integration","callbackToken":")" + kToken + "\"}");
  const std::string path = "/integrations/oauth/github/" + kToken + "/callback";
  // In turn: wrong path, trailing slash, another provider, POST, lower-case method, no version,
  // lower-case version, invalid UTF-8 after decoding, a malformed absolute form, 8192 bytes with
  // no line feed, and a client that closes without sending.
  const std::string invalid[] = {
      "GET /favicon.ico HTTP/1.1\r\n\r\n",
      "GET " + path + "/ HTTP/1.1\r\n\r\n",
      "GET /integrations/oauth/google/" + kToken + "/callback HTTP/1.1\r\n\r\n",
      "POST " + path + "?code=x HTTP/1.1\r\n\r\n",
      "get " + path + " HTTP/1.1\r\n\r\n",
      "GET " + path + "\r\n\r\n",
      "GET " + path + " http/1.1\r\n\r\n",
      "GET " + path + "?code=\xFF HTTP/1.1\r\n\r\n",
      "GET http://[::1 HTTP/1.1\r\n",
      std::string(8192, 'G'),
      "",
  };
  for (const auto& request : invalid) {
    SCOPED_TRACE(request.substr(0, 80));
    EXPECT_TRUE(is_attention(http_exchange(listener.port, request)));
  }
  EXPECT_TRUE(app.emitted().empty());
  // The real callback still ends the wait; a line that the stream's end
  // closes counts, and dot segments resolve before the comparison.
  EXPECT_TRUE(is_completion(http_exchange(listener.port, "GET /integrations/oauth/x/../github/" + kToken +
                                                        "/callback?state=%73t HTTP/1.0")));
  ASSERT_TRUE(app.wait_for_emitted(1, 5s));
  EXPECT_EQ(app.emitted()[0].payload,
            R"({"provider":"github","state":"st","code":null,"error":null,"errorDescription":null})");
}

// Sends all of `request`; answers how much went out before the connection
// failed.
std::size_t send_all_of(int fd, std::string_view request) {
  // Counts only bytes the socket accepted; a caller comparing with `request.size()` learns whether
  // the listener cut the connection first.
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

// What a client that sent nothing sees once the listener is done with it.
struct SilentEnd {
  bool closed = false;  // the end of the stream or a reset, not the test's own time-out
  std::string received;
};
// `closed` is false only when recv failed for another reason, most often the 10 s receive
// time-out, so a listener that keeps a connection open fails the check.
SilentEnd wait_for_close(int fd) {
  SilentEnd end;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      end.received.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // errno is read only when recv returned -1; for 0 the comparison already decides.
    end.closed = n == 0 || errno == ECONNRESET;
    return end;
  }
}

// Raw connections that send nothing, as a browser opens them ahead of use;
// closed by the test at the end.
struct SilentConnections {
  // A failed connect leaves -1 in place, which tests assert against and the destructor skips.
  std::vector<int> fds;
  SilentConnections(std::uint16_t port, int count) {
    for (int i = 0; i < count; ++i) fds.push_back(connect_to(port));
  }
  ~SilentConnections() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  SilentConnections(const SilentConnections&) = delete;
  SilentConnections& operator=(const SilentConnections&) = delete;
};

// Six silent clients each hit the 200 ms receive time-out and get the attention page; the listener
// keeps running and the later callback ends it with one event.
TEST(OAuthCallbackListener, SilentClientsTimeOutOnTheirOwnAndListenerContinues) {
  FakeApp app;
  TestListener listener(app, short_timing());
  SilentConnections silent(listener.port(), 6);
  for (int fd : silent.fds) {
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(is_attention(receive_all(fd)));
  }
  EXPECT_TRUE(is_completion(http_exchange(listener.port(), "GET /auth/oauth/google/callback?code=c HTTP/1.1\r\n\r\n")));
  listener.join();
  EXPECT_EQ(app.emitted().size(), 1u);
}

// With the listener's own bounds (each silent connection waits 5 s for its
// request), a listener that served one connection at a time answered the
// callback behind these only after ten minutes, past its life; the test's
// receive gives up after 10 s.
TEST(OAuthCallbackListener, CallbackIsAnsweredAtOnceWhateverSilentConnectionsAreOpen) {
  // Both counts are checked in separate apps and listeners, each with the listener's own default
  // bounds.
  for (int count : {6, 100}) {
    SCOPED_TRACE(count);
    FakeApp app;
    app.add_window("main");
    const auto listener = start(app, R"({"provider":"google"})");
    SilentConnections silent(listener.port, count);
    // Every silent connection must be open, or the test would prove nothing about them.
    ASSERT_TRUE(std::ranges::none_of(silent.fds, [](int fd) { return fd < 0; }));
    EXPECT_TRUE(is_completion(http_exchange(listener.port, "GET /auth/oauth/google/callback?state=s HTTP/1.1\r\n")));
    ASSERT_TRUE(app.wait_for_emitted(1, 5s));
    // The callback ends the listener: the connections that never sent their
    // requests are closed unanswered (or answered, on a machine slow enough
    // for their own bounds to run out first), and nothing more connects.
    for (int fd : silent.fds) {
      const auto end = wait_for_close(fd);
      EXPECT_TRUE(end.closed);
      EXPECT_TRUE(end.received.empty() || is_attention(end.received)) << end.received;
    }
    EXPECT_TRUE(port_closed_within(listener.port, 3s));
    EXPECT_EQ(app.emitted().size(), 1u);
  }
}

// With a table of four and no time-outs in reach, the fifth connection makes the listener drop one
// without a page.
TEST(OAuthCallbackListener, FullTablePushesOutTheConnectionThatWaitedLongest) {
  FakeApp app;
  auto timing = short_timing();
  timing.receive_timeout = 60s;  // none of these times out on its own
  timing.connection_limit = 60s;
  timing.max_connections = 4;
  TestListener listener(app, timing);
  SilentConnections silent(listener.port(), 5);
  // The fifth takes the place of the first, which the listener accepted
  // first; the others stay open.
  const auto first = wait_for_close(silent.fds[0]);
  EXPECT_TRUE(first.closed);
  EXPECT_EQ(first.received, "");
  pollfd others[4];
  for (int i = 0; i < 4; ++i) others[i] = pollfd{silent.fds[i + 1], POLLIN, 0};
  // A zero time-out poll answering 0 means none of the other four has data or an end of stream
  // yet.
  EXPECT_EQ(::poll(others, 4, 0), 0);
  // The callback still gets in, and ends them all.
  EXPECT_TRUE(is_completion(http_exchange(listener.port(), "GET /auth/oauth/google/callback?code=c HTTP/1.1\r\n")));
  listener.join();
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(wait_for_close(silent.fds[i]).closed);
  EXPECT_EQ(app.emitted().size(), 1u);
}

// The slow client sends a request line without its end; with a 60 s receive time-out the listener
// is still waiting for it when the fast callback arrives.
TEST(OAuthCallbackListener, FirstCompleteCallbackWinsOverOneStillArriving) {
  FakeApp app;
  auto timing = short_timing();
  timing.receive_timeout = 60s;
  timing.connection_limit = 60s;
  TestListener listener(app, timing);
  const int slow = connect_to(listener.port());
  ASSERT_GE(slow, 0);
  const std::string first_half = "GET /auth/oauth/google/callback?state=slow";
  ASSERT_EQ(send_all_of(slow, first_half), first_half.size());
  EXPECT_TRUE(is_completion(http_exchange(listener.port(), "GET /auth/oauth/google/callback?state=fast HTTP/1.1\r\n")));
  listener.join();
  (void)send_all_of(slow, " HTTP/1.1\r\n");
  const auto end = wait_for_close(slow);
  EXPECT_TRUE(end.closed);
  EXPECT_EQ(end.received, "");
  ::close(slow);
  const auto emitted = app.emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_NE(emitted[0].payload.find(R"("state":"fast")"), std::string::npos);
}

// With receive waits of 30 s, only the 300 ms connection limit can stop a client that sends a byte
// every 20 ms, long before 1000 bytes go out.
TEST(OAuthCallbackListener, TricklingClientIsCutOffOnceItsConnectionHasLasted) {
  FakeApp app;
  auto timing = short_timing();
  timing.receive_timeout = 30s;  // no single receive waits that long
  timing.connection_limit = 300ms;
  TestListener listener(app, timing);
  const auto trickled = trickle_until_answered(listener.port(), 1000);
  EXPECT_TRUE(is_attention(trickled.response)) << trickled.response;
  EXPECT_LT(trickled.bytes_sent, 1000u);
  EXPECT_TRUE(is_completion(http_exchange(listener.port(), "GET /auth/oauth/google/callback?code=c HTTP/1.1\r\n")));
  listener.join();
  EXPECT_EQ(app.emitted().size(), 1u);
}

// The 500 ms life runs out while the trickler is still sending; it still gets the attention page,
// and the port closes with no event.
TEST(OAuthCallbackListener, NoConnectionOutlivesTheListener) {
  FakeApp app;
  auto timing = short_timing();
  timing.life = 500ms;
  timing.receive_timeout = 30s;
  timing.connection_limit = 60s;
  TestListener listener(app, timing);
  const auto port = listener.port();
  const auto trickled = trickle_until_answered(port, 1000);
  EXPECT_TRUE(is_attention(trickled.response)) << trickled.response;
  EXPECT_LT(trickled.bytes_sent, 1000u);
  listener.join();
  EXPECT_TRUE(app.emitted().empty());
  EXPECT_LT(connect_to(port), 0);
}

// With a 30 s drain the listener waits for the client's close after answering, and this test
// closes right after reading, so the callback that follows is still served.
TEST(OAuthCallbackListener, OverlongRequestGetsTheWholePageWithoutAReset) {
  FakeApp app;
  auto timing = short_timing();
  timing.drain = 30s;  // ends as soon as this client closes
  TestListener listener(app, timing);
  // Far more than the socket buffers hold: the client is still sending when
  // the listener has answered, as a browser with a long address would be. A
  // reset would fail its sending, and a browser then shows an error.
  const std::string request = "GET /" + std::string(8 * 1024 * 1024, 'a') + " HTTP/1.1\r\n\r\n";
  const int fd = connect_to(listener.port());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(send_all_of(fd, request), request.size());
  EXPECT_TRUE(is_attention(receive_all(fd)));
  ::close(fd);
  EXPECT_TRUE(is_completion(http_exchange(listener.port(), "GET /auth/oauth/google/callback?state=s HTTP/1.1\r\n")));
}

TEST(OAuthCallbackListener, StopsWaitingForAnAnsweredClientThatStaysConnected) {
  FakeApp app;
  TestListener listener(app, short_timing());
  const int fd = connect_to(listener.port());
  ASSERT_GE(fd, 0);
  // 16 KiB goes past the line limit, so the listener answers with the attention page.
  const std::string request = "GET /" + std::string(16 * 1024, 'a') + " HTTP/1.1\r\n\r\n";
  EXPECT_EQ(send_all_of(fd, request), request.size());
  // receive_all returns at the listener's end of stream, while this side keeps its connection open
  // through the callback that follows.
  EXPECT_TRUE(is_attention(receive_all(fd)));
  EXPECT_TRUE(is_completion(http_exchange(listener.port(), "GET /auth/oauth/google/callback?state=s HTTP/1.1\r\n")));
  ::close(fd);
  listener.join();
  EXPECT_EQ(app.emitted().size(), 1u);
}

// Two listeners bound by separate commands get distinct ports, and each emits its own event in the
// order served.
TEST(OAuthCallbackListener, SeveralListenersRunSideBySide) {
  FakeApp app;
  app.add_window("main");
  const auto google = start(app, R"({"provider":"google"})");
  const auto github = start(app, R"({"provider":"github"})");
  ASSERT_NE(google.port, github.port);
  EXPECT_TRUE(is_completion(http_exchange(github.port, "GET /auth/oauth/github/callback?state=2 HTTP/1.1\r\n")));
  ASSERT_TRUE(app.wait_for_emitted(1, 5s));
  EXPECT_TRUE(is_completion(http_exchange(google.port, "GET /auth/oauth/google/callback?state=1 HTTP/1.1\r\n")));
  ASSERT_TRUE(app.wait_for_emitted(2, 5s));
  const auto emitted = app.emitted();
  EXPECT_NE(emitted[0].payload.find(R"("provider":"github","state":"2")"), std::string::npos);
  EXPECT_NE(emitted[1].payload.find(R"("provider":"google","state":"1")"), std::string::npos);
}

// With a 300 ms life and no request, the listener ends by itself and closes its port.
TEST(OAuthCallbackListener, EndsWithoutEventWhenItsLifeIsOver) {
  FakeApp app;
  auto timing = short_timing();
  timing.life = 300ms;
  TestListener listener(app, timing);
  listener.join();  // returns on its own once the life has passed
  EXPECT_TRUE(app.emitted().empty());
  EXPECT_LT(connect_to(listener.port()), 0);
}

// The header block must match exactly, with Content-Length equal to the body size and the
// connection closed after the answer.
TEST(OAuthCallbackResponse, HeadersMatchBodyAndPages) {
  for (bool valid : {true, false}) {
    const auto response = oauth_callback_response(valid);
    const auto body = body_of(response);
    EXPECT_EQ(response.substr(0, response.size() - body.size()),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
    const std::string title = valid ? "Tavrin sign-in complete" : "Tavrin sign-in needs attention";
    EXPECT_NE(body.find("<title>" + title + "</title>"), std::string::npos);
    EXPECT_NE(body.find("<h1>" + title + "</h1>"), std::string::npos);
    EXPECT_NE(body.find(valid ? "<p>You can close this browser window and continue in Tavrin.</p>"
                              : "<p>Tavrin could not read this sign-in callback. Return to the app and try again.</p>"),
              std::string::npos);
    EXPECT_TRUE(body.starts_with("<!doctype html>"));
  }
}

// Tab and U+3000 separate words, HTTP/2 and extra words pass, "./" and "%2e" resolve as dot
// segments, a backslash counts as a slash and a fragment is dropped. "%67" is not decoded into a
// letter, the path is case-sensitive, a missing version fails and so does the invalid byte 0xC0.
TEST(OAuthCallbackRequest, RequestLineRules) {
  const std::string path = "/auth/oauth/google/callback";
  struct Case {
    std::string line;
    bool valid;
  } cases[] = {
      {"GET " + path + " HTTP/1.1\r\n", true},
      {"GET\t" + path + "\xE3\x80\x80HTTP/2 extra words\n", true},
      {"GET /auth/oauth/google/./callback HTTP/1.1", true},
      {"GET /auth/oauth/google/%2e/callback HTTP/1.1", true},
      {"GET /auth/oauth/google\\callback HTTP/1.1", true},
      {"GET /auth/oauth/%67oogle/callback HTTP/1.1", false},
      {"GET /AUTH/oauth/google/callback HTTP/1.1", false},
      {"GET " + path + "#x HTTP/1.1", true},
      {"GET " + path, false},
      {"GET", false},
      {"", false},
      {"GET " + path + " HTTP/1.1\xC0\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_oauth_callback_request(c.line, path, "google").has_value(), c.valid) << c.line;
  }
  // A bare "code" after "code=%E2%9C%93" sets it to empty text, since the last value wins; "a+b"
  // gives "a b", the empty pair is skipped, "Code" is a different name, and the undecodable %FF in
  // the query becomes U+FFFD rather than refusing the line.
  auto callback = read_oauth_callback_request(
      "GET " + path + "?code=%E2%9C%93&code&state=a+b&&error_description=%FF&Code=no HTTP/1.1", path, "google");
  ASSERT_TRUE(callback.has_value());
  EXPECT_EQ(callback->code, "");
  EXPECT_EQ(callback->state, "a b");
  EXPECT_EQ(callback->error, std::nullopt);
  EXPECT_EQ(callback->error_description, "\xEF\xBF\xBD");
}

// The limit is 8192 bytes including the line feed: 8191 bytes then a feed complete a line of 8192
// and drop "rest", while 8192 bytes without a feed are too long. A line split across feeds is
// joined and keeps its CR LF.
TEST(OAuthCallbackRequest, LineReaderStopsAtLineFeedOrLimit) {
  RequestLineReader exact;
  EXPECT_EQ(exact.feed(std::string(8191, 'a')), RequestLineReader::Status::need_more);
  EXPECT_EQ(exact.feed("\nrest"), RequestLineReader::Status::complete);
  EXPECT_EQ(exact.line().size(), 8192u);

  RequestLineReader full;
  EXPECT_EQ(full.feed(std::string(4096, 'a')), RequestLineReader::Status::need_more);
  EXPECT_EQ(full.feed(std::string(4096, 'a')), RequestLineReader::Status::too_long);

  RequestLineReader split;
  EXPECT_EQ(split.feed("GET / HT"), RequestLineReader::Status::need_more);
  EXPECT_EQ(split.feed("TP/1.1\r\nHost: x\r\n"), RequestLineReader::Status::complete);
  EXPECT_EQ(split.line(), "GET / HTTP/1.1\r\n");
}

}  // namespace
}  // namespace tavrin::services
