// The "Search Provider" section: which service answers the agent's web
// searches, its keys (kept in the credential store by the settings store) and
// the User-Agent the free tiers and page reads send.
import { useSettingsStore } from "../../stores/settings_store";
import { userAgentProblem } from "../../agent/user_agent_problem";
import { openExternal } from "../../bridge/backend";
import { INPUT_CLASS } from "./storage/FolderField";

const PROVIDERS = [
  { id: "auto", label: "Auto (SearXNG > DDG)" },
  { id: "brave", label: "Brave Search" },
  { id: "tavily", label: "Tavily" },
] as const;

export const BRAVE_KEY_PAGE = "https://brave.com/search/api/";
export const TAVILY_KEY_PAGE = "https://tavily.com";

const NOTE = "text-xs opacity-70";

function KeyPageLink({ url }: { url: string }) {
  return (
    <button type="button" className="underline" onClick={() => void openExternal(url)}>
      Get a key on {new URL(url).host}
    </button>
  );
}

export function SearchProviderSection() {
  const settings = useSettingsStore((state) => state.settings);
  const update = useSettingsStore((state) => state.updateSettings);
  const current = settings.searchProvider || "auto";
  const problem = userAgentProblem(settings.searchUserAgent ?? "");
  return (
    <>
      <div className="space-y-1">
        <p>Provider for Agent web_search</p>
        <div className="flex flex-wrap gap-2" role="group" aria-label="Provider for Agent web_search">
          {PROVIDERS.map((provider) => (
            <button
              key={provider.id}
              type="button"
              aria-pressed={current === provider.id}
              className={`rounded-md border px-3 py-1 ${current === provider.id ? "border-blue-500 bg-blue-500/20" : "border-white/10"}`}
              onClick={() => update({ searchProvider: provider.id })}
            >
              {provider.label}
            </button>
          ))}
        </div>
      </div>
      <label className="block space-y-1">
        <span>Brave Search API Key</span>
        <input
          type="password"
          className={INPUT_CLASS}
          aria-label="Brave Search API Key"
          placeholder="BSA…"
          autoComplete="off"
          value={settings.braveApiKey ?? ""}
          onChange={(event) => update({ braveApiKey: event.target.value })}
        />
      </label>
      <p className={NOTE}>
        Free tier: 2000 queries a month. <KeyPageLink url={BRAVE_KEY_PAGE} />
      </p>
      <label className="block space-y-1">
        <span>Tavily API Key</span>
        <input
          type="password"
          className={INPUT_CLASS}
          aria-label="Tavily API Key"
          placeholder="tvly-…"
          autoComplete="off"
          value={settings.tavilyApiKey ?? ""}
          onChange={(event) => update({ tavilyApiKey: event.target.value })}
        />
      </label>
      <p className={NOTE}>
        AI-optimized search, free tier: 1000 queries a month. <KeyPageLink url={TAVILY_KEY_PAGE} />
      </p>
      <label className="block space-y-1">
        <span>User-Agent</span>
        <input
          className={INPUT_CLASS}
          aria-label="User-Agent"
          placeholder="Default"
          value={settings.searchUserAgent ?? ""}
          onChange={(event) => update({ searchUserAgent: event.target.value })}
        />
      </label>
      {problem ? (
        <p className="text-xs text-red-500" role="alert">
          {problem}
        </p>
      ) : (
        <p className={NOTE}>Sent by the free search tiers and when the agent reads a page. Leave empty for the default.</p>
      )}
    </>
  );
}
