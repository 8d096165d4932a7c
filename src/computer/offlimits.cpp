#include "computer/offlimits.h"

#include <algorithm>
#include <array>

#include "computer/grid.h"

namespace velto::computer {
namespace {

struct OffLimitsClass {
  BlockReason reason;
  std::vector<std::string_view> process_names;
  std::vector<std::string_view> class_names;
};

const std::vector<OffLimitsClass>& linux_table() {
  static const std::vector<OffLimitsClass> table = {
    {BlockReason::kTerminal,
     {"xterm", "uxterm", "lxterm", "koi8rxterm", "gnome-terminal", "gnome-terminal-server", "kgx", "ptyxis", "konsole", "yakuake", "kitty", "alacritty", "wezterm", "wezterm-gui", "foot", "footclient", "ghostty", "tilix", "terminator", "guake", "xfce4-terminal", "lxterminal", "qterminal", "mate-terminal", "sakura", "terminology", "st", "urxvt", "urxvtd", "rxvt", "rxvt-unicode", "eterm", "aterm", "cool-retro-term", "tabby", "hyper", "warp", "blackbox", "contour", "rio", "termite", "deepin-terminal", "bash", "sh", "dash", "zsh", "fish", "ssh"},
     {"xterm", "uxterm", "gnome-terminal*", "org.gnome.console", "org.gnome.ptyxis", "kgx", "konsole", "yakuake", "kitty", "alacritty", "org.wezfurlong.wezterm", "foot", "com.mitchellh.ghostty", "tilix", "com.gexperts.tilix", "terminator", "guake", "xfce4-terminal", "lxterminal", "qterminal", "mate-terminal", "sakura", "terminology", "st-256color", "urxvt", "rxvt", "cool-retro-term", "tabby", "hyper", "blackbox", "termite"}},
    {BlockReason::kPasswordManager,
     {"keepassxc", "keepassx", "keepass2", "bitwarden", "1password", "enpass", "keeweb", "seahorse", "kwalletmanager", "kwalletmanager5", "kwalletmanager6", "qtpass", "nordpass", "proton-pass", "protonpass", "gnome-secrets", "secrets", "buttercup", "authy"},
     {"keepassxc", "keepassx", "keepass2", "bitwarden", "1password", "enpass", "keeweb", "seahorse", "org.gnome.seahorse.application", "kwalletmanager5", "kwalletmanager6", "qtpass", "nordpass", "proton pass", "org.gnome.world.secrets", "buttercup"}},
    {BlockReason::kSystemDialog,
     {"polkit-gnome-authentication-agent-1", "polkit-kde-authentication-agent-1", "polkit-mate-authentication-agent-1", "lxpolkit", "lxqt-policykit-agent", "xfce-polkit", "pinentry*", "gcr-prompter", "ssh-askpass*", "ksshaskpass", "x11-ssh-askpass", "lxqt-openssh-askpass", "kdesu", "kdesudo", "gksu", "gksudo", "pkexec", "xscreensaver*", "xsecurelock", "i3lock", "slock", "light-locker", "gnome-screensaver-dialog", "mate-screensaver-dialog", "xfce4-screensaver-dialog", "cinnamon-screensaver", "kscreenlocker_greet", "lightdm-gtk-greeter", "slick-greeter"},
     {"polkit-gnome-authentication-agent-1", "polkit-kde-authentication-agent-1", "lxpolkit", "pinentry*", "gcr-prompter", "ssh-askpass*", "ksshaskpass", "kdesu", "xscreensaver", "i3lock"}},
    {BlockReason::kSecuritySettings,
     {"gnome-control-center", "systemsettings", "systemsettings5", "kcmshell5", "kcmshell6", "xfce4-settings-manager", "mate-control-center", "cinnamon-settings", "lxqt-config", "users-admin", "gnome-system-monitor", "plasma-systemmonitor", "ksysguard", "xfce4-taskmanager", "lxtask", "mate-system-monitor", "dconf-editor", "gconf-editor", "gufw", "firewall-config", "gparted", "gnome-disks", "synaptic", "gnome-software", "plasma-discover", "software-properties-gtk", "software-properties-qt", "pamac-manager"},
     {"gnome-control-center", "org.gnome.settings", "systemsettings", "kcmshell*", "xfce4-settings-manager", "gnome-system-monitor", "org.gnome.systemmonitor", "plasma-systemmonitor", "dconf-editor", "ca.desrt.dconf-editor", "gufw", "firewall-config", "gparted", "gnome-disks", "org.gnome.diskutility", "synaptic", "gnome-software", "org.gnome.software", "plasma-discover"}},
    {BlockReason::kLauncher,
     {"rofi", "dmenu", "krunner", "ulauncher", "albert", "synapse", "kupfer", "wofi", "fuzzel", "bemenu", "tofi", "xfce4-appfinder", "gmrun", "grun", "lxqt-runner", "cerebro"},
     {"rofi", "dmenu", "krunner", "ulauncher", "albert", "synapse", "kupfer", "xfce4-appfinder", "gmrun", "lxqt-runner"}},
  };
  return table;
}

const std::vector<OffLimitsClass>& windows_table() {
  static const std::vector<OffLimitsClass> table = {
    {BlockReason::kTerminal,
     {"cmd.exe", "powershell.exe", "pwsh.exe", "powershell_ise.exe", "windowsterminal.exe", "wt.exe", "openconsole.exe", "conhost.exe", "wsl.exe", "wslhost.exe", "bash.exe", "sh.exe", "zsh.exe", "mintty.exe", "git-bash.exe", "alacritty.exe", "wezterm-gui.exe", "wezterm.exe", "hyper.exe", "tabby.exe", "kitty.exe", "putty.exe", "kitty_portable.exe", "conemu.exe", "conemu64.exe", "conemuc.exe", "conemuc64.exe", "cmder.exe", "warp.exe", "mobaxterm.exe", "securecrt.exe", "termius.exe", "fluentterminal.systemtray.exe", "fluentterminal.app.exe", "nu.exe", "ssh.exe", "ubuntu.exe", "debian.exe", "ghostty.exe", "rio.exe"},
     {"consolewindowclass", "cascadia_hosting_window_class", "pseudoconsolewindow", "mintty", "putty", "virtualconsoleclass"}},
    {BlockReason::kPasswordManager,
     {"1password.exe", "bitwarden.exe", "keepass.exe", "keepassxc.exe", "lastpass.exe", "dashlane.exe", "nordpass.exe", "protonpass.exe", "proton pass.exe", "enpass.exe", "roboform.exe", "keeperpasswordmanager.exe", "keeper.exe", "passwordboss.exe", "stickypassword.exe", "keeweb.exe", "authy desktop.exe", "kpxc.exe"},
     {}},
    {BlockReason::kSystemDialog,
     {"consent.exe", "logonui.exe", "lockapp.exe", "credentialuibroker.exe", "credwiz.exe", "winlogon.exe", "lsass.exe", "userinit.exe", "securityhealthsystray.exe", "smartscreen.exe", "dwwin.exe", "windowsdefendersecuritycenter.exe", "cloudexperiencehost.exe", "pickerhost.exe"},
     {"credential dialog xaml host", "$$$secure uap dummy window class for interim dialog"}},
    {BlockReason::kSecuritySettings,
     {"systemsettings.exe", "sechealthui.exe", "securityhealthhost.exe", "useraccountcontrolsettings.exe", "mmc.exe", "regedit.exe", "taskmgr.exe", "gpedit.msc", "netplwiz.exe", "certmgr.msc", "msconfig.exe", "systempropertiesadvanced.exe", "systempropertiesprotection.exe", "wf.msc", "control.exe", "computerdefaults.exe", "optionalfeatures.exe", "perfmon.exe", "eventvwr.exe"},
     {}},
    {BlockReason::kLauncher,
     {"searchapp.exe", "searchhost.exe", "searchui.exe", "cortana.exe", "powertoys.powerlauncher.exe", "powertoys.run.exe", "flow.launcher.exe", "wox.exe", "keypirinha-x64.exe", "keypirinha-x86.exe", "launchy.exe", "listary.exe", "ueli.exe", "raycast.exe"},
     {}},
  };
  return table;
}

const std::vector<OffLimitsClass>& table_for(PlatformKind kind) {
  return kind == PlatformKind::kWindows ? windows_table() : linux_table();
}

bool matches(std::string_view pattern, std::string_view name) {
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == name;
}

bool any_match(const std::vector<std::string_view>& patterns, std::string_view name) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](std::string_view pattern) { return matches(pattern, name); });
}

// ASCII lower case: the names compared here are program and class names,
// and the patterns are ASCII.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string file_name_of(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string_view block_reason_text(BlockReason reason) {
  switch (reason) {
    case BlockReason::kOwnApp: return "own_app";
    case BlockReason::kTerminal: return "terminal";
    case BlockReason::kPasswordManager: return "password_manager";
    case BlockReason::kSystemDialog: return "system_dialog";
    case BlockReason::kSecuritySettings: return "security_settings";
    case BlockReason::kLauncher: return "launcher";
    case BlockReason::kElevated: return "elevated";
    case BlockReason::kNoForeground: return "no_foreground";
  }
  return "";
}

std::string_view block_reason_message(BlockReason reason) {
  switch (reason) {
    case BlockReason::kOwnApp: return "Velto AI does not control its own window.";
    case BlockReason::kTerminal: return "Terminals and shells are always off limits for computer control.";
    case BlockReason::kPasswordManager: return "Password managers are always off limits for computer control.";
    case BlockReason::kSystemDialog:
      return "Sign-in and permission dialogs of the system are always off limits for computer control.";
    case BlockReason::kSecuritySettings:
      return "System settings for security and accounts are always off limits for computer control.";
    case BlockReason::kLauncher:
      return "The Run dialog and system launchers run whatever is typed into them, so they are always off limits for computer control.";
    case BlockReason::kElevated:
      return "This window runs with administrator rights and is always off limits for computer control.";
    case BlockReason::kNoForeground: return "No app window is in front, or a secure system screen is showing.";
  }
  return "";
}

std::string_view guard_verdict_text(GuardVerdict verdict) {
  switch (verdict) {
    case GuardVerdict::kAllowed: return "allowed";
    case GuardVerdict::kNeedsApproval: return "needs_approval";
    case GuardVerdict::kBlocked: return "blocked";
  }
  return "";
}

std::optional<BlockReason> offlimits_class_of_name(PlatformKind kind, std::string_view key) {
  for (const auto& entry : table_for(kind)) {
    if (any_match(entry.process_names, key)) return entry.reason;
  }
  return std::nullopt;
}

std::optional<BlockReason> offlimits_reason(PlatformKind kind, const WindowFacts& window) {
  if (window.is_self) return BlockReason::kOwnApp;
  if (window.elevated.value_or(false)) return BlockReason::kElevated;
  if (window.launcher) return BlockReason::kLauncher;
  std::vector<std::string> candidates;
  const auto add = [&](std::string name) {
    name = ascii_lower(name);
    if (name.empty() || std::find(candidates.begin(), candidates.end(), name) != candidates.end()) return;
    candidates.push_back(std::move(name));
  };
  add(window.key);
  if (window.bundle_id) add(*window.bundle_id);
  if (window.exe) add(file_name_of(*window.exe));
  if (candidates.empty()) return BlockReason::kSystemDialog;
  std::vector<std::string> pieces;
  const std::string class_name = ascii_lower(window.class_name);
  size_t start = 0;
  for (;;) {
    const size_t nul = class_name.find('\0', start);
    pieces.push_back(class_name.substr(start, nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  for (const auto& entry : table_for(kind)) {
    for (const auto& candidate : candidates) {
      if (any_match(entry.process_names, candidate)) return entry.reason;
    }
    for (const auto& piece : pieces) {
      if (!piece.empty() && any_match(entry.class_names, piece)) return entry.reason;
    }
  }
  return std::nullopt;
}

Verdict guard_verdict(PlatformKind kind, const std::vector<std::string>& approved_keys,
                      const WindowFacts& window) {
  if (auto reason = offlimits_reason(kind, window)) return {GuardVerdict::kBlocked, reason};
  const std::string key = ascii_lower(window.key);
  if (std::find(approved_keys.begin(), approved_keys.end(), key) != approved_keys.end()) {
    return {GuardVerdict::kAllowed, std::nullopt};
  }
  return {GuardVerdict::kNeedsApproval, std::nullopt};
}

namespace {

bool skipped(const WindowFacts& window) {
  return window.minimized || window.rect.width <= 0 || window.rect.height <= 0 ||
         (window.is_self && window.capture_excluded);
}

}  // namespace

std::vector<platform::DeskRect> hidden_areas(PlatformKind kind, const std::vector<WindowFacts>& windows,
                                             const platform::DeskRect& display) {
  std::vector<platform::DeskRect> out;
  std::vector<platform::DeskRect> occluders;
  for (const auto& window : windows) {
    if (skipped(window)) continue;
    if (offlimits_reason(kind, window)) {
      if (auto visible = rect_intersection(window.rect, display)) {
        for (const auto& piece : rect_difference(*visible, occluders)) out.push_back(piece);
      }
    }
    occluders.push_back(window.rect);
  }
  return out;
}

std::vector<platform::DeskRect> own_visible_areas(const std::vector<WindowFacts>& windows,
                                                  const platform::DeskRect& display) {
  std::vector<platform::DeskRect> out;
  std::vector<platform::DeskRect> occluders;
  for (const auto& window : windows) {
    if (skipped(window)) continue;
    if (window.is_self) {
      if (auto visible = rect_intersection(window.rect, display)) {
        for (const auto& piece : rect_difference(*visible, occluders)) out.push_back(piece);
      }
    }
    occluders.push_back(window.rect);
  }
  return out;
}

}  // namespace velto::computer
