/*
 * Carries a computer-control session through its life: a chat is granted permission, a session
 * begins, apps are approved or revoked, control is paused, resumed or stopped, and the session
 * ends. ComputerState holds at most one session, guarded by the session lock, while chat
 * permissions, the stop reason, the window at the pause and the two chords have locks of their
 * own. An operation on a named session takes the session lock before require_session and answers
 * with a view built under that same lock.
 */
#include "computer/session_ops.h"

#include <algorithm>
#include <thread>

#include "computer/offlimits.h"
#include "computer/records_json.h"
#include "computer/stop_control.h"
#include "computer/text_rules.h"
#include "core/random_id.h"

namespace velto::computer {

namespace {

constexpr const char* kNoSession = "There is no computer control session. Start one first.";
constexpr const char* kPausedText =
    "The user moved the mouse or pressed a key, so computer control is paused. Nothing runs until the "
    "user decides whether to take over or to let Velto AI continue.";
constexpr const char* kAutonomyText =
    "Autonomous computer control is available on Windows only for now. On this system Velto AI cannot "
    "yet read what a click would press, so every action is confirmed.";

// Both allow_app and revoke_app pass keys through here, so " Notepad.EXE " and "notepad.exe" name
// the same approval.
std::string app_key_of(const std::string& app_key) { return lower_unicode(trim_unicode(app_key)); }

// Registers one chord when its flag is false; answers whether it is registered now.
bool ensure_chord(ComputerState& state, ChordFlag& flag, std::string_view chord,
                  platform::GlobalShortcuts::Handler handler) {
  // The lock covers both the test and the registration, so two sessions starting together cannot
  // register the chord twice. A failed registration leaves the flag false, and the next
  // session_begin tries again.
  std::lock_guard lock(flag.mutex);
  if (!flag.registered && state.shortcuts) {
    flag.registered = state.shortcuts->register_chord(chord, std::move(handler)).has_value();
  }
  return flag.registered;
}

}  // namespace

// Returns the trimmed id, which is the form stored in the permission sets; session_begin trims its
// chat id in the same way before looking it up.
Refusable<std::string> require_chat_id(const std::string& chat_id) {
  std::string trimmed = trim_unicode(chat_id);
  if (trimmed.empty()) return refuse("invalid", "A chat is needed to ask about computer control.");
  return trimmed;
}

// The pointer leads into state.session, so the caller must hold the session lock for as long as it
// uses it. The id of a session that has since been replaced is refused just like a missing
// session.
Refusable<ComputerSession*> require_session(ComputerState& state, const std::string& id) {
  if (!state.session || state.session->id != id) return refuse("no_session", kNoSession);
  return &*state.session;
}

// An empty result means that nothing is stopped and the caller may go on.
std::optional<ComputerError> stopped_refusal(ComputerState& state) {
  auto reason = current_stop_reason(state);
  if (!reason) return std::nullopt;
  return ComputerError{"stopped",
                       std::string(stop_reason_message(*reason)) +
                           " Do not continue. Tell the user what was done so far.",
                       std::nullopt, false, std::nullopt};
}

ComputerError paused_refusal() { return ComputerError{"paused", kPausedText, std::nullopt, false, std::nullopt}; }

std::optional<ComputerError> autonomy_available(ComputerState& state) {
  if (state.platform->tree_available()) return std::nullopt;
  return ComputerError{"unavailable", kAutonomyText, std::nullopt, false, std::nullopt};
}

// Without a value the limit is three minutes; otherwise 1000 ms is raised to 5000 and 900000 ms is
// lowered to 600000.
std::chrono::milliseconds clamp_frame_age(std::optional<uint64_t> ms) {
  if (!ms) return std::chrono::milliseconds(180'000);
  return std::chrono::milliseconds(std::clamp<uint64_t>(*ms, 5'000, 600'000));
}

Refusable<nlohmann::json> chat_ask(ComputerState& state, const std::string& chat_id) {
  auto chat = require_chat_id(chat_id);
  if (!chat) return std::unexpected(chat.error());
  std::lock_guard lock(state.chat_mutex);
  if (state.chat_permissions.allowed_chats.contains(*chat)) return nlohmann::json{{"allowed", true}};
  // The open questions form a set, so asking twice in one chat still leaves a single question to
  // answer.
  state.chat_permissions.open_questions.insert(*chat);
  return nlohmann::json{{"allowed", false}};
}

Refusable<nlohmann::json> chat_answer(ComputerState& state, const std::string& chat_id, bool allow) {
  auto chat = require_chat_id(chat_id);
  if (!chat) return std::unexpected(chat.error());
  std::lock_guard lock(state.chat_mutex);
  // Answering uses up the question, so a yes counts only after a chat_ask for the same chat, and a
  // second answer is refused.
  if (state.chat_permissions.open_questions.erase(*chat) == 0) {
    return refuse("invalid", "There is no open question about computer control in this chat.");
  }
  // A no is not stored; the next chat_ask simply opens the question again.
  if (allow) state.chat_permissions.allowed_chats.insert(*chat);
  return nlohmann::json{{"allowed", allow}};
}

// Takes the shared pointer and not a plain reference because the chord handlers registered below
// keep a copy and can run long after this call has returned.
Refusable<nlohmann::json> session_begin(const std::shared_ptr<ComputerState>& shared,
                                        const std::optional<BeginOptions>& options) {
  ComputerState& state = *shared;
  // 1. The chat's permission.
  std::string chat = options && options->chat_id ? trim_unicode(*options->chat_id) : std::string();
  // A missing or blank chat id skips the lookup and is refused like a chat without permission.
  bool allowed = false;
  if (!chat.empty()) {
    std::lock_guard lock(state.chat_mutex);
    allowed = state.chat_permissions.allowed_chats.contains(chat);
  }
  if (!allowed) {
    return refuse("needs_chat_permission", "The user has not allowed computer control in this chat.");
  }
  // 2. A pending pause.
  if (state.paused.load()) return std::unexpected(paused_refusal());
  // 3. Input readiness.
  if (auto ready = state.platform->check_input(); !ready) {
    return std::unexpected(platform_refusal(ready.error()));
  }
  // 4. Autonomy.
  const bool autonomous = options && options->autonomous;
  // Checked before any state is changed, so a refusal here leaves a running session as it was.
  if (autonomous) {
    if (auto refusal = autonomy_available(state)) return std::unexpected(*refusal);
  }
  // 5, 6. The new session replaces any old one.
  nlohmann::json view;
  {
    std::lock_guard lock(state.session_mutex);
    // The stop flag and its reason belong to the previous session; left set, they would refuse the
    // new session's first screenshot. The reason lock is taken inside the session lock, here as in
    // session_end, and other code that needs both should keep that order.
    state.stopped.exchange(false);
    {
      std::lock_guard reason_lock(state.stop_reason_mutex);
      state.stop_reason.reset();
    }
    ComputerSession session;
    session.id = core::new_uuid_v4();
    session.chat_id = chat;
    session.autonomous = autonomous;
    session.max_frame_age = clamp_frame_age(options ? options->max_frame_age_ms : std::nullopt);
    state.session = std::move(session);
    state.active.exchange(true);
    // Built while the lock is still held, because another call may replace the session as soon as
    // it is released.
    view = session_view_json(state);
  }
  // 7, 8. The chords; the handlers act on the press only.
  const bool stop_active = ensure_chord(state, *state.stop_shortcut_registered, "ctrl+alt+escape",
                                        [shared](bool pressed) {
                                          if (pressed) stop_computer_control(*shared, StopReason::kHotkey);
                                        });
  const bool pause_active = ensure_chord(state, *state.pause_shortcut_registered, "ctrl+alt+space",
                                         [shared](bool pressed) {
                                           if (pressed) pause_computer_control(*shared);
                                         });
  // A chord that could not be registered shows up as a null label and does not keep the session
  // from starting.
  return nlohmann::json{{"session", std::move(view)},
                        {"stopShortcut", stop_active ? nlohmann::json(kStopShortcutLabel) : nlohmann::json(nullptr)},
                        {"pauseShortcut", pause_active ? nlohmann::json(kPauseShortcutLabel) : nlohmann::json(nullptr)}};
}

// An id that does not match ends nothing, and a session running under another id keeps its chords.
// When no session exists at all, the reply is "ended" false, but chords still registered are
// released.
nlohmann::json session_end(ComputerState& state, const std::string& session_id) {
  bool ended = false;
  bool none_left = false;
  {
    std::lock_guard lock(state.session_mutex);
    if (state.session && state.session->id == session_id) {
      state.session.reset();
      state.active.exchange(false);
      state.stopped.exchange(false);
      std::lock_guard reason_lock(state.stop_reason_mutex);
      state.stop_reason.reset();
      ended = true;
    }
    none_left = !state.session;
  }
  if (none_left) {
    {
      // The stop lock comes before the pause lock; other code that holds both must take them in
      // this order, or the two could deadlock.
      std::lock_guard stop_lock(state.stop_shortcut_registered->mutex);
      std::lock_guard pause_lock(state.pause_shortcut_registered->mutex);
      // The flag is cleared along with the registration, otherwise ensure_chord would take the
      // chord for registered and skip it in the next session.
      if (state.stop_shortcut_registered->registered) {
        if (state.shortcuts) state.shortcuts->unregister_chord("ctrl+alt+escape");
        state.stop_shortcut_registered->registered = false;
      }
      if (state.pause_shortcut_registered->registered) {
        if (state.shortcuts) state.shortcuts->unregister_chord("ctrl+alt+space");
        state.pause_shortcut_registered->registered = false;
      }
    }
  }
  return {{"ended", ended}};
}

Refusable<nlohmann::json> allow_app(ComputerState& state, const std::string& session_id,
                                    const std::string& app_key, AppScope scope) {
  const std::string key = app_key_of(app_key);
  if (key.empty()) return refuse("invalid", "The app to allow has no name.");
  // Comes before the session check, so a name on an off-limits list is refused as blocked
  // whichever session id was passed.
  if (auto reason = offlimits_class_of_name(state.platform->platform_kind(), key)) {
    return refuse("blocked", std::string(block_reason_message(*reason)));
  }
  std::lock_guard lock(state.session_mutex);
  auto session = require_session(state, session_id);
  if (!session) return std::unexpected(session.error());
  auto& apps = (*session)->allowed_apps;
  auto found = apps.find(key);
  // An approval for one use never weakens one for the whole session: a key held as kSession stays
  // so when kOnce arrives, while kOnce followed by kSession is raised.
  if (!(scope == AppScope::kOnce && found != apps.end() && found->second == AppScope::kSession)) {
    apps[key] = scope;
  }
  (*session)->clear_baselines();
  return nlohmann::json{{"session", session_view_json(state)}};
}

// Revoking a key that was never approved changes nothing and gets the same kind of reply.
Refusable<nlohmann::json> revoke_app(ComputerState& state, const std::string& session_id,
                                     const std::string& app_key) {
  std::lock_guard lock(state.session_mutex);
  auto session = require_session(state, session_id);
  if (!session) return std::unexpected(session.error());
  (*session)->allowed_apps.erase(app_key_of(app_key));
  return nlohmann::json{{"session", session_view_json(state)}};
}

Refusable<nlohmann::json> set_autonomous(ComputerState& state, const std::string& session_id, bool autonomous) {
  // Only switching on needs the window tree; switching off works on every platform.
  if (autonomous) {
    if (auto refusal = autonomy_available(state)) return std::unexpected(*refusal);
  }
  std::lock_guard lock(state.session_mutex);
  auto session = require_session(state, session_id);
  if (!session) return std::unexpected(session.error());
  (*session)->autonomous = autonomous;
  (*session)->clear_baselines();
  return nlohmann::json{{"session", session_view_json(state)}};
}

nlohmann::json pause_command(ComputerState& state) { return {{"paused", pause_computer_control(state)}}; }

// Answers the question raised by a pause. On a no, control is stopped before the session lock is
// taken, as in stop_command. On a yes, the session is made ready to continue and the pause is
// lifted; without a pause, a yes only returns the current view.
nlohmann::json takeover_answer(ComputerState& state, bool continue_control) {
  if (!continue_control) {
    stop_computer_control(state, StopReason::kTakeover);
    std::lock_guard lock(state.session_mutex);
    return {{"paused", state.paused.load()}, {"session", session_view_json(state)}};
  }
  std::lock_guard lock(state.session_mutex);
  if (state.paused.load()) {
    std::optional<uint64_t> at_pause;
    {
      std::lock_guard pause_lock(state.window_at_pause_mutex);
      // Taking the handle out also clears it, so the window noted at this pause cannot be used for
      // a later one.
      at_pause = std::exchange(state.window_at_pause, std::nullopt);
    }
    if (state.session) {
      ComputerSession& session = *state.session;
      // The user may have changed the screen during the pause, so the frame and the baselines from
      // before it no longer count.
      session.last_frame.reset();
      session.clear_baselines();
      auto front = state.platform->foreground_window();
      // The focus is moved only when one of our own windows is in front, for instance because the
      // user has just answered there; any other front window is left alone.
      if (front && *front && (*front)->is_self) {
        auto windows = app_windows(*state.platform);
        if (windows) {
          const auto kind = state.platform->platform_kind();
          const auto approved = session.approved_keys();
          std::optional<platform::WindowFacts> target;
          // The window at the pause is tried first, then the last foreign window seen by a
          // screenshot. If handles 7 and 9 are the candidates and 7 has been closed, 9 is taken. A
          // candidate must still be listed, must not be ours and must be allowed in this session.
          for (const auto& candidate : {at_pause, session.last_window}) {
            if (!candidate || target) continue;
            for (const auto& window : *windows) {
              if (window.handle == *candidate && !window.is_self &&
                  guard_verdict(kind, approved, window).verdict == GuardVerdict::kAllowed) {
                target = window;
                break;
              }
            }
          }
          // If no window fits or the focus call fails, control resumes all the same, without the
          // wait.
          if (target && state.platform->focus_window(*target)) {
            state.platform->sleep(std::chrono::milliseconds(250));
          }
        }
      }
    }
    // Cleared last, so that session_begin, which reads the flag without the session lock, keeps
    // refusing while the focus is being moved.
    state.paused.exchange(false);
  }
  return {{"paused", state.paused.load()}, {"session", session_view_json(state)}};
}

nlohmann::json stop_command(ComputerState& state) {
  stop_computer_control(state, StopReason::kUser);
  std::lock_guard lock(state.session_mutex);
  return {{"session", session_view_json(state)}};
}

// Works without a session, whose view is then null. The chord lock and the session lock are taken
// one after the other and never nested. The stop label is sent in every case, with a separate flag
// that tells whether the chord is registered.
nlohmann::json computer_status(ComputerState& state, const HostWindow& host) {
  auto input = state.platform->check_input();
  const bool tree = state.platform->tree_available();
  bool stop_active = false;
  {
    std::lock_guard lock(state.stop_shortcut_registered->mutex);
    stop_active = state.stop_shortcut_registered->registered;
  }
  nlohmann::json view;
  {
    std::lock_guard lock(state.session_mutex);
    view = session_view_json(state);
  }
  return {{"platform", state.platform->platform_kind() == platform::PlatformKind::kWindows ? "windows"
                       : state.platform->platform_kind() == platform::PlatformKind::kMac ? "macos"
                                                                                         : "linux"},
          {"inputAvailable", input.has_value()},
          {"inputError", input ? nlohmann::json(nullptr) : nlohmann::json(input.error().message)},
          {"treeAvailable", tree},
          {"autonomyAvailable", tree},
          {"stopShortcut", kStopShortcutLabel},
          {"stopShortcutActive", stop_active},
          {"pauseShortcut", kPauseShortcutLabel},
          {"shrinks", host.shrinks},
          {"glows", host.glows},
          {"session", std::move(view)}};
}

// The mode is copied out so that the window callbacks run without the surface lock. Each callback
// may be unset and is tested before its call; the reply is an empty object whether or not the
// window was raised.
nlohmann::json request_attention(SurfaceState& surface, const HostWindow& host) {
  SurfaceMode mode;
  {
    std::lock_guard lock(surface.mutex);
    mode = surface.mode;
  }
  if (mode == SurfaceMode::kWindow && host.exists && host.exists()) {
    if (host.show) host.show();
    if (host.unminimize) host.unminimize();
    if (host.focus) host.focus();
  }
  return nlohmann::json::object();
}

core::Result<std::vector<platform::WindowFacts>> app_windows(platform::DeskPlatform& desk) {
  auto windows = TRY(desk.list_windows());
  // Both conditions are needed: a foreign window that happens to carry the same title stays in the
  // list, and so do our other windows.
  std::erase_if(windows, [](const platform::WindowFacts& window) {
    return window.is_self && window.title == kStatusWindowTitle;
  });
  return windows;
}

Refusable<nlohmann::json> computer_windows(ComputerState& state) {
  std::lock_guard lock(state.session_mutex);
  if (!state.session) return refuse("no_session", kNoSession);
  auto front = state.platform->foreground_window();
  if (!front) return std::unexpected(platform_refusal(front.error()));
  auto windows = app_windows(*state.platform);
  if (!windows) return std::unexpected(platform_refusal(windows.error()));
  const auto kind = state.platform->platform_kind();
  const auto approved = state.session->approved_keys();
  nlohmann::json list = nlohmann::json::array();
  for (const auto& window : *windows) {
    // Windows are matched by handle, since two windows of one app can share key, name and title.
    const bool is_front = *front && (*front)->handle == window.handle;
    list.push_back(window_entry_json(window, guard_verdict(kind, approved, window), is_front));
  }
  // Sent separately from the list because the front window may be missing there, as when it is our
  // status window, which app_windows removes.
  nlohmann::json foreground = nullptr;
  if (*front) foreground = window_entry_json(**front, guard_verdict(kind, approved, **front), true);
  return nlohmann::json{{"windows", std::move(list)}, {"foreground", std::move(foreground)}};
}

Refusable<nlohmann::json> computer_guard(ComputerState& state) {
  std::lock_guard lock(state.session_mutex);
  if (!state.session) return refuse("no_session", kNoSession);
  auto front = state.platform->foreground_window();
  if (!front) return std::unexpected(platform_refusal(front.error()));
  // Having no front window is not an error here but a blocked verdict, so the caller gets a
  // message it can show.
  if (!*front) {
    return nlohmann::json{{"foreground", nullptr},
                          {"verdict", "blocked"},
                          {"blockReason", "no_foreground"},
                          {"message", block_reason_message(BlockReason::kNoForeground)}};
  }
  const auto& window = **front;
  const Verdict verdict = guard_verdict(state.platform->platform_kind(), state.session->approved_keys(), window);
  // The name is shown untrimmed when it holds more than white space, otherwise the key stands in
  // for it.
  const std::string shown = trim_unicode(window.name).empty() ? window.key : window.name;
  std::string message;
  switch (verdict.verdict) {
    case GuardVerdict::kAllowed: message = shown + " is allowed in this session."; break;
    case GuardVerdict::kNeedsApproval:
      message = shown + " needs the user's approval before Velto AI controls it.";
      break;
    // Reads the reason without a test, so guard_verdict has to set one with every kBlocked
    // verdict.
    case GuardVerdict::kBlocked: message = std::string(block_reason_message(*verdict.reason)); break;
  }
  return nlohmann::json{{"foreground", window_entry_json(window, verdict, true)},
                        {"verdict", guard_verdict_text(verdict.verdict)},
                        {"blockReason", verdict.reason ? nlohmann::json(block_reason_text(*verdict.reason))
                                                       : nlohmann::json(nullptr)},
                        {"message", std::move(message)}};
}

// A fixed answer that depends on neither the state nor the platform.
nlohmann::json permissions_reply() {
  return {{"permissions", {{"needed", false}, {"accessibility", true}, {"screenRecording", true}}}};
}


}  // namespace velto::computer
