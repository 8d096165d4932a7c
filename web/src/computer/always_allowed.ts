// Taking an app off the always-allowed list, also for a session that runs now.
import { logger } from "../bridge/logger";
import { computerCall } from "./commands";
import { useComputerUseStore } from "./computer_store";

export async function removeAlwaysAllowedApp(appKey: string): Promise<void> {
  const store = useComputerUseStore.getState();
  store.removeAlwaysAllowed(appKey);
  const sessionId = store.session;
  if (!sessionId) return;
  const reply = await computerCall("computer_session_revoke_app", { sessionId, appKey: appKey.trim().toLowerCase() });
  if (!reply.ok) logger.warn(`[computer] could not revoke ${appKey} from the running session: ${reply.refusal.message}`);
}
