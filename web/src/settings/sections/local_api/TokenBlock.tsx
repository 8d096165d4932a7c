// The token row and, with a token, the address, the key and an example call.
import { useState } from "react";
import { baseUrlFor, curlExample, useLocalApiStore } from "../../../local_api";
import { KEY_IN_MEMORY_NOTICE } from "../../../providers/hooks";
import { BUTTON_CLASS, INPUT_CLASS } from "../storage/FolderField";
import { CopyButton } from "./CopyButton";

export function TokenBlock() {
  const token = useLocalApiStore((state) => state.token);
  const inMemory = useLocalApiStore((state) => state.tokenInMemory);
  const running = useLocalApiStore((state) => state.laeuft);
  const port = useLocalApiStore((state) => state.port);
  const lan = useLocalApiStore((state) => state.lan);
  const [shown, setShown] = useState(false);
  const baseUrl = baseUrlFor(port, lan);
  return (
    <div className="space-y-2">
      <label className="block space-y-1">
        <span>Token. Every request needs it, including from this machine.</span>
        <span className="flex items-center gap-2">
          <input
            readOnly
            type={shown ? "text" : "password"}
            className={INPUT_CLASS}
            aria-label="Token"
            placeholder="none yet"
            autoComplete="off"
            spellCheck={false}
            value={token}
          />
          <button type="button" className={BUTTON_CLASS} onClick={() => setShown((was) => !was)}>
            {shown ? "Hide" : "Show"}
          </button>
          <CopyButton text={token} ariaLabel="Copy token" disabled={!token} />
          <button type="button" className={BUTTON_CLASS} disabled={running} onClick={() => void useLocalApiStore.getState().neuesToken()}>
            {token ? "New" : "Generate"}
          </button>
        </span>
      </label>
      {token && inMemory && <p className="text-xs text-amber-400">{KEY_IN_MEMORY_NOTICE}</p>}
      {token && (
        <div className="space-y-1" data-kh-local-api-access>
          <div className="flex items-center justify-between gap-2">
            <span className="opacity-70">Base URL</span>
            <code className="min-w-0 flex-1 truncate text-right">{baseUrl}</code>
            <CopyButton text={baseUrl} ariaLabel="Copy Base URL" />
          </div>
          <div className="flex items-center justify-between gap-2">
            <span className="opacity-70">API Key</span>
            <code className="min-w-0 flex-1 truncate text-right">{shown ? token : "•".repeat(16)}</code>
            <CopyButton text={token} ariaLabel="Copy API Key" />
          </div>
          <CopyButton text={curlExample(baseUrl, token)} label="Copy an example call (curl)" />
        </div>
      )}
    </div>
  );
}
