// The maker's cloud account as this page knows it. In memory only: the
// account session itself is owned by the account client.
import { create } from "zustand";

export interface CloudUser {
  id: string;
  email: string;
}

export interface CloudAccountFacts {
  accessGranted?: boolean;
  quota?: Record<string, unknown> | null;
}

export interface CloudAccountState {
  status: "probing" | "signed-out" | "signed-in";
  user: CloudUser | null;
  accessGranted: boolean;
  quota: Record<string, unknown> | null;
  setSignedOut: () => void;
  setSignedIn: (user: CloudUser, facts?: CloudAccountFacts) => void;
  setQuota: (quota: Record<string, unknown> | null) => void;
}

// Called when the signed-in user changes; the cloud chat allowance registers here.
const userChangeHooks = new Set<() => void>();
export function onCloudUserChange(hook: () => void): () => void {
  userChangeHooks.add(hook);
  return () => userChangeHooks.delete(hook);
}

export const useCloudAccountStore = create<CloudAccountState>()((set, get) => {
  const noteUser = (id: string | null) => {
    if ((get().user?.id ?? null) === id) return;
    for (const hook of [...userChangeHooks]) {
      try {
        hook();
      } catch {
        // one hook does not stop the others
      }
    }
  };
  return {
    status: "probing",
    user: null,
    accessGranted: true,
    quota: null,
    setSignedOut: () => {
      noteUser(null);
      set({ status: "signed-out", user: null, accessGranted: true, quota: null });
    },
    setSignedIn: (user, facts = {}) => {
      noteUser(user.id);
      set({ status: "signed-in", user, accessGranted: facts.accessGranted !== false, quota: facts.quota ?? null });
    },
    setQuota: (quota) => set({ quota }),
  };
});

export function hasCloudAccess(state: Pick<CloudAccountState, "user" | "accessGranted" | "status">): boolean {
  return state.status === "signed-in" && !!state.user && state.accessGranted;
}
