// Small pieces the provider cards share: the status dot, badges, the
// two-click remove button, fields that commit when left, the key field with
// where the key is kept, and the extra model ids.
import { useEffect, useId, useRef, useState } from "react";
import { dispatchWindowEvent, MODELS_REFRESH_EVENT } from "../../app/events";
import { extraModelIdsFor, extraModelIdsKey, parseExtraModelIds } from "../../providers/extra_ids";
import { keyKeptInMemory, onKeyStorageNotice } from "../../providers/hooks";
import { useSettingsStore } from "../../stores/settings_store";
import {
  CLICK_AGAIN_TO_REMOVE,
  EXTRA_IDS_LABEL,
  EXTRA_IDS_NOTE,
  KEY_IN_MEMORY_NOTICE,
  KEY_SAVED_TEXT,
  STATUS_TEXT,
  STATUS_TOOLTIP,
  type CardStatus,
} from "./texts";

export const BUTTON = "kh-control kh-control--outline";
export const FIELD = "kh-field-dark w-full rounded px-2 py-1 text-sm";

const DOT_COLOUR: Record<CardStatus, string> = {
  idle: "bg-gray-400",
  connected: "bg-green-500",
  failed: "bg-red-500",
  stopped: "bg-amber-400",
  "no-models": "bg-amber-400",
};

export function StatusDot({ status, label, onToggle }: { status: CardStatus; label: string; onToggle: () => void }) {
  return (
    <button
      type="button"
      data-status={status}
      aria-label={`Disable ${label}`}
      title={`Disable ${label}`}
      className="flex h-5 w-5 shrink-0 items-center justify-center rounded-full"
      onClick={onToggle}
    >
      <span className={`block h-2.5 w-2.5 rounded-full ${DOT_COLOUR[status]}`} />
    </button>
  );
}

export function StatusText({ status }: { status: CardStatus }) {
  if (status === "idle") return null;
  return (
    <span data-testid="provider-status" className="text-xs opacity-80" title={STATUS_TOOLTIP[status]}>
      {STATUS_TEXT[status]}
    </span>
  );
}

export function Badge({ children }: { children: string }) {
  return <span className="rounded border border-current px-1 text-[0.6rem] font-semibold tracking-wide opacity-70">{children}</span>;
}

export const DISARM_MS = 4_000;

/** A button that acts on its second click within 4 s; the first one only arms it. */
export function TwoClickButton({ label, tooltip, onConfirm }: { label: string; tooltip: string; onConfirm: () => void }) {
  const [armed, setArmed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const click = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (armed) {
      setArmed(false);
      onConfirm();
      return;
    }
    setArmed(true);
    timer.current = setTimeout(() => setArmed(false), DISARM_MS);
  };
  return (
    <button type="button" className={BUTTON} data-armed={armed} title={tooltip} onClick={click}>
      {armed ? CLICK_AGAIN_TO_REMOVE : label}
    </button>
  );
}

/** A text field that commits when left, on Enter and when it goes away with a change. */
export function CommitField({
  label,
  value,
  placeholder,
  type = "text",
  onCommit,
}: {
  label: string;
  value: string;
  placeholder?: string;
  type?: "text" | "password";
  onCommit: (value: string) => void;
}) {
  const id = useId();
  const [draft, setDraft] = useState(value);
  const latest = useRef({ draft, value, onCommit });
  latest.current = { draft, value, onCommit };
  useEffect(() => setDraft(value), [value]);
  useEffect(
    () => () => {
      const { draft: last, value: stored, onCommit: commit } = latest.current;
      if (last !== stored) commit(last);
    },
    [],
  );
  const commit = () => {
    if (draft !== value) onCommit(draft);
  };
  return (
    <div className="space-y-1">
      <label htmlFor={id} className="block text-xs opacity-80">
        {label}
      </label>
      <input
        id={id}
        type={type}
        className={FIELD}
        value={draft}
        placeholder={placeholder}
        autoComplete="off"
        spellCheck={false}
        onChange={(event) => setDraft(event.target.value)}
        onBlur={commit}
        onKeyDown={(event) => {
          if (event.key === "Enter") commit();
        }}
      />
    </div>
  );
}

/** Whether a key lives only in memory this run; follows the one notice when it comes. */
function useKeyInMemory(): boolean {
  const [inMemory, setInMemory] = useState(keyKeptInMemory);
  useEffect(() => onKeyStorageNotice(() => setInMemory(true)), []);
  return inMemory;
}

export function KeyField({
  label,
  value,
  placeholder,
  onCommit,
}: {
  label: string;
  value: string;
  placeholder: string;
  onCommit: (key: string) => void;
}) {
  const inMemory = useKeyInMemory();
  return (
    <div className="space-y-1">
      <CommitField label={label} value={value} placeholder={placeholder} type="password" onCommit={(key) => onCommit(key.trim())} />
      {value && (
        <p data-testid="key-storage" className="text-xs opacity-70">
          {inMemory ? KEY_IN_MEMORY_NOTICE : KEY_SAVED_TEXT}
        </p>
      )}
    </div>
  );
}

/** The ids a server does not list, kept per base address; stored and announced when the field is left. */
export function ExtraIdsField({ baseUrl }: { baseUrl: string }) {
  const id = useId();
  const stored = useSettingsStore((state) => state.settings.extraModelIds);
  const text = extraModelIdsFor(baseUrl).join("\n");
  const [draft, setDraft] = useState(text);
  useEffect(() => setDraft(text), [text, stored]);
  const commit = () => {
    const ids = parseExtraModelIds(draft);
    setDraft(ids.join("\n"));
    if (ids.join("\n") === text) return;
    const next = { ...(useSettingsStore.getState().settings.extraModelIds ?? {}) };
    const key = extraModelIdsKey(baseUrl);
    if (ids.length > 0) next[key] = ids;
    else delete next[key];
    useSettingsStore.getState().updateSettings({ extraModelIds: next });
    dispatchWindowEvent(MODELS_REFRESH_EVENT);
  };
  return (
    <div className="space-y-1">
      <label htmlFor={id} className="block text-xs opacity-80">
        {EXTRA_IDS_LABEL}
      </label>
      <textarea id={id} className={FIELD} rows={3} value={draft} spellCheck={false} onChange={(event) => setDraft(event.target.value)} onBlur={commit} />
      <p className="text-xs opacity-70">{EXTRA_IDS_NOTE}</p>
    </div>
  );
}
