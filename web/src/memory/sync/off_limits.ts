// The fixed sentence naming what computer control never touches.
export function offLimitsText(onMac: boolean): string {
  return onMac
    ? "Always off limits, and not a setting: Velto AI itself, terminals and shells, password managers, sign-in and permission dialogs, Spotlight and other launchers, and System Settings."
    : "Always off limits, and not a setting: Velto AI itself, terminals and shells, password managers, sign-in and permission dialogs, the Run dialog and system launchers, security settings and windows with administrator rights.";
}
