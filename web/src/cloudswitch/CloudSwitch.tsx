// The header's cloud switch: one click leaves cloud mode or opens the gate,
// entering cloud mode takes a second click within 6 s.
import { Cloud } from "lucide-react";
import { useEffect, useState } from "react";
import { effectiveMode } from "../app/logic/mode_rules";
import { checkCloudAccount, refreshAccountFacts } from "../cloud/account_check";
import { useAppMode } from "../app/shell/use_shell_state";
import { pitchLines } from "../site/site_config";
import { hasCloudAccess, useCloudAccountStore } from "../stores/cloud_account_store";
import { useSettingsStore } from "../stores/settings_store";
import { useUiStore } from "../stores/ui_store";
import { CloudGate } from "./CloudGate";
import { setAppMode } from "./gate_actions";
import { ARMED_LABEL, ARMED_TOOLTIP, CLOUD_ON_TOOLTIP, SWITCH_LABEL, SwitchArm, switchAction } from "./switch_state";
import { sendSwitchEvent } from "./usage_ping";

/** Runs one click of the switch against the stores; answers the action taken. */
export function clickCloudSwitch(arm: SwitchArm): ReturnType<typeof switchAction>["action"] {
  const on = effectiveMode(useSettingsStore.getState().settings.appMode, hasCloudAccess(useCloudAccountStore.getState())) === "cloud";
  const available = hasCloudAccess(useCloudAccountStore.getState());
  const { action, event } = switchAction({ on, available, armed: arm.isArmed() });
  sendSwitchEvent(event);
  switch (action) {
    case "local":
      arm.disarm();
      setAppMode("local");
      break;
    case "gate":
      arm.disarm();
      useUiStore.getState().setCloudGateOpen(true);
      break;
    case "arm":
      arm.arm();
      break;
    case "cloud":
      arm.disarm();
      setAppMode("cloud");
      break;
  }
  return action;
}

export function CloudSwitch() {
  const on = useAppMode() === "cloud";
  const [armed, setArmed] = useState(false);
  const [arm] = useState(() => new SwitchArm(setArmed));
  useEffect(() => () => arm.disarm(), [arm]);
  // The switch needs to know whether the account has cloud access before the
  // first click, so it asks once when nothing has checked the account yet.
  useEffect(() => {
    if (useCloudAccountStore.getState().status !== "probing") return;
    void checkCloudAccount().then(() => refreshAccountFacts());
  }, []);

  const tooltip = on ? CLOUD_ON_TOOLTIP : armed ? ARMED_TOOLTIP : pitchLines().join(" ");
  return (
    <>
      <button
        type="button"
        data-kh-cloud-switch={on ? "on" : armed ? "armed" : "off"}
        aria-pressed={on}
        title={tooltip}
        className={`flex h-8 items-center gap-1.5 rounded-md px-2 text-xs font-medium ${
          on ? "bg-sky-500/20 text-sky-300" : armed ? "bg-amber-500/20 text-amber-200" : "text-neutral-400 hover:bg-white/10 hover:text-neutral-100"
        }`}
        onClick={() => clickCloudSwitch(arm)}
        onBlur={() => arm.disarm()}
      >
        <Cloud size={14} aria-hidden="true" />
        <span>{armed && !on ? ARMED_LABEL : SWITCH_LABEL}</span>
      </button>
      <CloudGate />
    </>
  );
}
