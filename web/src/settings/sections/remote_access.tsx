// The "Remote Access" section: the phone page's name, what a paired device
// may do, the connected devices and how it all works. Starting and stopping
// happen in the sidebar's Remote tab.
import { useEffect, useState } from "react";
import { DEFAULT_REMOTE_PAGE_TITLE, MAX_REMOTE_PAGE_TITLE, useRemoteStore } from "../../remote";
import { useSettingsStore } from "../../stores/settings_store";
import { SwitchRow } from "../controls";
import { disconnectRemoteDevice } from "./remote/disconnect";
import { HowItWorks } from "./remote/HowItWorks";
import { REMOTE_PERMISSION_ROWS } from "./remote/permission_rows";
import { BUTTON_CLASS, INPUT_CLASS } from "./storage/FolderField";

export const REMOTE_DEVICE_POLL_MS = 10_000;

function useRemotePolling(): void {
  const enabled = useRemoteStore((state) => state.enabled);
  useEffect(() => {
    const store = useRemoteStore.getState();
    void store.refreshStatus();
    void store.refreshDevices();
  }, []);
  useEffect(() => {
    if (!enabled) return;
    const timer = setInterval(() => void useRemoteStore.getState().refreshDevices(), REMOTE_DEVICE_POLL_MS);
    return () => clearInterval(timer);
  }, [enabled]);
}

function ConnectedDevices() {
  const devices = useRemoteStore((state) => state.connectedDevices);
  const [leaving, setLeaving] = useState<Set<string>>(new Set());
  if (devices.length === 0) return null;
  const disconnect = async (id: string) => {
    setLeaving((was) => new Set(was).add(id));
    try {
      await disconnectRemoteDevice(id);
    } finally {
      setLeaving((was) => {
        const next = new Set(was);
        next.delete(id);
        return next;
      });
    }
  };
  return (
    <div className="space-y-2" data-kh-remote-devices>
      <p className="font-medium">Connected Devices ({devices.length})</p>
      <ul className="space-y-1">
        {devices.map((device) => (
          <li key={device.id} className="flex items-center justify-between gap-3">
            <span className="min-w-0 truncate">
              <span className="tabular-nums">{device.ip ?? ""}</span> <span className="opacity-70">{device.user_agent ?? ""}</span>
            </span>
            <button type="button" className={BUTTON_CLASS} disabled={leaving.has(device.id)} onClick={() => void disconnect(device.id)}>
              Disconnect
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function RemoteAccessSection() {
  useRemotePolling();
  const title = useSettingsStore((state) => state.settings.remotePageTitle ?? "");
  const update = useSettingsStore((state) => state.updateSettings);
  const permissions = useRemoteStore((state) => state.permissions);
  return (
    <>
      <p className="opacity-80">
        Remote access is now controlled from the <strong>Remote</strong> tab in the sidebar. Use <strong>Dispatch</strong> to start a remote chat session.
      </p>
      <label className="block space-y-1">
        <span>Tab name on your phone</span>
        <input
          className={INPUT_CLASS}
          aria-label="Tab name on your phone"
          maxLength={MAX_REMOTE_PAGE_TITLE}
          placeholder={DEFAULT_REMOTE_PAGE_TITLE}
          value={title}
          onChange={(event) => update({ remotePageTitle: event.target.value.slice(0, MAX_REMOTE_PAGE_TITLE) })}
        />
      </label>
      <p className="text-xs opacity-70">
        The name of the browser tab and of the home screen icon. Leave it empty for {DEFAULT_REMOTE_PAGE_TITLE}. Reload the page on the phone to see a new
        name.
      </p>
      <div className="space-y-2">
        <p className="font-medium">Permissions</p>
        {REMOTE_PERMISSION_ROWS.map((row) => (
          <div key={row.key} className="space-y-0.5">
            <SwitchRow
              label={row.label}
              on={permissions[row.key]}
              change={() => void useRemoteStore.getState().setPermissions({ ...permissions, [row.key]: !permissions[row.key] })}
            />
            <p className="text-xs opacity-70">{row.description}</p>
          </div>
        ))}
      </div>
      <ConnectedDevices />
      <HowItWorks />
    </>
  );
}
