// "Prompt and settings" of a gallery item: what the user wrote, what was
// sent to the model after a rewrite, the negative prompt and the settings,
// each with its copy button.
import type { ReactNode } from "react";
import { CopyText } from "../../ui/CopyText";
import type { GalleryItem } from "../create_store";
import { galleryPromptText, promptSettings, shownNegativePrompt, shownPrompt } from "./gallery_items";

export const PROMPT_DETAILS_TEXTS = {
  titleWithSettings: "Prompt and settings",
  title: "Prompt",
  youWrote: "You wrote",
  copyYouWrote: "Copy what you wrote",
  sent: "Sent to the model",
  copySent: "Copy what was sent to the model",
  rewrittenBy: "Rewritten by",
  copyPrompt: "Copy prompt",
  rewriteFailed: "Improve my prompt was on, but the rewrite did not work. This run used your own prompt.",
  negative: "Negative prompt",
  copyNegative: "Copy negative prompt",
  settings: "Settings",
  copySettings: "Copy prompt and settings",
} as const;

const T = PROMPT_DETAILS_TEXTS;

function Section({ title, copy, copyLabel, children }: { title: string; copy: string; copyLabel: string; children: ReactNode }) {
  return (
    <div className="mt-2">
      <div className="flex items-center justify-between gap-2 text-xs opacity-70">
        <span>{title}</span>
        <CopyText text={copy} label={copyLabel} />
      </div>
      <div className="whitespace-pre-wrap break-words text-sm">{children}</div>
    </div>
  );
}

export function PromptDetails({ item, open = false }: { item: GalleryItem; open?: boolean }) {
  const prompt = shownPrompt(item);
  const original = typeof item.promptOriginal === "string" ? item.promptOriginal.trim() : "";
  const failed = item.improveFailed === true;
  if (!prompt && !original && !failed) return null;
  const negative = shownNegativePrompt(item);
  const settings = promptSettings(item);
  const rewrittenBy = typeof item.rewrittenBy === "string" ? item.rewrittenBy : "";
  return (
    <details className="mt-2" open={open}>
      <summary className="cursor-pointer text-sm">{settings.length || negative ? T.titleWithSettings : T.title}</summary>
      {original ? (
        <>
          <Section title={T.youWrote} copy={original} copyLabel={T.copyYouWrote}>
            {original}
          </Section>
          <Section title={T.sent} copy={prompt} copyLabel={T.copySent}>
            {prompt}
          </Section>
          {rewrittenBy && (
            <div className="mt-1 text-xs opacity-70">
              {T.rewrittenBy} {rewrittenBy}
            </div>
          )}
        </>
      ) : (
        <>
          {prompt && (
            <Section title={T.title} copy={prompt} copyLabel={T.copyPrompt}>
              {prompt}
            </Section>
          )}
          {failed && <p className="mt-2 text-xs text-amber-300">{T.rewriteFailed}</p>}
        </>
      )}
      {negative && (
        <Section title={T.negative} copy={negative} copyLabel={T.copyNegative}>
          {negative}
        </Section>
      )}
      {settings.length > 0 && (
        <Section title={T.settings} copy={galleryPromptText(item)} copyLabel={T.copySettings}>
          {settings.map(([name, value]) => `${name}: ${value}`).join("\n")}
        </Section>
      )}
    </details>
  );
}
