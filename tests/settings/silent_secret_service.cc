// A Secret Service that takes the bus name and never answers: every method
// call to it is dropped, so a caller waits until its own bound. Prints
// "READY" once it owns the name; runs until killed.
#include <gio/gio.h>

#include <cstdio>

static GDBusMessage* DropCallsToMe(GDBusConnection* connection, GDBusMessage* message,
                                   gboolean incoming, gpointer data) {
  (void)connection;
  (void)data;
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

static void Owned(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection;
  (void)name;
  (void)data;
  printf("READY\n");
  fflush(stdout);
}

int main(void) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    fprintf(stderr, "silent_secret_service: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, DropCallsToMe, nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_NONE, Owned,
                               nullptr, nullptr, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
