// The one open question of computer control: approve an app, confirm an
// action, or (on a Mac only) grant a permission. Escape gives the refusal.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { isMacOS } from "../../bridge/shell";
import type { AppInfo } from "../commands";
import { useComputerUseStore, type ComputerPrompt } from "../computer_store";
import { answerPrompt } from "../executor_control";
import { setAutonomous } from "./actions";

export const PROMPT_TEXTS = {
  appBody: "Velto AI will be able to click and type in this app. You can stop it at any time.",
  appNote: "Terminals, password managers, system dialogs and Velto AI itself stay off limits, whatever you choose here.",
  confirmTitle: "Confirm this action",
  sensitiveNote: "Velto AI asks before anything that sends, buys, deletes or changes permissions, also in an autonomous session.",
  autonomousOn: "On for this session: Velto AI asks only before sensitive actions.",
  supervised: "Supervised: you confirm every action.",
  macTitle: "macOS has to allow this first",
} as const;

export const appTitle = (app: AppInfo) => `Allow Velto AI to control ${app.name || app.key}?`;
const programOf = (app: AppInfo) => app.exe || app.bundleId || app.key;

const button = "rounded px-2.5 py-1 text-xs font-medium";
const quiet = `${button} bg-white/10 hover:bg-white/20`;
const primary = `${button} bg-emerald-600 text-white hover:bg-emerald-500`;

function AutonomousSwitch() {
  const autonomous = useComputerUseStore((state) => state.autonomous);
  return (
    <button type="button" role="switch" aria-checked={autonomous} className="ml-2 rounded bg-white/10 px-2 py-0.5 text-xs" onClick={() => void setAutonomous(!autonomous)}>
      Autonomous
    </button>
  );
}

export function PromptCard({ prompt, placement }: { prompt: ComputerPrompt; placement: "panel" | "chat" | "bottom" }) {
  const first = useRef<HTMLButtonElement>(null);
  const autonomous = useComputerUseStore((state) => state.autonomous);
  const [answered, setAnswered] = useState(false);
  useEffect(() => {
    setAnswered(false);
    first.current?.focus();
  }, [prompt.id]);
  if (prompt.kind === "permission" && !isMacOS()) return null;
  const answer = (value: Parameters<typeof answerPrompt>[0]) => {
    if (answered) return;
    setAnswered(true);
    answerPrompt(value);
  };
  const refusal = prompt.kind === "app" ? "deny" : false;
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    answer(refusal);
  };
  const shell = `rounded-lg border border-white/15 bg-neutral-900 p-3 text-sm text-neutral-100 shadow-xl ${placement === "bottom" ? "w-[min(30rem,calc(100vw-2rem))]" : "w-full"}`;

  if (prompt.kind === "app") {
    return (
      <div role="dialog" aria-label={appTitle(prompt.app)} data-testid="computer-prompt" data-kind="app" className={shell} onKeyDown={onKeyDown}>
        <div className="font-semibold">{appTitle(prompt.app)}</div>
        <p className="mt-1 text-xs opacity-80">{PROMPT_TEXTS.appBody}</p>
        <dl className="mt-2 grid grid-cols-[auto_1fr] gap-x-3 text-xs">
          <dt className="opacity-60">App</dt>
          <dd>{prompt.app.name || prompt.app.key}</dd>
          <dt className="opacity-60">Program</dt>
          <dd className="break-all">{programOf(prompt.app)}</dd>
        </dl>
        <p className="mt-2 text-xs opacity-70">{PROMPT_TEXTS.appNote}</p>
        <div className="mt-3 flex flex-wrap justify-end gap-2">
          <button ref={first} type="button" className={quiet} onClick={() => answer("deny")}>
            Deny
          </button>
          <button type="button" className={quiet} onClick={() => answer("always")}>
            Always allow
          </button>
          <button type="button" className={quiet} onClick={() => answer("once")}>
            Allow once
          </button>
          <button type="button" className={primary} data-default="" onClick={() => answer("session")}>
            Allow for this session
          </button>
        </div>
      </div>
    );
  }

  if (prompt.kind === "confirm") {
    return (
      <div role="dialog" aria-label={PROMPT_TEXTS.confirmTitle} data-testid="computer-prompt" data-kind="confirm" className={shell} onKeyDown={onKeyDown}>
        <div className="font-semibold">{PROMPT_TEXTS.confirmTitle}</div>
        <p className="mt-1">{prompt.description}</p>
        {prompt.reason && (
          <p className="mt-1 text-xs text-red-400" data-testid="confirm-reason">
            {prompt.reason}
          </p>
        )}
        {prompt.sensitive ? (
          <p className="mt-2 text-xs opacity-70">{PROMPT_TEXTS.sensitiveNote}</p>
        ) : (
          <p className="mt-2 flex items-center text-xs opacity-70">
            {autonomous ? PROMPT_TEXTS.autonomousOn : PROMPT_TEXTS.supervised}
            <AutonomousSwitch />
          </p>
        )}
        <div className="mt-3 flex justify-end gap-2">
          <button ref={first} type="button" className={quiet} onClick={() => answer(false)}>
            Decline
          </button>
          <button type="button" className={primary} data-default="" onClick={() => answer(true)}>
            Confirm
          </button>
        </div>
      </div>
    );
  }

  return (
    <div role="dialog" aria-label={PROMPT_TEXTS.macTitle} data-testid="computer-prompt" data-kind="permission" className={shell} onKeyDown={onKeyDown}>
      <div className="font-semibold">{PROMPT_TEXTS.macTitle}</div>
      <ul className="mt-1 list-disc pl-5 text-xs">
        {prompt.permissions.map((permission) => (
          <li key={permission}>{permission === "screen_recording" ? "Screen Recording" : permission === "accessibility" ? "Accessibility" : permission}</li>
        ))}
      </ul>
      <div className="mt-3 flex justify-end gap-2">
        <button ref={first} type="button" className={quiet} onClick={() => answer(false)}>
          Not now
        </button>
        <button type="button" className={primary} onClick={() => answer(true)}>
          Open settings
        </button>
      </div>
    </div>
  );
}
