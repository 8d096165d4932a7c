// Ends one paired device's session: through the backend, else by asking the
// remote-access server on its loopback port. Failures are ignored; the device
// list is read again either way.
import { backendCall } from "../../../bridge/backend";
import { useRemoteStore } from "../../../remote";

export const REMOTE_DISCONNECT_FALLBACK_URL = "http://127.0.0.1:11435/remote-api/disconnect";

export async function disconnectRemoteDevice(id: string): Promise<void> {
  try {
    await backendCall("disconnect_remote_device", { deviceId: id });
  } catch {
    try {
      await fetch(REMOTE_DISCONNECT_FALLBACK_URL, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ id }),
      });
    } catch {
      // ignored: the list below shows whether the device is gone
    }
  }
  await useRemoteStore.getState().refreshDevices();
}
