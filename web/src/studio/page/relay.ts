// The one way the Studio reaches an outside service: the maker's relay, with
// the cloud session and the user's own key for that service.
import { HI3D_TOKEN_EXPIRED, NOT_SIGNED_IN, hi3dCodeText, parseRelayText, relayDetail, relayErrorText, saysNotSignedIn } from "./relay_errors";
import { serviceLabel, type ServiceId } from "./services";

export const HI3D_TOKEN_PATH = "/open-api/v1/auth/token";
export const HI3D_TOKEN_LIFE_MS = 40 * 60_000;

export interface RelayDeps {
  /** The cloud base address (no trailing slash) and session token, or null when signed out. */
  session(): { api: string; token: string } | null;
  key(service: ServiceId): string | null;
  /** Asks the App for a fresh session. */
  askForSession(): void;
  fetch?: typeof fetch;
  now?: () => number;
}

export type RelayBody = Record<string, unknown> | FormData;

export class RelayError extends Error {}

export class Relay {
  private hi3dToken: { token: string; at: number } | null = null;

  constructor(private readonly deps: RelayDeps) {}

  /** Forgets the Hi3D access token; called when the Hi3D key is saved or removed. */
  dropHi3dToken(): void {
    this.hi3dToken = null;
  }

  async call(service: ServiceId, path: string, body?: RelayBody): Promise<Record<string, unknown>> {
    const session = this.deps.session();
    if (!session) throw new RelayError(NOT_SIGNED_IN);
    const key = this.deps.key(service);
    if (!key) throw new RelayError(`Add your ${serviceLabel(service)} key first.`);
    if (service !== "hi3d" || path === HI3D_TOKEN_PATH) return this.send(service, path, body, {}, { asked: false });
    const asked = { asked: false };
    for (let attempt = 0; ; attempt += 1) {
      const token = await this.hi3dAccessToken();
      const answer = await this.send(service, path, body, { "x-studio-token": token }, asked);
      const code = answer.code === undefined ? 200 : Number(answer.code);
      if (code === HI3D_TOKEN_EXPIRED) {
        this.hi3dToken = null;
        if (attempt === 0) continue;
        throw new RelayError((relayDetail(answer) || `Hi3D error ${code}`).slice(0, 200));
      }
      const problem = hi3dCodeText(code, relayDetail(answer));
      if (problem) throw new RelayError(problem);
      return answer;
    }
  }

  private async hi3dAccessToken(): Promise<string> {
    const now = (this.deps.now ?? Date.now)();
    if (this.hi3dToken && now - this.hi3dToken.at < HI3D_TOKEN_LIFE_MS) return this.hi3dToken.token;
    const answer = await this.call("hi3d", HI3D_TOKEN_PATH, {});
    const problem = answer.code === undefined ? null : hi3dCodeText(Number(answer.code), relayDetail(answer));
    if (problem) throw new RelayError(problem);
    const data = answer.data as { accessToken?: unknown } | undefined;
    const token = typeof data?.accessToken === "string" ? data.accessToken : "";
    if (!token) throw new RelayError("Hi3D did not return an access token.");
    this.hi3dToken = { token, at: now };
    return token;
  }

  private async send(
    service: ServiceId,
    path: string,
    body: RelayBody | undefined,
    extra: Record<string, string>,
    once: { asked: boolean },
  ): Promise<Record<string, unknown>> {
    const session = this.deps.session();
    if (!session) throw new RelayError(NOT_SIGNED_IN);
    const headers: Record<string, string> = {
      authorization: `Bearer ${session.token}`,
      "x-studio-key": this.deps.key(service) ?? "",
      ...extra,
    };
    let payload: BodyInit | undefined;
    if (body instanceof FormData) payload = body;
    else if (body) {
      headers["content-type"] = "application/json";
      payload = JSON.stringify(body);
    }
    const doFetch = this.deps.fetch ?? fetch;
    let response: Response;
    try {
      response = await doFetch(`${session.api}/api/studio/${service}${path}`, {
        method: payload === undefined ? "GET" : "POST",
        headers,
        body: payload,
      });
    } catch {
      throw new RelayError("Could not reach the Velto AI relay. Check your connection and try again.");
    }
    const answer = parseRelayText(await response.text().catch(() => ""));
    if (response.ok) return answer;
    const detail = relayDetail(answer);
    if (response.status === 401 && saysNotSignedIn(detail) && !once.asked) {
      once.asked = true;
      this.deps.askForSession();
    }
    throw new RelayError(relayErrorText(response.status, serviceLabel(service), detail));
  }
}
