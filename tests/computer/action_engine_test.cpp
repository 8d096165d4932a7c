// The action engine on a fake desk: the order of its checks, the run of a
// plan with its pauses and releases, the window actions and the watch.
#include <gtest/gtest.h>

#include <thread>

#include "computer/action.h"
#include "computer/action_engine.h"
#include "computer/activity_watch.h"
#include "computer/commands.h"
#include "computer/fake_desk.h"
#include "computer/stop_control.h"
#include "core/dispatch_fixture.h"
#include "core/event_sink.h"
#include "support/temp_env.h"

namespace velto::computer {
namespace {

using nlohmann::json;
using platform::DeskPoint;
using platform::WindowFacts;
using test::FakeDesk;
namespace step = platform::step;

class ActionEngine : public ::testing::Test {
 protected:
  ActionEngine() {
    desk->windows = {editor, mail, terminal};
    desk->front = editor;
    desk->pointer = DeskPoint{0, 0};
    desk->focus = platform::ElementFacts{"Edit", "Subject", false};
    desk->element = platform::ElementFacts{"Label", "Notes", false};
    state->active = true;
    state->on_paused = [this] { ++paused_events; };
    ComputerSession session;
    session.id = "session-1";
    session.chat_id = "chat";
    session.allowed_apps = {{"gedit", AppScope::kSession}, {"thunderbird", AppScope::kOnce}};
    session.last_frame = FrameRecord{7, desk->monitors[0], editor.handle, {}, std::chrono::steady_clock::now()};
    state->session = session;
  }

  ComputerSession& session() { return *state->session; }

  ActionResult<json> run(const char* action, bool confirmed = false, const char* extra = "") {
    auto request = read_action_request(
        json::parse(std::string(R"({"action": )") + action + R"(, "confirmed": )" + (confirmed ? "true" : "false") +
                    extra + "}"));
    EXPECT_TRUE(request) << request.error();
    return run_action(*state, "session-1", *request);
  }

  static std::string code(const ActionResult<json>& answer) { return answer ? "done" : answer.error().error.code; }
  static std::string text(const ActionResult<json>& answer) {
    return answer ? (*answer)["performed"].get<std::string>() : answer.error().error.message;
  }

  WindowFacts editor = test::app_window(11, "gedit", {0, 0, 1200, 900});
  WindowFacts mail = test::app_window(12, "thunderbird", {1200, 0, 1300, 900});
  WindowFacts terminal = test::app_window(13, "xterm", {0, 900, 800, 500});
  std::shared_ptr<FakeDesk> desk = std::make_shared<FakeDesk>();
  std::shared_ptr<ComputerState> state =
      std::make_shared<ComputerState>(desk, nullptr, std::make_shared<ChordFlag>(), std::make_shared<ChordFlag>());
  int paused_events = 0;
};

TEST_F(ActionEngine, ChecksInOrderBeforeAnyInput) {
  // A session id is matched byte for byte.
  auto request = read_action_request(json::parse(R"({"action": {"type": "wait", "ms": 5}})"));
  EXPECT_EQ(code(run_action(*state, "Session-1", *request)), "no_session");

  // Wait runs with an off-limits window in front, in 50 ms slices, without an app.
  desk->front = terminal;
  auto waited = run(R"({"type": "wait", "ms": 120})");
  ASSERT_TRUE(waited);
  EXPECT_EQ((*waited)["performed"], "Waited 120 ms.");
  EXPECT_EQ((*waited)["app"], nullptr);
  EXPECT_EQ(desk->slept, (std::vector<uint64_t>{50, 50, 20}));
  desk->slept.clear();
  EXPECT_EQ(text(run(R"({"type": "wait", "ms": 25000})")), "Waited 10000 ms.");
  EXPECT_EQ(desk->slept.size(), 200U);
  desk->slept.clear();
  EXPECT_EQ(text(run(R"({"type": "wait", "ms": 0})")), "Waited 0 ms.");
  EXPECT_TRUE(desk->slept.empty());
  EXPECT_EQ(text(run(R"({"type": "click", "x": 1, "y": 1})")),
            "Terminals and shells are always off limits for computer control.");
  desk->front = editor;

  // Paused, then stopped before paused.
  state->paused = true;
  EXPECT_EQ(code(run(R"({"type": "wait", "ms": 5})")), "paused");
  stop_computer_control(*state, StopReason::kHotkey);
  state->paused = true;
  EXPECT_EQ(text(run(R"({"type": "wait", "ms": 5})")),
            "The user stopped computer control with the stop shortcut. Do not continue. Tell the user what was done "
            "so far.");
  EXPECT_TRUE(desk->sent.empty());
}

TEST_F(ActionEngine, PointerChecks) {
  session().autonomous = true;
  const struct {
    const char* action;
    const char* extra;
    const char* code;
    const char* text;
  } cases[] = {
      {R"({"type": "click", "x": 1001, "y": 5})", R"(, "frameId": 6)", "stale_frame",
       "These coordinates belong to an older screenshot. Take a new screenshot first."},
      {R"({"type": "click", "x": 1001, "y": 5})", R"(, "frameId": 7)", "invalid",
       "Coordinates must be between 0 and 1000 on both axes."},
      {R"({"type": "scroll", "x": 5, "dy": 0})", "", "invalid", "Scroll needs dx or dy other than zero."},
      {R"({"type": "scroll", "x": 5, "dy": 2})", "", "invalid", "Scroll needs both x and y, or neither."},
      {R"({"type": "scroll", "x": 500, "y": 500, "dy": 100})", "", "done", "Scrolled by 0, 30 in gedit."},
      {R"({"type": "scroll", "dx": -40})", "", "done", "Scrolled by -30, 0 in gedit."},
      {R"({"type": "click", "x": 500, "y": 500})", "", "done", "Clicked at 500, 500 in gedit."},
      {R"({"type": "move", "x": 0, "y": 1000})", "", "done", "Moved the pointer to 0, 1000."},
  };
  for (const auto& c : cases) {
    auto answer = run(c.action, false, c.extra);
    EXPECT_EQ(code(answer), c.code) << c.action;
    EXPECT_EQ(text(answer), c.text) << c.action;
  }
  // 500 on a 2560-pixel display is pixel 1280; 1000 the last pixel.
  EXPECT_EQ(desk->sent.back(), (platform::InputStep{step::MoveTo{0, 1439}}));

  // A point over another allowed window passes; over a window without approval it is refused;
  // over no window it asks.
  desk->under = [this](int32_t x, int32_t) -> std::optional<WindowFacts> {
    if (x > 2000) return std::nullopt;
    return x > 1200 ? mail : editor;
  };
  EXPECT_EQ(code(run(R"({"type": "right_click", "x": 600, "y": 10})")), "done");
  session().allowed_apps.erase("thunderbird");
  EXPECT_EQ(text(run(R"({"type": "right_click", "x": 600, "y": 10})")),
            "The user has not allowed Velto AI to control thunderbird in this session.");
  auto nowhere = run(R"({"type": "right_click", "x": 900, "y": 10})");
  EXPECT_EQ(text(nowhere), "Velto AI cannot tell which window this point belongs to. It needs your confirmation.");
  EXPECT_TRUE(nowhere.error().error.sensitive);
  EXPECT_EQ(code(run(R"({"type": "right_click", "x": 900, "y": 10})", true)), "done");
}

TEST_F(ActionEngine, ConfirmationsAndBaselines) {
  // Supervised: every action asks, and asking clears both baselines.
  session().pointer_baseline = DeskPoint{1, 1};
  session().key_baseline = {true, 4};
  auto asked = run(R"({"type": "click", "x": 10, "y": 10})");
  EXPECT_EQ(text(asked), "This session is supervised. The user confirms each action.");
  EXPECT_FALSE(asked.error().error.sensitive);
  EXPECT_FALSE(session().pointer_baseline);
  EXPECT_FALSE(session().key_baseline.available);

  // A guard reason asks even in an autonomous session; confirming skips it and element_at.
  session().autonomous = true;
  desk->element = platform::ElementFacts{"Button", "Delete", false};
  auto sensitive = run(R"({"type": "click", "x": 10, "y": 10})");
  EXPECT_EQ(text(sensitive),
            "The click target \"Delete\" contains \"delete\", which usually deletes something. It needs your "
            "confirmation.");
  EXPECT_TRUE(sensitive.error().error.sensitive);
  ASSERT_TRUE(sensitive.error().error.app);
  EXPECT_EQ(sensitive.error().error.app->key, "gedit");
  const uint32_t asked_elements = desk->element_calls;
  desk->keys = 9;
  ASSERT_TRUE(run(R"({"type": "click", "x": 10, "y": 10})", true));
  EXPECT_EQ(desk->element_calls, asked_elements);
  // A performed action records where the agent left things.
  EXPECT_EQ(session().pointer_baseline, (DeskPoint{26, 14}));  // grid 10, 10
  EXPECT_EQ(session().key_baseline.count, 9U);
  EXPECT_EQ(session().last_window, editor.handle);

  // The watch runs only for unconfirmed steps: the user's key press pauses once.
  desk->keys = 10;
  desk->element = platform::ElementFacts{"Label", "Notes", false};
  EXPECT_EQ(code(run(R"({"type": "click", "x": 10, "y": 10})")), "paused");
  EXPECT_EQ(paused_events, 1);
}

TEST_F(ActionEngine, OnceApprovalIsUsedUpByActionsAndFocusNotByMoves) {
  session().autonomous = true;
  desk->front = mail;
  session().last_frame->window = mail.handle;
  auto moved = run(R"({"type": "move_window", "window_id": 12, "x": 0, "y": 0, "width": 10, "height": 10})");
  ASSERT_TRUE(moved) << text(moved);
  EXPECT_EQ((*moved)["performed"], "Moved thunderbird to 0, 0. It is 46 by 55 on the 0 to 1000 grid now.");
  EXPECT_EQ(desk->moves.back(), (platform::DeskRect{0, 0, 120, 80}));
  EXPECT_TRUE(session().allowed_apps.contains("thunderbird"));
  EXPECT_FALSE(session().last_window);

  ASSERT_TRUE(run(R"({"type": "click", "x": 600, "y": 10})"));
  EXPECT_FALSE(session().allowed_apps.contains("thunderbird"));

  session().allowed_apps["thunderbird"] = AppScope::kOnce;
  desk->front = editor;
  auto focused = run(R"({"type": "focus_window", "window_id": 12})");
  ASSERT_TRUE(focused) << text(focused);
  EXPECT_EQ((*focused)["performed"], "Brought thunderbird to the front.");
  EXPECT_FALSE(session().allowed_apps.contains("thunderbird"));
  EXPECT_EQ(session().last_window, mail.handle);

  EXPECT_EQ(text(run(R"({"type": "focus_window", "window_id": 99})")),
            "That window is not open any more. Take a new screenshot to see the current windows.");
  EXPECT_EQ(code(run(R"({"type": "focus_window", "window_id": 12})")), "needs_approval");
  EXPECT_EQ(code(run(R"({"type": "focus_window", "window_id": 13})")), "blocked");
  EXPECT_EQ(text(run(R"({"type": "move_window", "window_id": 11, "x": 1001})")),
            "The place and the size of a window are numbers from 0 to 1000, relative to its display.");
  desk->windows_move = false;
  EXPECT_EQ(text(run(R"({"type": "move_window", "window_id": 11, "dx": 300})")),
            "gedit did not move. A window that fills the screen or has a fixed place cannot be moved this way.");
  session().autonomous = false;
  EXPECT_EQ(code(run(R"({"type": "focus_window", "window_id": 11})")), "needs_confirmation");
}

TEST_F(ActionEngine, AnotherWindowComingToTheFront) {
  session().autonomous = true;
  // Before the first press: only the pointer moved, so the step is refused and released.
  desk->on_send = [this](const platform::InputStep& s) {
    if (std::holds_alternative<step::MoveTo>(s.kind)) desk->front = mail;
  };
  auto early = run(R"({"type": "click", "x": 10, "y": 10})");
  EXPECT_EQ(text(early), "Another window came to the front just before the action. Take a new screenshot first.");
  EXPECT_EQ(desk->releases, 1U);

  // After the press: the release is left, so the click ran in the new window.
  desk->front = editor;
  desk->on_send = [this](const platform::InputStep& s) {
    if (const auto* b = std::get_if<step::Button>(&s.kind); b && b->down) desk->front = mail;
  };
  EXPECT_EQ(text(run(R"({"type": "click", "x": 10, "y": 10})")),
            "Clicked at 10, 10 in thunderbird, which came to the front with it. This ran. Do not do it again.");
  EXPECT_EQ(desk->releases, 2U);

  // The new window is the program's own: the fallback wording.
  desk->front = editor;
  WindowFacts own = test::app_window(20, "velto", {0, 0, 10, 10});
  own.is_self = true;
  desk->on_send = [&](const platform::InputStep& s) {
    if (const auto* b = std::get_if<step::Button>(&s.kind); b && b->down) desk->front = own;
  };
  EXPECT_EQ(text(run(R"({"type": "click", "x": 10, "y": 10})")),
            "Clicked at 10, 10 in gedit. Another window came to the front with it. This ran. Do not do it again.");

  // In the middle of typing, to an allowed window: cut short.
  desk->front = editor;
  desk->on_send = [this](const platform::InputStep&) { desk->front = mail; };
  const std::string long_text = R"({"type": "type", "text": ")" + std::string(56, 'a') + "\"}";
  auto cut = run(long_text.c_str());
  EXPECT_EQ(text(cut),
            "Only the first part of this ran: Typed 56 characters in gedit. Another window came to the front in the "
            "middle, and the rest was not sent. Take a new screenshot to see what arrived before you do anything "
            "again.");
  // ... and to a terminal: refused, with what was sent said.
  desk->front = editor;
  desk->on_send = [this](const platform::InputStep&) { desk->front = terminal; };
  EXPECT_EQ(text(run(long_text.c_str())),
            "The first part of the action was already sent, the rest was not. Terminals and shells are always off "
            "limits for computer control.");
}

TEST_F(ActionEngine, UserActivityDuringARunPauses) {
  session().autonomous = true;
  // A key press mid-run.
  desk->keys = 1;
  desk->on_send = [this](const platform::InputStep&) { desk->keys = 2; };
  EXPECT_EQ(code(run(R"({"type": "key", "keys": "a", "repeat": 3})", true)), "paused");
  EXPECT_EQ(desk->releases, 1U);
  EXPECT_EQ(paused_events, 1);

  // The pointer 41 px away from the last move during a drag.
  state->paused = false;
  desk->sent.clear();
  desk->on_send = [this](const platform::InputStep& s) {
    if (const auto* b = std::get_if<step::Button>(&s.kind); b && b->down) desk->pointer = DeskPoint{desk->pointer->x + 41, desk->pointer->y};
  };
  EXPECT_EQ(code(run(R"({"type": "drag", "x": 10, "y": 10, "to_x": 300, "to_y": 10})", true)), "paused");
  EXPECT_EQ(desk->releases, 2U);
  EXPECT_EQ(paused_events, 2);
  EXPECT_EQ(desk->sent.size(), 2U);  // the move and the press; the rest did not go out
}

TEST_F(ActionEngine, TypingAndKeys) {
  session().autonomous = true;
  const struct {
    const char* action;
    bool confirmed;
    const char* code;
    const char* text;
  } cases[] = {
      {R"({"type": "type", "text": ""})", true, "invalid", "There is no text to type."},
      {R"({"type": "type", "text": "a\u0000b"})", true, "invalid", "The text contains a character that cannot be typed."},
      {R"({"type": "type", "text": "one\ntwo"})", false, "needs_confirmation",
       "The text contains a line break, which can submit a form or send a message. It needs your confirmation."},
      {R"({"type": "type", "text": "😀"})", false, "done", "Typed 1 characters in gedit."},
      {R"({"type": "key", "keys": "shift"})", true, "invalid", "A chord needs one key after the modifiers, for example ctrl+c."},
      {R"({"type": "key", "keys": "alt+ctrl+escape"})", true, "invalid",
       "That chord is the stop shortcut of computer control and belongs to the user."},
      {R"({"type": "key", "keys": "ctrl+alt+del"})", true, "blocked",
       "Sign-in and permission dialogs of the system are always off limits for computer control."},
      {R"({"type": "key", "keys": "ctrl+alt+backspace"})", true, "blocked",
       "This chord ends the desktop session or switches to a text console, so it is always off limits for computer "
       "control."},
      {R"({"type": "key", "keys": "alt+f2"})", true, "blocked",
       "This chord opens the run dialog of the desktop. The Run dialog and system launchers run whatever is typed "
       "into them, so they are always off limits for computer control. Work in a window that is already open, or "
       "ask the user to open the app."},
      {R"({"type": "key", "keys": "alt+f"})", false, "needs_confirmation",
       "Alt with a character presses the button or opens the menu with that access key, and Velto AI cannot tell "
       "which one. It needs your confirmation."},
      {R"({"type": "key", "keys": " Ctrl+S ", "repeat": 50})", false, "done", "Pressed Ctrl+S in gedit."},
  };
  for (const auto& c : cases) {
    auto answer = run(c.action, c.confirmed);
    EXPECT_EQ(code(answer), c.code) << c.action;
    EXPECT_EQ(text(answer), c.text) << c.action;
  }
  EXPECT_EQ(std::count_if(desk->sent.begin(), desk->sent.end(),
                          [](const auto& s) { return std::holds_alternative<step::Tap>(s.kind); }),
            20);

  // A password field in focus refuses typing even when confirmed.
  desk->focus = platform::ElementFacts{"Edit", "Password", true};
  EXPECT_EQ(code(run(R"({"type": "type", "text": "secret"})", true)), "password_field");
  EXPECT_EQ(code(run(R"({"type": "key", "keys": "ctrl+v"})", true)), "password_field");
  EXPECT_EQ(code(run(R"({"type": "key", "keys": "tab"})", true)), "done");

  // Tabbing into a password field stops the typing after the first part.
  desk->sent.clear();
  desk->focus = platform::ElementFacts{"Edit", "User", false};
  desk->on_send = [this](const platform::InputStep& s) {
    if (std::holds_alternative<step::Text>(s.kind)) desk->focus = platform::ElementFacts{"Edit", "Password", true};
  };
  EXPECT_EQ(text(run(R"({"type": "type", "text": "a\tb"})", true)),
            "The text moved the focus into a password field, so Velto AI stopped typing there. Velto AI does not type "
            "into password fields. Ask the user to type the password themselves and to say when they are done.");
  ASSERT_EQ(desk->sent.size(), 1U);
  EXPECT_EQ(desk->sent[0], (platform::InputStep{step::Text::of(U"a\t")}));
}

TEST_F(ActionEngine, OwnWindowsUnderThePoint) {
  session().autonomous = true;
  WindowFacts panel = test::app_window(30, "velto", {2000, 10, 380, 480});
  panel.is_self = true;
  WindowFacts glow = test::app_window(31, "velto", {0, 0, 2560, 1439});
  glow.is_self = true;
  glow.title = "Velto AI status";
  desk->windows.push_back(panel);
  desk->windows.push_back(glow);
  desk->under = [&](int32_t x, int32_t) -> std::optional<WindowFacts> { return x >= 2000 ? panel : glow; };

  // The glow is looked through to the window below.
  EXPECT_EQ(code(run(R"({"type": "click", "x": 100, "y": 100})")), "done");
  auto now = run(R"({"type": "click", "x": 900, "y": 100})");
  ASSERT_FALSE(now);
  EXPECT_EQ(now.error().error.message, "Velto AI does not control its own window.");
  ASSERT_TRUE(now.error().own_window);
  EXPECT_TRUE(now.error().own_window->now);
  EXPECT_FALSE(now.error().own_window->screenshot);

  session().last_frame->own_areas = {{0, 0, 100, 100}};
  auto before = run(R"({"type": "click", "x": 10, "y": 10})");
  ASSERT_FALSE(before);
  ASSERT_TRUE(before.error().own_window);
  EXPECT_FALSE(before.error().own_window->now);
  EXPECT_TRUE(before.error().own_window->screenshot);
}

TEST_F(ActionEngine, RefocusFromOwnWindow) {
  session().autonomous = true;
  WindowFacts own = test::app_window(20, "velto", {0, 0, 10, 10});
  own.is_self = true;
  desk->front = own;
  EXPECT_EQ(text(run(R"({"type": "key", "keys": "tab"})")),
            "Velto AI's own window is in front, so nothing was typed or clicked. Bring the window to work in to the "
            "front with focus_window and an id from the list of open windows, then take a new screenshot.");
  session().last_window = editor.handle;
  EXPECT_EQ(text(run(R"({"type": "key", "keys": "tab"})")), "Pressed tab in gedit.");
  EXPECT_EQ(desk->focused, (std::vector<uint64_t>{editor.handle}));
  EXPECT_EQ(desk->slept.front(), 250U);
  // A candidate without approval is asked about.
  desk->front = own;
  session().allowed_apps.erase("thunderbird");
  EXPECT_EQ(code(run(R"({"type": "key", "keys": "tab"})", false, R"(, "refocusWindow": 12)")), "done");
  session().last_window.reset();
  desk->front = own;
  EXPECT_EQ(code(run(R"({"type": "key", "keys": "tab"})", false, R"(, "refocusWindow": 12)")), "needs_approval");
}

TEST_F(ActionEngine, TheWatch) {
  session().autonomous = true;
  session().pointer_baseline = DeskPoint{100, 100};
  desk->pointer = DeskPoint{124, 132};  // exactly 40 px away
  EXPECT_FALSE(watch_check(*state, session()));
  desk->pointer = DeskPoint{128, 129};  // 40.3 px
  EXPECT_EQ(watch_check(*state, session())->code, "paused");
  EXPECT_EQ(paused_events, 1);

  // Away and back again is no activity.
  state->paused = false;
  desk->pointer = DeskPoint{100, 100};
  EXPECT_EQ(computer_watch(*state), (json{{"paused", false}}));
  desk->pointer = DeskPoint{300, 300};
  {
    std::lock_guard held(state->session_mutex);
    EXPECT_EQ(computer_watch(*state), (json{{"paused", false}}));
  }
  session().autonomous = false;
  EXPECT_EQ(computer_watch(*state), (json{{"paused", false}}));
  session().autonomous = true;
  EXPECT_EQ(computer_watch(*state), (json{{"paused", true}}));
  EXPECT_EQ(paused_events, 2);
}

}  // namespace
}  // namespace velto::computer

namespace velto::computer {
namespace {

json action_engine_call(core::CommandTable& table, const std::string& name, json args) {
  const auto* entry = table.find(name);
  EXPECT_TRUE(entry && !entry->is_placeholder) << name;
  test::AnswerLog log;
  std::get<core::SyncHandler>(entry->handler)(test::make_call(name, std::move(args), log));
  EXPECT_TRUE(log.wait_for(1));
  auto answer = log.answers().at(0);
  if (!answer) return json{{"error", answer.error()}};
  return json::parse(answer->dump());
}

TEST(ComputerActionCommand, ArgumentsRepliesAndTheCoveredRetry) {
  test::TempEnv env;
  auto desk = std::make_shared<FakeDesk>();
  WindowFacts editor = test::app_window(11, "gedit", {0, 0, 1200, 900});
  desk->windows = {editor};
  desk->front = editor;
  desk->pointer = DeskPoint{0, 0};
  desk->element = platform::ElementFacts{"Label", "Notes", false};
  ComputerUse use;
  use.set_factories([desk] { return desk; }, [] { return std::make_shared<test::FakeShortcuts>(); });
  core::CommandTable table;
  register_commands(table, ComputerMembers(use));

  EXPECT_EQ(action_engine_call(table, "computer_action", {{"sessionId", "s"}, {"request", {{"action", {{"type", "hover"}}}}}})["error"],
            "invalid args `request` for command `computer_action`: unknown variant `hover`, expected one of `click`, "
            "`double_click`, `right_click`, `move`, `drag`, `scroll`, `type`, `key`, `wait`, `focus_window`, "
            "`move_window`");
  const json click = {{"action", {{"type", "click"}, {"x", 10}, {"y", 10}}}};
  EXPECT_EQ(action_engine_call(table, "computer_action", {{"sessionId", "s"}, {"request", click}})["refusal"]["code"], "no_session");

  auto state = use.get(std::make_shared<core::EventSink>());
  state->active = true;
  ComputerSession session;
  session.id = "s";
  session.autonomous = true;
  session.allowed_apps = {{"gedit", AppScope::kSession}};
  session.last_frame = FrameRecord{1, desk->monitors[0], editor.handle, {{0, 0, 100, 100}}, std::chrono::steady_clock::now()};
  state->session = session;
  // The spot showed our window in the last screenshot but not now: covered, and nothing sent.
  auto covered = action_engine_call(table, "computer_action", {{"sessionId", "s"}, {"request", click}});
  EXPECT_EQ(covered, (json{{"ok", false},
                           {"refusal",
                            {{"code", "covered"},
                             {"message",
                              "A window of Velto AI itself was over that spot in the last screenshot, so this step "
                              "did not run. It is not there any more."}}}}))
      << covered.dump();
  EXPECT_TRUE(desk->sent.empty());

  state->session->last_frame->own_areas.clear();
  auto done = action_engine_call(table, "computer_action", {{"sessionId", "s"}, {"request", click}});
  EXPECT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["windowTitle"], "gedit window");
  EXPECT_EQ(done["app"]["key"], "gedit");
  EXPECT_EQ(action_engine_call(table, "computer_watch", json::object()), (json{{"ok", true}, {"paused", false}}));
}

}  // namespace
}  // namespace velto::computer
