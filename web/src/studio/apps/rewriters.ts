// The two rewriting apps: Phrasing Bot and the Humanizer.
import { h } from "../page/dom";
import type { AppServices } from "./chat_app";
import { NO_MODEL } from "./cloud_chat";
import type { CloneApp } from "./registry";
import { tellsReport } from "./tells";
import { modelChooser } from "./model_chooser";

interface RewriterSpec {
  id: "phrasing" | "humanizer";
  name: string;
  about: string;
  button: string;
  modes: Array<[string, string]>;
  system: string;
  footer?: string;
}

export const REWRITERS: RewriterSpec[] = [
  {
    id: "phrasing",
    name: "Phrasing Bot",
    about: "Fix, rephrase and retune your text: grammar, tone and length.",
    button: "Improve my text",
    modes: [
      ["Fix grammar", "Fix grammar, spelling and punctuation only; keep the wording otherwise."],
      ["Rephrase", "Rephrase it in clearer words with the same meaning."],
      ["More formal", "Make it more formal and professional."],
      ["More casual", "Make it more casual and relaxed."],
      ["Friendlier", "Make it warmer and friendlier."],
      ["Shorter", "Make it shorter while keeping every key point."],
      ["Longer", "Expand it with useful detail, without inventing facts."],
    ],
    system: "You rewrite the user's text. Answer with the rewritten text only, no preface and no notes.",
  },
  {
    id: "humanizer",
    name: "Humanizer",
    about: "Make a draft sound natural, and see which stock phrases gave it away.",
    button: "Make it sound natural",
    modes: [
      ["Balanced", "Rewrite it to sound natural and human while keeping the meaning."],
      ["Light touch", "Change as little as needed to sound natural."],
      ["Strong rewrite", "Rewrite freely for a natural human voice, keeping the meaning."],
      ["Casual voice", "Rewrite it in a relaxed, casual human voice."],
      ["Professional voice", "Rewrite it in a natural professional voice."],
    ],
    system:
      "You rewrite the user's text so it reads like a person wrote it: varied sentence length, plain words, no stock phrases. Answer with the rewritten text only.",
    footer: "This helps your writing sound like you. It cannot promise to pass any AI detector.",
  },
];

export function rewriterApp(spec: RewriterSpec, s: AppServices): CloneApp {
  return {
    id: spec.id,
    name: spec.name,
    about: spec.about,
    open(into, ctx) {
      const key = (name: string) => `velto-${spec.id}-${name}`;
      let mode = Math.max(0, spec.modes.findIndex(([label]) => label === s.storage.getItem(key("mode"))));
      const text = h("textarea", { rows: 8, maxlength: 8000, "aria-label": "Your text" }) as HTMLTextAreaElement;
      const chips = h("div", { className: "ideas", role: "radiogroup" });
      const drawChips = () =>
        chips.replaceChildren(
          ...spec.modes.map(([label], i) =>
            h("button", { type: "button", role: "radio", "aria-checked": String(i === mode), onclick: () => ((mode = i), s.storage.setItem(key("mode"), label), drawChips()) }, label),
          ),
        );
      drawChips();
      const model = modelChooser(s.chat, s.storage, key("model"));
      const status = h("p", { className: "status", role: "status" });
      const result = h("div", { className: "result", hidden: true });
      const go = h("button", { type: "button", className: "generate" }, spec.button);
      go.addEventListener("click", async () => {
        const draft = text.value;
        if (draft.trim().length < 2) return void (status.textContent = "Paste some text first.");
        if (!model.value) return void (status.textContent = NO_MODEL);
        status.textContent = "Working...";
        result.hidden = true;
        try {
          const answer = (
            await s.chat.single(
              model.value,
              [
                { role: "system", content: `${spec.system} ${spec.modes[mode][1]}` },
                { role: "user", content: draft },
              ],
              ctx.signal,
            )
          ).trim();
          status.textContent = spec.id === "humanizer" ? tellsReport(draft, answer) : "";
          const output = h("pre", { className: "report" }, answer);
          result.replaceChildren(
            output,
            h("div", { className: "actions" }, h("button", { type: "button", onclick: () => void navigator.clipboard?.writeText(answer) }, "Copy"), h("button", { type: "button", onclick: () => (text.value = answer) }, "Use as new input")),
          );
          result.hidden = false;
        } catch (error) {
          if (!ctx.signal.aborted) status.textContent = error instanceof Error ? error.message : String(error);
        }
      });
      into.append(h("p", { className: "about" }, spec.about), text, chips, h("div", { className: "key-row" }, model, go), status, result, ...(spec.footer ? [h("p", { className: "note" }, spec.footer)] : []));
    },
  };
}
