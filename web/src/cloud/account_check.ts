// The account check: whether a cloud session exists and, when it does, the
// facts the cloud reports for the account (access, plan, quota).
import { useCloudAccountStore } from "../stores/cloud_account_store";
import { errorMessage } from "./errors";
import { getMe } from "./jobs";
import { cloudAuthClient } from "./session";
import { logger } from "../bridge/logger";

type JsonRecord = Record<string, unknown>;
const isRecord = (value: unknown): value is JsonRecord => !!value && typeof value === "object" && !Array.isArray(value);

export interface AccountFacts {
  plan: string | null;
  accessGranted: boolean;
  quota: JsonRecord | null;
}

/** Reads the plan, access and quota out of the answer of "/api/me". */
export function accountFacts(me: unknown): AccountFacts {
  const body = isRecord(me) ? me : {};
  const account = isRecord(body.account) ? body.account : {};
  const plan = [account.plan, body.plan].find((value): value is string => typeof value === "string" && value !== "");
  const quota = [body.quota, account.quota].find(isRecord) ?? null;
  const access = account.access ?? account.accessGranted ?? body.accessGranted;
  return { plan: plan ?? null, accessGranted: access !== false, quota };
}

let running: Promise<void> | null = null;

/**
 * Asks "/api/me" for the signed-in account's facts, keeps access and quota in
 * the account store and answers them; nothing when signed out or unreadable.
 */
export async function refreshAccountFacts(): Promise<AccountFacts | null> {
  const user = useCloudAccountStore.getState().user;
  if (!user) return null;
  try {
    const facts = accountFacts(await getMe());
    if (useCloudAccountStore.getState().user?.id !== user.id) return null;
    useCloudAccountStore.getState().setSignedIn(user, { accessGranted: facts.accessGranted, quota: facts.quota });
    return facts;
  } catch (error) {
    logger.warn("[cloud-account] could not read the account", { error: errorMessage(error) });
    return null;
  }
}

/** One account check at a time: the session decides signed in or out, then the facts follow. */
export function checkCloudAccount(): Promise<void> {
  running ??= (async () => {
    try {
      const result = await cloudAuthClient().getSession();
      const session = result.data;
      if (!session) {
        useCloudAccountStore.getState().setSignedOut();
        return;
      }
      const account = useCloudAccountStore.getState();
      if (account.user?.id !== session.user.id) account.setSignedIn({ id: session.user.id, email: session.user.email ?? "" });
    } catch (error) {
      logger.warn("[cloud-account] the account check failed", { error: errorMessage(error) });
      useCloudAccountStore.getState().setSignedOut();
    } finally {
      running = null;
    }
  })();
  return running;
}

/** "12,000 Velta-Cores left of 50,000" from a quota record, or nothing when it has no credit figure. */
export function quotaLine(quota: JsonRecord | null): string | null {
  const remaining = isRecord(quota?.remaining) ? quota.remaining.credits : undefined;
  if (typeof remaining !== "number" || !Number.isFinite(remaining)) return null;
  const limit = isRecord(quota?.limits) ? quota.limits.credits : undefined;
  const of = typeof limit === "number" && Number.isFinite(limit) ? ` of ${limit.toLocaleString("en-US")}` : "";
  return `${remaining.toLocaleString("en-US")} Velta-Cores left${of}`;
}
