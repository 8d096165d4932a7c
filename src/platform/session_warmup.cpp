#include "platform/session_warmup.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <thread>

namespace velto::platform {
namespace {

bool accessibility_bus_named() {
  const char* address = std::getenv("AT_SPI_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

// The launcher answers once its bus runs; the address itself is not needed here.
void start_accessibility_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  g_object_unref(bus);
}

// libsecret keeps the service it opens (with its session) for every later call.
void open_secret_service() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service != nullptr) g_object_unref(service);
  if (error != nullptr) g_error_free(error);
}

}  // namespace

void warm_session_services() {
  if (!accessibility_bus_named()) std::thread(start_accessibility_bus).detach();
  std::thread(open_secret_service).detach();
}

}  // namespace velto::platform
