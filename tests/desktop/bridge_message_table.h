// The table of bridge messages with every member of every kind the page sends
// left out, null, a number, a text, a list and an object, for the tests that
// drive the bridge in-process, over the browser host's WebSocket and in the
// real window. Each case says whether the bridge must refuse it; one it may
// take is still answered (an error is fine: "sh" is no program a page may
// start, "ftp:" no link it may open), and nothing in it acts outside the test
// (no window closes, nothing starts, nothing is fetched).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::test {

enum class BridgeField { kText, kObject, kAny, kWholeNumber, kTextList, kTextMap };

struct BridgeMember {
  std::string_view kind;
  std::string_view key;
  BridgeField type;
  bool required;
};

inline constexpr BridgeMember kBridgeMembers[] = {
    {"invoke", "cmd", BridgeField::kText, true},
    {"invoke", "args", BridgeField::kObject, false},
    {"window", "op", BridgeField::kText, true},
    {"openUrl", "url", BridgeField::kText, true},
    {"emit", "event", BridgeField::kText, true},
    {"emit", "payload", BridgeField::kAny, false},
    {"emit", "target", BridgeField::kText, false},
    {"listen", "event", BridgeField::kText, true},
    {"spawn", "program", BridgeField::kText, true},
    {"spawn", "args", BridgeField::kTextList, false},
    {"spawn", "env", BridgeField::kTextMap, false},
    {"spawn", "cwd", BridgeField::kText, false},
    {"write", "pid", BridgeField::kWholeNumber, true},
    {"write", "data", BridgeField::kText, true},
    {"kill", "pid", BridgeField::kWholeNumber, true},
    {"updater", "op", BridgeField::kText, true},
    {"upload", "size", BridgeField::kWholeNumber, true},
};

// A message of `kind` whose every member is good and harmless.
inline nlohmann::json bridge_base_message(std::string_view kind) {
  using nlohmann::json;
  json m = {{"kind", kind}};
  if (kind == "invoke") m.update({{"cmd", "is_onboarding_done"}, {"args", json::object()}});
  if (kind == "window") m["op"] = "isVisible";
  if (kind == "openUrl") m["url"] = "ftp://refused.invalid/";
  if (kind == "emit") m.update({{"event", "bridge-sweep"}, {"payload", 1}, {"target", "nowhere"}});
  if (kind == "listen") m["event"] = "bridge-sweep";
  if (kind == "spawn") m.update({{"program", "sh"}, {"args", {"-c", "true"}}, {"env", {{"A", "b"}}}, {"cwd", "/"}});
  if (kind == "write") m.update({{"pid", 1}, {"data", "x"}});
  if (kind == "kill") m["pid"] = 1;
  if (kind == "updater") m["op"] = "noSuchStep";
  if (kind == "upload") m["size"] = 0;
  return m;
}

inline bool bridge_field_takes(BridgeField type, const nlohmann::json& value) {
  switch (type) {
    case BridgeField::kText: return value.is_string();
    case BridgeField::kObject: return value.is_object();
    case BridgeField::kAny: return true;
    case BridgeField::kWholeNumber: return value.is_number_integer();
    case BridgeField::kTextList:
      if (!value.is_array()) return false;
      for (const auto& item : value) {
        if (!item.is_string()) return false;
      }
      return true;
    case BridgeField::kTextMap:
      if (!value.is_object()) return false;
      for (const auto& item : value) {
        if (!item.is_string()) return false;
      }
      return true;
  }
  return false;
}

struct BridgeCase {
  std::string name;         // "window.op=number"
  nlohmann::json message;   // with "kind"
  bool refused;
};

// Every member of every kind, and the kind itself, in the six forms.
inline std::vector<BridgeCase> bridge_cases() {
  using nlohmann::json;
  struct Form {
    std::string_view name;
    std::optional<json> value;  // nullopt: left out
  };
  auto forms = [](const json& good_text) {
    return std::vector<Form>{{"missing", std::nullopt}, {"null", json()},           {"number", json(5)},
                             {"string", good_text},     {"array", json::array({1})}, {"object", json{{"a", 1}}}};
  };
  std::vector<BridgeCase> cases;
  for (const auto& member : kBridgeMembers) {
    json base = bridge_base_message(member.kind);
    json text = member.type == BridgeField::kText ? base[std::string(member.key)] : json("sweep");
    for (const auto& form : forms(text)) {
      json message = base;
      message.erase(std::string(member.key));
      bool refused = member.required;
      if (form.value) {
        message[std::string(member.key)] = *form.value;
        if (!form.value->is_null()) refused = !bridge_field_takes(member.type, *form.value);
      }
      cases.push_back({std::string(member.kind) + "." + std::string(member.key) + "=" + std::string(form.name),
                       std::move(message), refused});
    }
  }
  // The kind itself: "chan" is what the host sends on a channel, never a page.
  for (const auto& form : forms(json("chan"))) {
    json message = bridge_base_message("invoke");
    message.erase("kind");
    if (form.value) message["kind"] = *form.value;
    cases.push_back({"kind=" + std::string(form.name), std::move(message), true});
  }
  return cases;
}

}  // namespace velto::test
