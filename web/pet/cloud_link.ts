// The pet's link to the user's cloud account: the catalogue, the pet view,
// saving and earning Velta-Cores. A 401 unlinks the page and asks the host
// once for a fresh token; other failures are ignored.
export interface PetView {
  eq?: Record<string, string>;
  balance?: number;
  earnedMonth?: number;
  earnedToday?: number;
  hunger?: number;
  fun?: number;
  ts?: number;
  granted?: number;
  why?: string;
}

export interface CloudLinkHooks {
  askForToken: () => void; // "velto-pet-ready" to the host
  fetch?: typeof fetch;
}

export class CloudLink {
  api = "";
  token = "";
  private synced = false;
  private waitingForToken = false;

  constructor(private readonly hooks: CloudLinkHooks) {}

  get linked(): boolean {
    return !!this.api && !!this.token;
  }

  // "velto-auth": returns true when this link is the first since the page
  // started or since a 401, so the caller synchronises.
  setAuth(api: unknown, token: unknown): boolean {
    const base = typeof api === "string" ? api.replace(/\/+$/, "") : "";
    const wasLinked = this.linked;
    this.api = base;
    this.token = typeof token === "string" ? token : "";
    this.waitingForToken = false;
    return this.linked && !wasLinked;
  }

  get hasSynced(): boolean {
    return this.synced;
  }

  markSynced(): boolean {
    const first = !this.synced;
    this.synced = true;
    return first;
  }

  private async call(method: string, path: string, body?: unknown, signed = true): Promise<unknown> {
    if (!this.api || (signed && !this.token)) return null;
    const headers: Record<string, string> = signed ? { "content-type": "application/json", authorization: `Bearer ${this.token}` } : {};
    try {
      const response = await (this.hooks.fetch ?? fetch)(`${this.api}${path}`, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      // Only a signed call's 401 speaks about the token; the public
      // catalogue sends none.
      if (response.status === 401 && signed) {
        this.unlink();
        return null;
      }
      if (!response.ok) return null;
      const text = await response.text();
      return text ? JSON.parse(text) : {};
    } catch {
      return null;
    }
  }

  private unlink(): void {
    if (!this.token) return;
    this.token = "";
    if (this.waitingForToken) return;
    this.waitingForToken = true;
    this.hooks.askForToken();
  }

  async catalogue(): Promise<unknown[] | null> {
    const answer = (await this.call("GET", "/api/pet/catalog", undefined, false)) as { items?: unknown } | null;
    return answer && Array.isArray(answer.items) ? answer.items : null;
  }

  async load(): Promise<PetView | null> {
    const answer = await this.call("GET", "/api/pet/state");
    return answer && typeof answer === "object" ? (answer as PetView) : null;
  }

  async save(eq: Record<string, string>, hunger: number, fun: number): Promise<boolean> {
    return (await this.call("PUT", "/api/pet/state", { eq, hunger, fun })) !== null;
  }

  async earn(action: string): Promise<PetView | null> {
    const answer = await this.call("POST", "/api/pet/cores", { action });
    return answer && typeof answer === "object" ? (answer as PetView) : null;
  }
}

// The balance a pet view shows: `balance` when it is a number, else `earnedMonth`.
export function viewBalance(view: PetView): number | null {
  if (typeof view.balance === "number" && Number.isFinite(view.balance)) return view.balance;
  if (typeof view.earnedMonth === "number" && Number.isFinite(view.earnedMonth)) return view.earnedMonth;
  return null;
}
