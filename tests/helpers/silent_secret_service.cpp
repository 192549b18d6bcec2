// A Secret Service that has hung, for the tests: it owns
// org.freedesktop.secrets on the session bus and leaves every call unanswered.
//
//   silent_secret_service silent     answers nothing at all
//   silent_secret_service session    answers what opening the service and a
//                                    plain session needs, then nothing more
//
// Prints "ready" once it owns the name, and ends when its standard input
// closes (or when it is killed).

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool answer_session_calls = false;

// Builds the reply to the few calls that the "session" mode answers; null for
// every other call, which is then dropped without a reply.
GDBusMessage* reply_to(GDBusMessage* call) {
  const char* interface = g_dbus_message_get_interface(call);
  const char* member = g_dbus_message_get_member(call);
  if (interface == nullptr || member == nullptr) return nullptr;
  if (std::strcmp(interface, "org.freedesktop.DBus.Properties") == 0 && std::strcmp(member, "GetAll") == 0) {
    GDBusMessage* reply = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_body(reply, g_variant_new_parsed("({'Collections': <@ao []>},)"));
    return reply;
  }
  if (std::strcmp(interface, "org.freedesktop.Secret.Service") == 0 && std::strcmp(member, "OpenSession") == 0) {
    const char* algorithm = nullptr;
    g_variant_get(g_dbus_message_get_body(call), "(&sv)", &algorithm, nullptr);
    if (std::strcmp(algorithm, "plain") != 0) {
      return g_dbus_message_new_method_error_literal(call, "org.freedesktop.DBus.Error.NotSupported",
                                                     "Only plain sessions");
    }
    GDBusMessage* reply = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_body(reply,
                            g_variant_new_parsed("(<''>, objectpath '/org/freedesktop/secrets/session/s1')"));
    return reply;
  }
  return nullptr;
}

// Runs on GDBus's worker thread: method calls never reach a handler (which
// would answer them), everything else passes.
GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  if (answer_session_calls) {
    if (GDBusMessage* reply = reply_to(message)) {
      g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(reply);
    }
  }
  g_object_unref(message);
  return nullptr;
}

gboolean on_stdin(GIOChannel*, GIOCondition, gpointer loop) {
  char byte = 0;
  if (read(STDIN_FILENO, &byte, 1) <= 0) g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "silent" && mode != "session") {
    std::fprintf(stderr, "usage: silent_secret_service silent|session\n");
    return 2;
  }
  answer_session_calls = mode == "session";
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "silent_secret_service: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, filter, nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 result = 0;
  if (owned != nullptr) g_variant_get(owned, "(u)", &result);
  if (result != 1 /* PRIMARY_OWNER */) {
    std::fprintf(stderr, "silent_secret_service: the name is taken\n");
    return 1;
  }
  g_variant_unref(owned);
  std::printf("ready\n");
  std::fflush(stdout);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, loop);
  g_main_loop_run(loop);
  g_io_channel_unref(input);
  g_main_loop_unref(loop);
  g_object_unref(bus);
  return 0;
}
