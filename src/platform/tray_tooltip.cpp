/*
 * Adds a tooltip to the tray item by filtering the messages of the shared session bus connection.
 * A call for the tooltip property alone is answered on the spot and goes no further. A call for
 * all properties passes on to its normal handler, but its sender and serial are remembered, so
 * that the matching reply is recognised on its way out and replaced by a copy that holds the
 * tooltip. The filter's state is made once per process, and a mutex guards its set of remembered
 * calls.
 */
#include "platform/tray_tooltip.h"

#include <gio/gio.h>

#include <cstring>
#include <mutex>
#include <set>

namespace velto::platform {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// The title is set before the filter is installed and stays unchanged, so it is read without the
// lock; the mutex guards the set.
struct TooltipFilter {
  std::string title;
  std::mutex mutex;
  // The sender is part of the key because serials are unique per sender alone: two hosts may both
  // have a call with serial 7 open.
  std::set<std::pair<std::string, guint32>> pending_get_all;  // (sender, serial) of GetAll calls
};

// (icon name, icon pixmaps, title, description), as hosts expect it.
GVariant* tooltip_value(const std::string& title) {
  // The null pointer stands for an empty pixmap array. The result is a floating reference, which
  // the container it is put into takes over.
  return g_variant_new("(sa(iiay)ss)", "", nullptr, title.c_str(), "");
}

bool is_item_properties_call(GDBusMessage* message, const char* member) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
  const char* interface = g_dbus_message_get_interface(message);
  const char* name = g_dbus_message_get_member(message);
  if (!interface || !name || std::strcmp(interface, kProperties) != 0 || std::strcmp(name, member) != 0) return false;
  GVariant* body = g_dbus_message_get_body(message);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(body) < 1) return false;
  GVariant* first = g_variant_get_child_value(body, 0);
  bool item = g_variant_is_of_type(first, G_VARIANT_TYPE_STRING) &&
              std::strcmp(g_variant_get_string(first, nullptr), kItemInterface) == 0;
  g_variant_unref(first);
  return item;
}

bool asks_for_tooltip(GDBusMessage* message) {
  if (!is_item_properties_call(message, "Get")) return false;
  GVariant* body = g_dbus_message_get_body(message);
  if (g_variant_n_children(body) < 2) return false;
  GVariant* name = g_variant_get_child_value(body, 1);
  bool tooltip = g_variant_is_of_type(name, G_VARIANT_TYPE_STRING) &&
                 std::strcmp(g_variant_get_string(name, nullptr), "ToolTip") == 0;
  g_variant_unref(name);
  return tooltip;
}

// The GetAll reply's a{sv} with "ToolTip" added; nothing when the body is not one.
GVariant* with_tooltip(GVariant* body, const std::string& title) {
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv})"))) return nullptr;
  GVariant* all = g_variant_get_child_value(body, 0);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  GVariantIter iter;
  g_variant_iter_init(&iter, all);
  const char* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    // An existing entry is left out, so that the key does not appear twice once ours is added
    // below.
    if (std::strcmp(key, "ToolTip") != 0) g_variant_builder_add(&builder, "{sv}", key, value);
    g_variant_unref(value);
  }
  g_variant_builder_add(&builder, "{sv}", "ToolTip", tooltip_value(title));
  g_variant_unref(all);
  return g_variant_new("(a{sv})", &builder);
}

// Runs on GDBus's worker thread for every message of the connection.
GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
  auto* self = static_cast<TooltipFilter*>(data);
  if (incoming) {
    if (asks_for_tooltip(message)) {
      GDBusMessage* reply = g_dbus_message_new_method_reply(message);
      g_dbus_message_set_body(reply, g_variant_new("(v)", tooltip_value(self->title)));
      g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(reply);
      g_object_unref(message);
      return nullptr;
    }
    if (is_item_properties_call(message, "GetAll")) {
      const char* sender = g_dbus_message_get_sender(message);
      std::lock_guard lock(self->mutex);
      // A reply does not name the method it answers, so the call has to be noted here.
      self->pending_get_all.emplace(sender ? sender : "", g_dbus_message_get_serial(message));
    }
    return message;
  }
  GDBusMessageType type = g_dbus_message_get_message_type(message);
  if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR) return message;
  {
    const char* destination = g_dbus_message_get_destination(message);
    std::lock_guard lock(self->mutex);
    // A call from ":1.9" with serial 7 is answered by a message to ":1.9" with reply serial 7,
    // which finds the stored pair.
    auto it = self->pending_get_all.find({destination ? destination : "", g_dbus_message_get_reply_serial(message)});
    if (it == self->pending_get_all.end()) return message;
    // Erased for error replies too, or their entries would stay in the set for good.
    self->pending_get_all.erase(it);
  }
  if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) return message;
  GVariant* body = with_tooltip(g_dbus_message_get_body(message), self->title);
  if (!body) return message;
  // An outgoing message may already be locked against changes, so the new body goes into a copy.
  GDBusMessage* copy = g_dbus_message_copy(message, nullptr);
  if (!copy) {
    // The body is still floating; taking and dropping a reference frees it.
    g_variant_unref(g_variant_ref_sink(body));
    return message;
  }
  g_dbus_message_set_body(copy, body);
  g_object_unref(message);
  return copy;
}

}  // namespace

bool serve_tray_tooltip(const std::string& title) {
  static std::once_flag once;
  static bool served = false;
  std::call_once(once, [&] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    // Lives as long as the process, like the tray itself; the connection
    // reference is kept for the same reason.
    auto* state = new TooltipFilter{title, {}, {}};
    g_dbus_connection_add_filter(bus, &filter, state, nullptr);
    served = true;
  });
  return served;
}

}  // namespace velto::platform
