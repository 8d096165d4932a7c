// The landing screen shown while no conversation is open.
import { useState } from "react";
import { useUiStore } from "../../stores/ui_store";
import { readWebStorage, writeWebStorage } from "../../stores/web_storage";
import { VIEW_TEXTS } from "./view_texts";

export const WELCOME_SEEN_KEY = "velto-welcome-seen";
export const PREFILL_EVENT = "velto:prefill";

export type ModelAvailability = "ready" | "none-installed" | "catalogue-loading" | "choose";

export function Landing({ availability }: { availability: ModelAvailability }) {
  const [seen, setSeen] = useState(() => readWebStorage(WELCOME_SEEN_KEY) === "true");
  const setView = useUiStore((state) => state.setView);
  return (
    <div className="mx-auto flex max-w-2xl flex-1 flex-col justify-center gap-4 p-6" data-testid="chat-landing">
      {!seen && (
        <section className="rounded border border-white/10 p-4">
          <h2 className="text-lg font-semibold">{VIEW_TEXTS.welcomeTitle}</h2>
          <ul className="my-2 list-disc pl-5 text-sm opacity-80">
            {VIEW_TEXTS.welcomeLines.map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
          <button
            type="button"
            onClick={() => {
              writeWebStorage(WELCOME_SEEN_KEY, "true");
              setSeen(true);
            }}
          >
            {VIEW_TEXTS.gotIt}
          </button>
        </section>
      )}
      <div className="grid grid-cols-2 gap-2">
        {VIEW_TEXTS.starters.map((prompt) => (
          <button key={prompt} type="button" className="rounded border border-white/10 p-2 text-left text-sm" onClick={() => window.dispatchEvent(new CustomEvent(PREFILL_EVENT, { detail: prompt }))}>
            {prompt}
          </button>
        ))}
      </div>
      <div className="flex gap-2 text-sm">
        <button type="button" onClick={() => setView("studio")}>
          {VIEW_TEXTS.makeMedia}
        </button>
        <button type="button" onClick={() => window.dispatchEvent(new CustomEvent("velto:summon"))}>
          {VIEW_TEXTS.playWithVelto}
        </button>
      </div>
      <p className="text-xs opacity-70">
        {VIEW_TEXTS.tipBefore}
        <code>{VIEW_TEXTS.tipCode}</code>
        {VIEW_TEXTS.tipAfter}
      </p>
      {availability === "none-installed" && (
        <p className="text-sm">
          {VIEW_TEXTS.noModelInstalled}{" "}
          <button type="button" className="underline" onClick={() => setView("models")}>
            {VIEW_TEXTS.installModel}
          </button>
        </p>
      )}
      {availability === "catalogue-loading" && <p className="text-sm">{VIEW_TEXTS.catalogueLoading}</p>}
      {availability === "choose" && <p className="text-sm">{VIEW_TEXTS.chooseModel}</p>}
    </div>
  );
}
