// The computer-use session, its commands and replies, on a fake desk.
#include <gtest/gtest.h>

#include <thread>

#include "computer/commands.h"
#include "computer/records_json.h"
#include "computer/session_ops.h"
#include "computer/stop_control.h"
#include "computer/fake_desk.h"
#include "core/dispatch_fixture.h"
#include "core/event_sink.h"
#include "support/await_blocking.h"
#include "support/temp_env.h"

namespace velto::computer {
namespace {

// A task handler's run, as an awaitable with a value.
boost::asio::awaitable<int> run_task(core::TaskHandler handler, core::CallRecord record) {
  // The handler and the record are taken by value, so both live in this coroutine's own frame
  // while the handler runs, even after the caller's temporaries are gone.
  co_await handler(std::move(record));
  // The zero carries nothing. The command's real answer goes to the AnswerLog that was tied to the
  // record.
  co_return 0;
}

using nlohmann::json;
using test::FakeDesk;
using test::FakeShortcuts;

// A command table holding the computer-use commands on a fake desk, and a
// recording event listener.
class ComputerCommands : public ::testing::Test {
 protected:
  ComputerCommands() {
    // The factories read the desk and shortcuts members when they are called, not now. A test may
    // therefore put another desk in place after construction, as long as it does so before the
    // first command that builds the state.
    use.set_factories([this] { return desk; }, [this] { return shortcuts; });
    register_commands(table, ComputerMembers(use));
    // Both events land in one list in order of arrival, so a test can check the order and the
    // number of stops and pauses together. The lock lets a listener run on another thread than the
    // test.
    for (const char* name : {"computer://stopped", "computer://paused"}) {
      events->listen(name, [this](std::string_view event, const std::string& payload) {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(event), json::parse(payload));
      });
    }
  }

  // The command's reply; a failed command answers {"error": text}.
  json call(const std::string& name, json args = json::object()) {
    const auto* entry = table.find(name);
    EXPECT_TRUE(entry && !entry->is_placeholder) << name;
    test::AnswerLog log;
    auto record = test::make_call(name, std::move(args), log);
    // Each call carries the fixture's sink, which is how events sent by a command reach the
    // listeners set up in the constructor.
    record.caller.events = events;
    // A command is registered either as a plain function, run here on the test's thread, or as a
    // coroutine, which is driven to its end before going on. Tests need not know which kind a name
    // has.
    if (auto* sync = std::get_if<core::SyncHandler>(&entry->handler)) {
      (*sync)(std::move(record));
    } else {
      test::await_blocking(run_task(std::get<core::TaskHandler>(entry->handler), std::move(record)));
    }
    // The answer is read only after it has arrived, since at(0) throws on an empty log.
    EXPECT_TRUE(log.wait_for(1));
    auto answer = log.answers().at(0);
    // An error is a command that failed outright, such as one with an unknown enumeration value. A
    // refusal is not an error: it is a normal answer with ok false and a refusal member, so tests
    // tell the two apart by which member is present.
    if (!answer) return json{{"error", answer.error()}};
    // Writing the answer out and parsing it again makes the tests compare the text form a client
    // would get.
    return json::parse(answer->dump());
  }

  // Starts a session and returns its id. It takes the chat through the permission question first
  // if needed, and a session that is already running is replaced by one with a new id.
  std::string begin(const std::string& chat = "chat-1", json options = json::object()) {
    // The ask must come before the answer, because an answer without an open question is refused.
    // A chat allowed earlier replies allowed true here, and the answer is skipped.
    if (call("computer_chat_ask", {{"chatId", chat}})["allowed"] == false) {
      call("computer_chat_answer", {{"chatId", chat}, {"allow", true}});
    }
    // The options are this function's own copy, so adding the chat does not change the caller's
    // object.
    options["chatId"] = chat;
    auto reply = call("computer_session_begin", {{"options", options}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["session"]["id"].get<std::string>();
  }

  // Returns a copy made under the lock, so a test can look through it while later events are still
  // being added.
  std::vector<std::pair<std::string, json>> events_seen() {
    std::lock_guard lock(mutex);
    return seen;
  }

  // Declared first, so it is set up before the other members and torn down after them.
  test::TempEnv env;
  // The test keeps its own pointer to the desk that the factory hands out, so a change made here
  // between two commands is seen by the second one.
  std::shared_ptr<FakeDesk> desk = std::make_shared<FakeDesk>();
  std::shared_ptr<FakeShortcuts> shortcuts = std::make_shared<FakeShortcuts>();
  std::shared_ptr<core::EventSink> events = std::make_shared<core::EventSink>();
  ComputerUse use;
  core::CommandTable table;
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> seen;
};

TEST_F(ComputerCommands, ChatPermissionAskAndAnswer) {
  struct Case {
    const char* what;
    const char* command;
    json args;
    json expected;  // the reply, or {"code", "message"} of the refusal
  };
  // The rows run in order on one fixture and build on each other. Chat c1 is answered too early,
  // asked twice, allowed once and then has no open question left; c2 is asked and refused before
  // the begin row relies on that refusal. Moving a row changes what the later ones should expect.
  const std::vector<Case> cases = {
      {"answer never asked", "computer_chat_answer", {{"chatId", "c1"}, {"allow", true}},
       {{"code", "invalid"}, {"message", "There is no open question about computer control in this chat."}}},
      {"blank ask", "computer_chat_ask", {{"chatId", " \t\u3000"}},
       {{"code", "invalid"}, {"message", "A chat is needed to ask about computer control."}}},
      {"blank answer", "computer_chat_answer", {{"chatId", ""}, {"allow", true}},
       {{"code", "invalid"}, {"message", "A chat is needed to ask about computer control."}}},
      {"first ask", "computer_chat_ask", {{"chatId", "  c1  "}}, {{"allowed", false}, {"ok", true}}},
      {"asked twice leaves one question", "computer_chat_ask", {{"chatId", "c1"}}, {{"allowed", false}, {"ok", true}}},
      {"padded answer names the same chat", "computer_chat_answer", {{"chatId", "c1 "}, {"allow", true}},
       {{"allowed", true}, {"ok", true}}},
      {"second answer", "computer_chat_answer", {{"chatId", "c1"}, {"allow", true}},
       {{"code", "invalid"}, {"message", "There is no open question about computer control in this chat."}}},
      {"allowed chat asks again", "computer_chat_ask", {{"chatId", "c1"}}, {{"allowed", true}, {"ok", true}}},
      {"chat answered no", "computer_chat_ask", {{"chatId", "c2"}}, {{"allowed", false}, {"ok", true}}},
      {"no", "computer_chat_answer", {{"chatId", "c2"}, {"allow", false}}, {{"allowed", false}, {"ok", true}}},
      {"begin for the refused chat", "computer_session_begin", {{"options", {{"chatId", "c2"}}}},
       {{"code", "needs_chat_permission"}, {"message", "The user has not allowed computer control in this chat."}}},
      {"begin with a blank chat", "computer_session_begin", {{"options", {{"chatId", "  "}}}},
       {{"code", "needs_chat_permission"}, {"message", "The user has not allowed computer control in this chat."}}},
      {"begin without options", "computer_session_begin", json::object(),
       {{"code", "needs_chat_permission"}, {"message", "The user has not allowed computer control in this chat."}}},
  };
  for (const auto& c : cases) {
    json reply = call(c.command, c.args);
    // A code member marks the expected value as a refusal, which is then wrapped in the common
    // refusal reply; other rows give the whole reply.
    if (c.expected.contains("code")) {
      EXPECT_EQ(reply, (json{{"ok", false}, {"refusal", c.expected}})) << c.what;
    } else {
      EXPECT_EQ(reply, c.expected) << c.what;
    }
  }
  // Padding is removed on begin too: " c1 " finds the permission given to "c1", and the session
  // stores the trimmed name.
  auto begun = call("computer_session_begin", {{"options", {{"chatId", " c1 "}}}});
  EXPECT_EQ(begun["session"]["chatId"], "c1");
}

TEST_F(ComputerCommands, FrameAgeIsClamped) {
  // The age is held between 5000 and 600000 milliseconds, both ends included: 4999 is raised to
  // 5000 and 600001 is cut to 600000. With no value given, the session gets 180000.
  const std::vector<std::pair<std::optional<uint64_t>, int64_t>> cases = {
      {4999, 5000}, {5000, 5000}, {600000, 600000}, {600001, 600000}, {123456, 123456}, {std::nullopt, 180000}};
  for (const auto& [given, expected] : cases) {
    json options = json::object();
    // For the empty case the member is left out altogether, which is what leads to the default.
    if (given) options["maxFrameAgeMs"] = *given;
    // Each round replaces the session of the round before, in the same chat, so the age read below
    // belongs to this round's options.
    begin("c", options);
    auto state = use.existing();
    // The session is read under its own mutex. The lock ends with the loop body, so it is not held
    // when the next round begins a new session.
    std::lock_guard lock(state->session_mutex);
    EXPECT_EQ(state->session->max_frame_age.count(), expected) << given.value_or(0);
  }
}

TEST_F(ComputerCommands, SessionLifecycle) {
  const std::string first = begin();
  const std::string second = begin();
  EXPECT_NE(first, second);
  // The id has the text form of a random UUID: 36 characters in groups of 8, 4, 4, 4 and 12. Index
  // 14 is the first character of the third group, which holds the version digit 4.
  EXPECT_EQ(second.size(), 36U);
  EXPECT_EQ(second[14], '4');
  // The first id is gone; an id differing only in case is another id.
  auto refused = call("computer_session_revoke_app", {{"sessionId", first}, {"appKey", "x"}});
  EXPECT_EQ(refused["refusal"]["code"], "no_session");
  std::string upper = second;
  // The cast to unsigned char matters because toupper is undefined for a negative char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(call("computer_session_revoke_app", {{"sessionId", upper}, {"appKey", "x"}})["refusal"]["message"],
            "There is no computer control session. Start one first.");

  // A wrong id ends nothing and the chords stay registered.
  EXPECT_EQ(call("computer_session_end", {{"sessionId", "nope"}}), (json{{"ended", false}, {"ok", true}}));
  // Two chords are registered for a running session, one to stop and one to pause. They must
  // survive an end that names another session, or the user could no longer stop the running one by
  // keyboard.
  EXPECT_EQ(shortcuts->registered.size(), 2U);
  EXPECT_EQ(call("computer_session_end", {{"sessionId", second}}), (json{{"ended", true}, {"ok", true}}));
  EXPECT_TRUE(shortcuts->registered.empty());
  EXPECT_EQ(call("computer_status")["session"], nullptr);
  // End with no session at all: false, nothing registered.
  EXPECT_EQ(call("computer_session_end", {{"sessionId", second}})["ended"], false);
}

// Frame ids: never reset, and a screenshot that is refused (stopped while
// capturing, a password field in focus) uses none.
TEST_F(ComputerCommands, RefusedScreenshotsUseNoFrameId) {
  desk->monitors = {{1, "one", 0, 0, 320, 200, 320, 200, 1.0F, true}};
  const std::string id = begin();
  auto first = call("computer_screen", {{"sessionId", id}});
  ASSERT_EQ(first["ok"], true) << first.dump().substr(0, 200);
  // The id is kept to compare with the last screenshot. In between come two refused ones and a new
  // session, and the next id must still be n + 1.
  const uint64_t n = first["frameId"];
  // The hook brings the stop in during the capture itself, after the command has already been let
  // through. The refusal shows that the stop is looked at again once the picture is taken.
  desk->on_capture = [this] { stop_computer_control(*use.existing(), StopReason::kUser); };
  auto stopped = call("computer_screen", {{"sessionId", id}});
  EXPECT_EQ(stopped["refusal"]["code"], "stopped") << stopped.dump().substr(0, 200);
  // Without this the later captures would stop the new session as well.
  desk->on_capture = nullptr;

  // The stop stays in force until a new session begins, so the password case needs a fresh one.
  const std::string next = begin();
  desk->focus = platform::ElementFacts{"Edit", "Password", true};
  auto withheld = call("computer_screen", {{"sessionId", next}});
  EXPECT_EQ(withheld["refusal"]["code"], "password_field");
  EXPECT_FALSE(withheld.contains("image"));
  desk->focus.reset();  // a focus that cannot be read withholds nothing
  // A screenshot without its image still counts as a frame and takes the next id.
  EXPECT_EQ(call("computer_screen", {{"sessionId", next}, {"options", {{"noImage", true}}}})["frameId"], n + 1);
}

TEST_F(ComputerCommands, StopAndPause) {
  const std::string id = begin();
  EXPECT_EQ(call("computer_stop")["session"]["stopped"], "user");
  // Control is already stopped, so the chord sends no second event and the first reason, user,
  // stands.
  shortcuts->press("ctrl+alt+escape");
  auto seen = events_seen();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].first, "computer://stopped");
  EXPECT_EQ(seen[0].second, (json{{"message", "The user stopped computer control."}, {"reason", "user"}}));
  // Stopped: a pause does nothing; a begin clears the stop.
  EXPECT_EQ(call("computer_pause")["paused"], false);
  const std::string next = begin();
  EXPECT_EQ(call("computer_status")["session"]["stopped"], nullptr);

  // Pause twice: one event, the window of the first pause kept.
  desk->front = test::app_window(7, "gedit", {0, 0, 100, 100});
  EXPECT_EQ(call("computer_pause")["paused"], true);
  desk->front = test::app_window(8, "other", {0, 0, 100, 100});
  shortcuts->press("ctrl+alt+space");
  EXPECT_EQ(events_seen().size(), 2U);
  EXPECT_EQ(events_seen()[1].first, "computer://paused");
  EXPECT_EQ(*use.existing()->window_at_pause, 7U);

  // Stop while paused clears the pause and its window.
  shortcuts->press("ctrl+alt+escape");
  // The reason tells the two ways of stopping apart: hotkey for the chord, user for the command.
  EXPECT_EQ(events_seen().back().second["reason"], "hotkey");
  EXPECT_FALSE(use.existing()->paused.load());
  EXPECT_FALSE(use.existing()->window_at_pause.has_value());

  // End while paused, then begin: the paused refusal until the answer.
  const std::string third = begin();
  EXPECT_EQ(call("computer_pause")["paused"], true);
  // The pause belongs to the shared state and not to the session, so ending the session does not
  // lift it. A new session must wait for the user's take-over answer.
  call("computer_session_end", {{"sessionId", third}});
  auto refused = call("computer_session_begin", {{"options", {{"chatId", "chat-1"}}}});
  EXPECT_EQ(refused["refusal"]["code"], "paused");
  // The answer lifts the pause although no session is left, hence the null session in the reply.
  // After that a begin works again.
  EXPECT_EQ(call("computer_takeover_answer", {{"continue", true}}),
            (json{{"ok", true}, {"paused", false}, {"session", nullptr}}));
  begin();
  (void)id;
  (void)next;
}

TEST_F(ComputerCommands, TakeoverBringsTheWindowBackOnlyFromOurWindow) {
  const std::string id = begin();
  auto editor = test::app_window(7, "gedit", {0, 0, 100, 100});
  desk->windows = {editor};
  call("computer_session_allow_app", {{"sessionId", id}, {"appKey", "gedit"}, {"scope", "session"}});
  // The editor is in front when the pause starts, so it is the window to return to.
  desk->front = editor;
  ASSERT_EQ(call("computer_pause")["paused"], true);
  auto own = test::app_window(9, "velto", {0, 0, 50, 50});
  own.is_self = true;
  // The user answers from the program's own window, marked by is_self. Only then has the front
  // been taken from the editor by the program itself, and window 7 gets the focus back.
  desk->front = own;
  auto answer = call("computer_takeover_answer", {{"continue", true}});
  EXPECT_EQ(answer["paused"], false);
  EXPECT_EQ(desk->focused, std::vector<uint64_t>{7});
  // Answered from another window: nothing is brought back.
  ASSERT_EQ(call("computer_pause")["paused"], true);
  // Window 3 is neither the program's own nor the one that was paused on, so the user chose it,
  // and taking the focus away from it would be wrong. The list of focused windows keeps its single
  // entry.
  desk->front = test::app_window(3, "mousepad", {0, 0, 10, 10});
  call("computer_takeover_answer", {{"continue", true}});
  EXPECT_EQ(desk->focused.size(), 1U);
  // continue false is a take-over stop.
  EXPECT_EQ(call("computer_takeover_answer", {{"continue", false}})["session"]["stopped"], "takeover");
}

TEST_F(ComputerCommands, AppApprovals) {
  const std::string id = begin();
  auto allow = [&](const std::string& key, const std::string& scope) {
    return call("computer_session_allow_app", {{"sessionId", id}, {"appKey", key}, {"scope", scope}});
  };
  // The key is trimmed and put in lower case before it is stored: "  Gedit.BIN " becomes
  // "gedit.bin".
  EXPECT_EQ(allow("  Gedit.BIN ", "session")["session"]["allowed"],
            json::parse(R"([{"key":"gedit.bin","scope":"session"}])"));
  // Allowing the same app again adds no second entry, and a once approval does not weaken the
  // session approval it already has.
  EXPECT_EQ(allow("gedit.bin", "once")["session"]["allowed"],
            json::parse(R"([{"key":"gedit.bin","scope":"session"}])"));
  // The new entry stands before gedit.bin, although it was allowed later.
  EXPECT_EQ(allow("abc", "once")["session"]["allowed"][0], (json{{"key", "abc"}, {"scope", "once"}}));
  // The block is checked against the key in lower case, so XTERM is caught like xterm, and the
  // user's approval cannot lift it.
  EXPECT_EQ(allow("XTERM", "session")["refusal"],
            (json{{"code", "blocked"}, {"message", "Terminals and shells are always off limits for computer control."}}));
  EXPECT_EQ(allow("pinentry-gtk-2", "session")["refusal"]["message"],
            "Sign-in and permission dialogs of the system are always off limits for computer control.");
  EXPECT_EQ(allow("   ", "session")["refusal"], (json{{"code", "invalid"}, {"message", "The app to allow has no name."}}));
  // Revoking an app that was never allowed is not refused and leaves both entries in place.
  auto revoked = call("computer_session_revoke_app", {{"sessionId", id}, {"appKey", "never"}});
  EXPECT_EQ(revoked["session"]["allowed"].size(), 2U);
  // Enumerations are read exactly.
  EXPECT_TRUE(allow("abc", "Once").contains("error"));
  EXPECT_NE(allow("abc", "Once")["error"].get<std::string>().find("scope"), std::string::npos);
}

TEST_F(ComputerCommands, HeldChordIsNullAndTriedAgain) {
  // The pause chord is held by something else, so registering it fails. The session still starts
  // and the reply gives null for that one chord, so the interface does not offer a key that would
  // do nothing.
  shortcuts->held = {"ctrl+alt+space"};
  // The permission steps are done by hand because begin() returns only the id, and this test needs
  // the whole reply.
  call("computer_chat_ask", {{"chatId", "c"}});
  call("computer_chat_answer", {{"chatId", "c"}, {"allow", true}});
  auto first = call("computer_session_begin", {{"options", {{"chatId", "c"}}}});
  EXPECT_EQ(first["stopShortcut"], "Ctrl+Alt+Esc");
  EXPECT_EQ(first["pauseShortcut"], nullptr);
  shortcuts->held.clear();
  // A new begin tries the missing chord again, now that it is free.
  auto second = call("computer_session_begin", {{"options", {{"chatId", "c"}}}});
  EXPECT_EQ(second["pauseShortcut"], "Ctrl+Alt+Space");
}

TEST_F(ComputerCommands, StatusPermissionsAndAutonomy) {
  auto status = call("computer_status");
  EXPECT_EQ(status["platform"], "linux");
  EXPECT_EQ(status["inputAvailable"], true);
  EXPECT_EQ(status["inputError"], nullptr);
  // No session has begun yet, so no chord is registered.
  EXPECT_EQ(status["stopShortcutActive"], false);
  EXPECT_EQ(status["session"], nullptr);
  EXPECT_EQ(status["shrinks"], false);

  // The query, the request and the reset all answer with the same full set of permissions, so one
  // value serves for the three calls.
  const json permissions = {{"ok", true}, {"permissions", {{"accessibility", true}, {"needed", false}, {"screenRecording", true}}}};
  EXPECT_EQ(call("computer_permissions"), permissions);
  EXPECT_EQ(call("computer_permission_request", {{"permission", "screen_recording"}}), permissions);
  EXPECT_EQ(call("computer_permission_reset", {{"permission", "accessibility"}}), permissions);
  EXPECT_TRUE(call("computer_permission_request", {{"permission", "camera"}}).contains("error"));

  // Without the desk's element tree a session can still begin, but it cannot be made autonomous.
  desk->tree = false;
  const std::string id = begin();
  EXPECT_EQ(call("computer_session_set_autonomous", {{"sessionId", id}, {"autonomous", true}})["refusal"]["code"],
            "unavailable");
  EXPECT_EQ(call("computer_status")["autonomyAvailable"], false);
  // When input does not work, begin is refused even for an allowed chat, and the desk's own text
  // is passed on both in the refusal and in the status.
  desk->input_error = core::Error::make(core::ErrorKind::kUnavailable, "no input here");
  auto refused = call("computer_session_begin", {{"options", {{"chatId", "chat-1"}}}});
  EXPECT_EQ(refused["refusal"], (json{{"code", "unavailable"}, {"message", "no input here"}}));
  EXPECT_EQ(call("computer_status")["inputError"], "no input here");
}

TEST_F(ComputerCommands, RequestAttentionFollowsTheSurfaceMode) {
  int shown = 0;
  HostWindow host;
  host.exists = [] { return true; };
  // Show, unminimize and focus share one counter, so 3 means that each ran once if none is
  // repeated.
  host.show = [&] { ++shown; };
  host.unminimize = [&] { ++shown; };
  host.focus = [&] { ++shown; };
  use.set_host_window(host);
  EXPECT_EQ(call("computer_request_attention"), (json{{"ok", true}}));
  EXPECT_EQ(shown, 3);
  // In panel mode the request still answers ok but leaves the window alone, so the counter stays
  // at 3.
  use.surface->mode = SurfaceMode::kPanel;
  EXPECT_EQ(call("computer_request_attention"), (json{{"ok", true}}));
  EXPECT_EQ(shown, 3);
}

TEST_F(ComputerCommands, WindowsAndGuard) {
  EXPECT_EQ(call("computer_guard")["refusal"]["code"], "no_session");
  const std::string id = begin();
  // No window is in front on the fake desk yet. The guard still answers ok true, because blocked
  // is its verdict and not a failure of the command.
  EXPECT_EQ(call("computer_guard"), (json{{"blockReason", "no_foreground"},
                                          {"foreground", nullptr},
                                          {"message", "No app window is in front, or a secure system screen is showing."},
                                          {"ok", true},
                                          {"verdict", "blocked"}}));
  auto editor = test::app_window(7, "gedit", {0, 0, 100, 100});
  // With a blank name the messages fall back to the app's key, gedit.
  editor.name = "  ";
  auto status = test::app_window(9, "velto", {0, 0, 10, 10});
  status.is_self = true;
  status.title = "Velto AI status";
  desk->windows = {status, editor};
  desk->front = editor;
  EXPECT_EQ(call("computer_guard")["message"], "gedit needs the user's approval before Velto AI controls it.");
  call("computer_session_allow_app", {{"sessionId", id}, {"appKey", "gedit"}, {"scope", "once"}});
  auto guard = call("computer_guard");
  EXPECT_EQ(guard["message"], "gedit is allowed in this session.");
  EXPECT_EQ(guard["foreground"]["foreground"], true);
  // The program's own window is left out, so one of the two windows is listed. The editor is still
  // allowed: asking the guard before this did not use up the once approval.
  auto windows = call("computer_windows");
  ASSERT_EQ(windows["windows"].size(), 1U);
  EXPECT_EQ(windows["windows"][0]["id"], 7);
  EXPECT_EQ(windows["windows"][0]["verdict"], "allowed");
}

TEST_F(ComputerCommands, LostTaskKeepsTheStateUsable) {
  // A desk that throws where a Result is expected, to stand for a command that breaks off halfway.
  struct Throwing : FakeDesk {
    core::Result<std::optional<platform::WindowFacts>> foreground_window() override {
      throw std::runtime_error("boom");
    }
  };
  // This must come before begin, which builds the state around whatever desk the factory returns
  // at that moment.
  desk = std::make_shared<Throwing>();
  const std::string id = begin();
  // The caller gets a fixed text, and the exception's own words do not appear in it.
  EXPECT_EQ(call("computer_guard"), (json{{"error", "The computer control task ended unexpectedly. Try again."}}));
  // The session outlives the lost command, and a further command can still reach the state.
  EXPECT_EQ(call("computer_status")["session"]["id"], id);
}

TEST(ComputerState, OnceCellIsSharedAndStopAllNeverCreatesIt) {
  ComputerUse use;
  // Atomic because either thread may be the one that runs the factory.
  std::atomic<int> made{0};
  use.set_factories(
      [&] {
        ++made;
        return std::make_shared<FakeDesk>();
      },
      [] { return std::shared_ptr<platform::GlobalShortcuts>(); });
  EXPECT_EQ(use.existing(), nullptr);
  std::shared_ptr<ComputerState> a;
  std::shared_ptr<ComputerState> b;
  // Both threads ask for the state while none exists yet. They must get the same object, and the
  // desk must be made once, or two states would each keep their own session and stop flag.
  std::thread one([&] { a = use.get(nullptr); });
  std::thread two([&] { b = use.get(nullptr); });
  one.join();
  two.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(made.load(), 1);
}

TEST(ComputerReplies, ShapeOfValuesAndRefusals) {
  struct Case {
    const char* what;
    Refusable<json> outcome;
    json expected;
  };
  // This error fills every optional part, while the plain refusal below leaves them out. An app is
  // written with null for a missing bundleId or exe, but an absent app, permission or sensitive
  // mark leaves no member at all.
  ComputerError full{"needs_confirmation", "m", AppInfo{"k", "n", std::nullopt, std::nullopt}, true,
                     OsPermission::kScreenRecording};
  // An object gets ok added beside its own members; any other value, such as 5, is put under
  // value.
  const std::vector<Case> cases = {
      {"object", json{{"b", 1}, {"a", 2}}, json{{"a", 2}, {"b", 1}, {"ok", true}}},
      {"not an object", json(5), json{{"ok", true}, {"value", 5}}},
      {"plain refusal", std::unexpected(ComputerError{"failed", "x", std::nullopt, false, std::nullopt}),
       json{{"ok", false}, {"refusal", {{"code", "failed"}, {"message", "x"}}}}},
      {"full refusal", std::unexpected(full),
       json{{"ok", false},
            {"refusal",
             {{"app", {{"bundleId", nullptr}, {"exe", nullptr}, {"key", "k"}, {"name", "n"}}},
              {"code", "needs_confirmation"},
              {"message", "m"},
              {"permission", "screen_recording"},
              {"sensitive", true}}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_json(c.outcome), c.expected) << c.what;
  }
  // Written with members in byte order of their names.
  EXPECT_EQ(core::AnswerValue(reply_json(json{{"zeta", 1}, {"Alpha", 2}})).dump(), R"({"Alpha":2,"ok":true,"zeta":1})");
}

TEST(ComputerReplies, PickDisplay) {
  using platform::MonitorInfo;
  const std::vector<MonitorInfo> displays = {{1, "a", 0, 0, 1000, 1000, 1000, 1000, 1.0F, false},
                                             {2, "b", 1000, 0, 1000, 1000, 1000, 1000, 1.0F, true}};
  // The window spans x 500 to 1500, so 500 of its 1000 columns lie on each display, and the
  // overlap is equal.
  auto window = test::app_window(5, "w", {500, 0, 1000, 100});  // half on each
  EXPECT_EQ(pick_display(displays, 9, window)->id, 2U);          // unknown id → the window; a tie → the later
  window.rect = {0, 0, 100, 100};
  EXPECT_EQ(pick_display(displays, 9, window)->id, 1U);
  // A known id decides alone, even against the primary display.
  EXPECT_EQ(pick_display(displays, 1, std::nullopt)->id, 1U);
  window.minimized = true;
  // A minimized window says nothing about where the user is looking, so its rectangle on the first
  // display is ignored.
  EXPECT_EQ(pick_display(displays, std::nullopt, window)->id, 2U);  // the primary
  EXPECT_FALSE(pick_display({}, std::nullopt, std::nullopt));
  // A name of blanks counts as missing, and the key is then used as it is, with its own spaces
  // kept.
  EXPECT_EQ(app_label(AppInfo{" key ", "  ", std::nullopt, std::nullopt}), " key ");
}

}  // namespace
}  // namespace velto::computer
