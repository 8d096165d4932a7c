// Taking an app off the always-allowed list, also for a session that runs now.
import { backendCall } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { useComputerUseStore } from "./computer_store";

export async function removeAlwaysAllowedApp(appKey: string): Promise<void> {
  const store = useComputerUseStore.getState();
  store.removeAlwaysAllowed(appKey);
  const sessionId = store.session;
  if (!sessionId) return;
  try {
    const answer = await backendCall("computer_session_revoke_app", { sessionId, appKey: appKey.trim().toLowerCase() });
    const session = (answer as { session?: unknown } | null)?.session;
    const id = session && typeof session === "object" ? (session as { id?: unknown }).id : null;
    useComputerUseStore.getState().setSession(typeof id === "string" ? id : null);
  } catch (failure) {
    logger.warn(`[computer] could not revoke ${appKey} from the running session: ${String(failure)}`);
  }
}
