// The computer-control box: the switch, its notes, the screen model and the
// apps that are always allowed.
import { isMacOS } from "../../../bridge/shell";
import { removeAlwaysAllowedApp } from "../../../computer/always_allowed";
import { useComputerUseStore } from "../../../computer/computer_store";
import { BetaBadge, betaNote, macComputerControlNote, offLimitsText } from "../../../computer/texts";
import { SwitchRow } from "../../controls";
import { ScreenModelPicker } from "./ScreenModelPicker";

const NOTE = "text-xs opacity-70";

export function ComputerControlBox() {
  const enabled = useComputerUseStore((state) => state.enabled);
  const setEnabled = useComputerUseStore((state) => state.setEnabled);
  const apps = useComputerUseStore((state) => state.alwaysAllowed);
  const onMac = isMacOS();
  const beta = betaNote("computer-control");
  const macNote = macComputerControlNote(onMac);
  return (
    <div className="space-y-2 rounded-md border border-white/10 p-3" data-computer-control>
      <p className="font-medium">
        Computer control
        <BetaBadge feature="computer-control" />
      </p>
      <p className={NOTE}>
        Lets a model see your screen and use mouse and keyboard in apps you approve. You confirm every action unless you switch a session to
        autonomous.
      </p>
      <SwitchRow label="Computer control" on={enabled} change={setEnabled} />
      {beta && <p className={NOTE}>{beta}</p>}
      {macNote && <p className={NOTE}>{macNote}</p>}
      <p className={NOTE}>{offLimitsText(onMac)}</p>
      <ScreenModelPicker />
      <div className="space-y-1">
        <p className="font-medium">Always allowed apps</p>
        {apps.length === 0 ? (
          <p className={NOTE}>None. An app lands here when you choose "Always allow" in its question.</p>
        ) : (
          <ul className="space-y-1">
            {apps.map((app) => (
              <li key={app.key} className="flex items-center gap-2">
                <span className="flex-1">
                  {app.name} <span className="font-mono text-xs opacity-60">{app.key}</span>
                </span>
                <button type="button" className="kh-tonal" aria-label={`Stop always allowing ${app.name}`} onClick={() => void removeAlwaysAllowedApp(app.key)}>
                  Remove
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
