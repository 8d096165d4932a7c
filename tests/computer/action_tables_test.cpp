// The pure pieces of the action engine: reading a request, the guard rules,
// the plans' steps and the status panel's geometry.
#include <gtest/gtest.h>

#include "computer/action.h"
#include "computer/action_plan.h"
#include "computer/guards.h"
#include "computer/key_chord.h"
#include "computer/status_surface.h"

namespace velto::computer {
namespace {

using nlohmann::json;
using platform::DeskPoint;
using platform::ElementFacts;
using platform::InputStep;
using platform::PlatformKind;
namespace step = platform::step;

TEST(ComputerActionRequest, ReadsObjectsAndArrays) {
  auto object = read_action_request(json::parse(
      R"({"action": {"type": "drag", "x": 1, "y": 2, "to_x": 3, "to_y": 4, "speed": 9}, "frameId": 7,
          "confirmed": true, "extra": [1]})"));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->action.type, ActionType::kDrag);
  EXPECT_EQ(object->action.as<DragAction>().to_y, 4U);
  EXPECT_EQ(object->frame_id, 7U);
  EXPECT_TRUE(object->confirmed);
  EXPECT_FALSE(object->refocus_window);

  auto array = read_action_request(json::parse(R"([{"type": "key", "keys": "ctrl+s"}, null, false, 42])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->action.as<KeyAction>().keys, "ctrl+s");
  EXPECT_FALSE(array->action.as<KeyAction>().repeat);
  EXPECT_EQ(array->refocus_window, 42U);

  auto scroll = read_action_request(json::parse(R"({"action": {"type": "scroll", "dy": -3}})"));
  ASSERT_TRUE(scroll);
  EXPECT_FALSE(scroll->action.as<ScrollAction>().x);
  EXPECT_EQ(scroll->action.as<ScrollAction>().dy, -3);

  auto window = read_action_request(json::parse(R"({"action": {"type": "move_window", "window_id": 5, "width": 10}})"));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->action.as<MoveWindowAction>().x, 0U);
  EXPECT_EQ(window->action.as<MoveWindowAction>().width, 10U);
  EXPECT_FALSE(window->action.as<MoveWindowAction>().height);

  const struct {
    const char* json;
    const char* error_part;
  } refused[] = {
      {R"({"action": {"type": "click", "x": 1, "y": 2}, "frameId": -1})", "-1"},
      {R"({"action": {"type": "click", "x": 1, "y": 2}, "frameId": 2.5})", "2.5"},
      {R"({"action": {"type": "click", "x": -4, "y": 2}})", "-4"},
      {R"({"action": {"type": "hover", "x": 1, "y": 2}})", "unknown variant `hover`"},
      {R"({"action": {"x": 1, "y": 2}})", "missing field `type`"},
      {R"({"frameId": 3})", "missing field `action`"},
      {R"({"action": {"type": "drag", "x": 1, "y": 2, "to_x": 3}})", "missing field `to_y`"},
      {R"({"action": {"type": "scroll", "dx": 2147483648}})", "2147483648"},
      {R"([{"type": "wait", "ms": 5}, null, false])", "invalid length 3"},
      {R"({"action": {"type": "type", "text": 5}})", "expected a string"},
  };
  for (const auto& c : refused) {
    auto read = read_action_request(json::parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_NE(read.error().find(c.error_part), std::string::npos) << c.json << " → " << read.error();
  }
}

std::optional<ElementFacts> element(const char* role, const char* name) { return ElementFacts{role, name, false}; }

TEST(ComputerGuards, ClickTargets) {
  const struct {
    std::optional<ElementFacts> target;
    bool double_click;
    std::optional<std::string> reason;
  } cases[] = {
      {element("Button", "Send"), false,
       R"(The click target "Send" contains "send", which usually sends something.)"},
      {element("Button", "Resend"), false, std::nullopt},
      {element("Button", "send_x"), false,
       R"(The click target "send_x" contains "send", which usually sends something.)"},
      {element("Button", "Sign in"), false,
       R"(The click target "Sign in" contains "sign in", which usually signs in.)"},
      // The list's order decides, not the name's.
      {element("Button", "Delete and send"), false,
       R"(The click target "Delete and send" contains "send", which usually sends something.)"},
      {element("Button", "发送消息给朋友"), false,
       R"(The click target "发送消息给朋友" contains "发送", which usually sends something.)"},
      {element("Button", "確認"), false, R"(The click target "確認" contains "確認", which usually confirms a dialog.)"},
      {element("Button", "ZURÜCKSETZEN"), false,
       R"(The click target "ZURÜCKSETZEN" contains "zurücksetzen", which usually resets something.)"},
      {element("Button", ""), false,
       "The click target is a button without a name, so Velto AI cannot tell what it would press."},
      {element("Hyperlink", "   "), false,
       "The click target is a button without a name, so Velto AI cannot tell what it would press."},
      {element("Label", ""), false, std::nullopt},
      {element("Edit", "Send"), false, std::nullopt},
      {element("Document", "delete everything"), false, std::nullopt},
      {std::nullopt, false, "Velto AI cannot tell what this click would press."},
      {element("ListItem", "setup.exe"), true,
       R"(The double click target "setup.exe" ends in ".exe", and opening such a file can run a program.)"},
      {element("ListItem", "setup.exe"), false, std::nullopt},
      {element("ListItem", ".exe"), true, std::nullopt},
      {element("ListItem", "Report.PDF"), true, std::nullopt},
      {element("ListItem", "Tool.AppImage"), true,
       R"(The double click target "Tool.AppImage" ends in ".appimage", and opening such a file can run a program.)"},
  };
  for (const auto& c : cases) {
    const std::string what = c.target ? c.target->role + "/" + c.target->name : "none";
    EXPECT_EQ(click_target_reason_for(c.target, c.double_click), c.reason) << what;
  }
}

KeyChord chord(const char* text) {
  auto parsed = parse_chord(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(KeyChord{});
}

TEST(ComputerGuards, KeysAndText) {
  const auto edit = element("Edit", "Subject");
  const auto document = element("Document", "Body");
  const auto button = element("Button", "Archive all");
  const std::string outside = "This key is pressed outside a text field, where it can press \"Archive all\" or run a "
                              "command of the app.";
  const struct {
    const char* keys;
    std::optional<ElementFacts> focus;
    std::optional<std::string> reason;
  } keys[] = {
      {"enter", edit, "Enter can submit a form or confirm a dialog."},
      {"enter", document, std::nullopt},
      {"ctrl+enter", document, "Enter can submit a form or confirm a dialog."},
      {"tab", button, std::nullopt},
      {"ctrl+esc", edit, "This chord opens a system menu or launcher."},
      {"ctrl+shift+esc", edit, std::nullopt},
      {"meta+backspace", edit, "This chord can move a file to the Trash."},
      {"delete", edit, std::nullopt},
      {"shift+delete", edit, "Delete can remove a file or an item."},
      {"delete", button, "Delete can remove a file or an item."},
      {"meta+space", edit, "This chord opens a system menu or launcher."},
      {"space", button, outside},
      {"a", button, outside},
      {"shift+a", element("Button", " "),
       "This key is pressed outside a text field, where it can press a button or run a command of the app."},
      {"a", std::nullopt,
       "Velto AI cannot tell which control has the focus, and this key can press a button or run a command of the "
       "app."},
      {"a", edit, std::nullopt},
      {"ctrl+s", button, std::nullopt},
      {"meta+x", edit, "This chord opens the system menu."},
      {"f5", button, std::nullopt},
  };
  for (const auto& c : keys) EXPECT_EQ(key_reason(PlatformKind::kLinux, chord(c.keys), c.focus), c.reason) << c.keys;
  EXPECT_EQ(key_reason(PlatformKind::kWindows, chord("ctrl+esc"), edit), "This chord opens the Start menu.");

  const std::string access = "Alt with a character presses the button or opens the menu with that access key, and "
                             "Velto AI cannot tell which one.";
  EXPECT_EQ(access_key_reason(PlatformKind::kLinux, chord("alt+f")), access);
  EXPECT_EQ(access_key_reason(PlatformKind::kWindows, chord("alt+shift+f")), access);
  EXPECT_EQ(access_key_reason(PlatformKind::kLinux, chord("ctrl+alt+f")), std::nullopt);
  EXPECT_EQ(access_key_reason(PlatformKind::kLinux, chord("alt+f4")), std::nullopt);
  EXPECT_EQ(access_key_reason(PlatformKind::kMac, chord("alt+f")), std::nullopt);

  const std::string line_break = "The text contains a line break, which can submit a form or send a message.";
  EXPECT_EQ(text_reason(U"hello\nworld", edit), line_break);
  EXPECT_EQ(text_reason(U"hello\r", std::nullopt), line_break);
  EXPECT_EQ(text_reason(U"hello\nworld", document), std::nullopt);
  EXPECT_EQ(text_reason(U"a\tb", edit), "The text contains a tab, which moves the focus to another field or button.");
  EXPECT_EQ(text_reason(U"plain", edit), std::nullopt);
}

TEST(ComputerGuards, HardBlockedChords) {
  EXPECT_TRUE(is_ctrl_alt_delete(chord("ctrl+alt+del")));
  EXPECT_TRUE(is_ctrl_alt_delete(chord("alt+ctrl+delete")));
  EXPECT_FALSE(is_ctrl_alt_delete(chord("ctrl+shift+alt+delete")));
  EXPECT_TRUE(session_ending_chord(PlatformKind::kLinux, chord("ctrl+alt+backspace")));
  EXPECT_TRUE(session_ending_chord(PlatformKind::kLinux, chord("ctrl+alt+f3")));
  EXPECT_FALSE(session_ending_chord(PlatformKind::kLinux, chord("ctrl+alt+f13")));
  EXPECT_FALSE(session_ending_chord(PlatformKind::kLinux, chord("ctrl+f3")));
  EXPECT_FALSE(session_ending_chord(PlatformKind::kWindows, chord("ctrl+alt+backspace")));

  EXPECT_EQ(dangerous_chord(PlatformKind::kLinux, chord("alt+f2")), "This chord opens the run dialog of the desktop.");
  EXPECT_EQ(dangerous_chord(PlatformKind::kLinux, chord("ctrl+alt+f2")), std::nullopt);
  EXPECT_EQ(dangerous_chord(PlatformKind::kWindows, chord("win+r")), "This chord opens the Run dialog.");
  EXPECT_EQ(dangerous_chord(PlatformKind::kMac, chord("cmd+space")),
            "This chord opens Spotlight, which runs what is typed into it.");

  for (const char* typing : {"a", "shift+a", "space", "ctrl+v", "meta+shift+v"}) EXPECT_TRUE(types_text(chord(typing))) << typing;
  for (const char* other : {"ctrl+a", "ctrl+alt+v", "enter", "alt+space"}) EXPECT_FALSE(types_text(chord(other))) << other;
}

std::vector<int32_t> drag_xs(DeskPoint from, DeskPoint to) {
  std::vector<int32_t> xs;
  for (const auto& s : drag_steps(from, to)) {
    if (const auto* move = std::get_if<step::MoveTo>(&s.kind)) xs.push_back(move->x);
  }
  return xs;
}

std::vector<std::u32string> texts(const std::vector<InputStep>& steps) {
  std::vector<std::u32string> out;
  for (const auto& s : steps) {
    if (const auto* text = std::get_if<step::Text>(&s.kind)) out.emplace_back(text->text());
    if (std::holds_alternative<step::CheckFocus>(s.kind)) out.push_back(U"<check>");
  }
  return out;
}

TEST(ComputerPlans, StepsOfEachKind) {
  const auto click = click_steps({5, 6}, platform::MouseButton::kLeft);
  ASSERT_EQ(click.size(), 4U);
  EXPECT_EQ(click[1], InputStep{step::Sleep{40}});
  EXPECT_EQ(click[2], (InputStep{step::Button{platform::MouseButton::kLeft, true}}));

  const auto drag = drag_steps({100, 10}, {105, 10});
  EXPECT_EQ(drag.size(), 30U);
  EXPECT_EQ(drag_xs({100, 10}, {105, 10}),
            (std::vector<int32_t>{100, 100, 100, 101, 101, 102, 102, 102, 103, 103, 104, 104, 105}));
  EXPECT_EQ(drag_xs({105, 10}, {100, 10}),
            (std::vector<int32_t>{105, 105, 105, 104, 104, 103, 103, 103, 102, 102, 101, 101, 100}));
  EXPECT_EQ(drag.back(), (InputStep{step::Button{platform::MouseButton::kLeft, false}}));

  const std::u32string sixty(60, U'x');
  EXPECT_EQ(texts(typing_steps(sixty)), (std::vector<std::u32string>{sixty.substr(0, 24), sixty.substr(0, 24), sixty.substr(0, 12)}));
  EXPECT_EQ(texts(typing_steps(U"ab\ncd")), (std::vector<std::u32string>{U"ab\n", U"<check>", U"cd"}));
  EXPECT_EQ(texts(typing_steps(U"ab\n")), (std::vector<std::u32string>{U"ab\n"}));
  EXPECT_EQ(texts(typing_steps(U"a\tb\r\n")), (std::vector<std::u32string>{U"a\t", U"<check>", U"b\r", U"<check>", U"\n"}));

  const auto keys = key_steps({platform::Modifier::kCtrl, platform::Modifier::kShift}, {platform::KeyKind::kTab}, 3);
  EXPECT_EQ(keys.size(), 17U);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), InputStep{step::Sleep{30}}), 2);
  EXPECT_EQ(keys[0], (InputStep{step::Key{true, platform::Modifier::kCtrl}}));
  EXPECT_EQ(keys[3], (InputStep{step::Key{false, platform::Modifier::kShift}}));
  EXPECT_EQ(keys[4], (InputStep{step::Key{false, platform::Modifier::kCtrl}}));

  EXPECT_EQ(scroll_steps(std::nullopt, 0, 3).size(), 1U);
  EXPECT_EQ(scroll_steps(DeskPoint{1, 1}, 0, 3).size(), 3U);
}

TEST(ComputerSurfaceGeometry, PanelCornersAndFreeCorners) {
  const SurfaceMonitor hd{0, 0, 1920, 1080, 1.0};
  EXPECT_EQ(panel_rect(hd, PanelCorner::kTopRight), (platform::DeskRect{1528, 12, 380, 480}));
  EXPECT_EQ(panel_rect(hd, PanelCorner::kBottomLeft), (platform::DeskRect{12, 588, 380, 480}));
  EXPECT_EQ(panel_rect({0, 0, 1920, 1080, 1.5}, PanelCorner::kTopLeft), (platform::DeskRect{18, 18, 570, 720}));
  EXPECT_EQ(panel_rect({100, 50, 300, 20, 1.0}, PanelCorner::kTopLeft), (platform::DeskRect{112, 62, 276, 1}));
  EXPECT_EQ(full_monitor_rect(hd), (platform::DeskRect{0, 0, 1920, 1079}));

  EXPECT_EQ(next_corner_clockwise(PanelCorner::kTopLeft), PanelCorner::kTopRight);
  EXPECT_EQ(next_corner_clockwise(PanelCorner::kTopRight), PanelCorner::kBottomRight);

  const DeskPoint in_top_right{1600, 100};
  EXPECT_FALSE(clear_corner(hd, PanelCorner::kTopRight, {}, {{10, 500}}).in_the_way);
  // Fresh history: the first corner of the order.
  EXPECT_EQ(clear_corner(hd, PanelCorner::kTopRight, {}, {in_top_right}).corner, PanelCorner::kBottomRight);
  // A corner left before counts as newer than one never left.
  EXPECT_EQ(clear_corner(hd, PanelCorner::kTopRight, {PanelCorner::kBottomRight}, {in_top_right}).corner,
            PanelCorner::kTopLeft);
  EXPECT_EQ(clear_corner(hd, PanelCorner::kTopRight,
                         {PanelCorner::kBottomLeft, PanelCorner::kTopLeft, PanelCorner::kBottomRight}, {in_top_right})
                .corner,
            PanelCorner::kBottomLeft);
  // A point just outside a corner's panel but within the grown band keeps it from being free.
  EXPECT_EQ(clear_corner(hd, PanelCorner::kTopRight, {}, {in_top_right, {1600, 580}}).corner, PanelCorner::kTopLeft);
  // Points in every corner: stuck.
  const auto stuck = clear_corner(hd, PanelCorner::kTopRight, {}, {in_top_right, {1600, 900}, {100, 100}, {100, 900}});
  EXPECT_TRUE(stuck.in_the_way);
  EXPECT_FALSE(stuck.corner);
}

}  // namespace
}  // namespace velto::computer
