// The fixed texts around computer control: the beta note and badge, the Mac
// note and what stays off limits whatever the user allows.
const BETA_NOTES: Record<string, string> = {
  "computer-control":
    "Beta: computer control is new and not proven in every app yet. Watch what it does, and stop it when it goes wrong.",
};

export function betaNote(feature: string): string | null {
  return Object.hasOwn(BETA_NOTES, feature) ? BETA_NOTES[feature] : null;
}

export function BetaBadge({ feature }: { feature: string }) {
  const note = betaNote(feature);
  if (!note) return null;
  return (
    <span title={note} className="ml-2 rounded bg-amber-500/20 px-1.5 py-0.5 text-[10px] font-semibold uppercase text-amber-600">
      Beta
    </span>
  );
}

export function macComputerControlNote(onMac: boolean): string | null {
  return onMac
    ? "On a Mac, computer control is not fully tested yet. It may miss a click or fail to start. Watch it closely, and stop it when it goes wrong."
    : null;
}

export function offLimitsText(onMac: boolean): string {
  return onMac
    ? "Always off limits, and not a setting: Velto AI itself, terminals and shells, password managers, sign-in and permission dialogs, Spotlight and other launchers, and System Settings."
    : "Always off limits, and not a setting: Velto AI itself, terminals and shells, password managers, sign-in and permission dialogs, the Run dialog and system launchers, security settings and windows with administrator rights.";
}
