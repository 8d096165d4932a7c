// The answer engine: sources from Wikipedia or Brave Search, listed with their
// sites, then an answer that cites only them.
import { h, safeLink } from "../page/dom";
import type { AppServices } from "./chat_app";
import { answerHtml } from "./chat_app";
import { NO_MODEL } from "./cloud_chat";
import { modelChooser } from "./model_chooser";
import type { CloneApp } from "./registry";
import { braveSources, sourcesPrompt, wikipediaSources, type WebSource } from "./sources";

export const ANSWER_SYSTEM =
  "You answer the question using only the numbered sources given. Cite them inline like [1]. If the sources do not answer it, say so plainly. Do not add facts from elsewhere.";

export function answerEngineApp(s: AppServices, keyBox: (service: "brave") => HTMLElement): CloneApp {
  return {
    id: "answer",
    name: "Answer engine (Perplexica style)",
    about: "Ask a question and get an answer written from web sources, with citations.",
    open(into, ctx) {
      const question = h("input", { type: "text", maxlength: 500, placeholder: "Ask anything", "aria-label": "Question" }) as HTMLInputElement;
      const source = h(
        "select",
        { "aria-label": "Sources" },
        h("option", { value: "wiki" }, "Wikipedia (no key needed)"),
        h("option", { value: "brave" }, "Web (Brave Search key)"),
      ) as HTMLSelectElement;
      source.value = s.storage.getItem("velto-answer-src") === "brave" ? "brave" : "wiki";
      const braveBox = h("div", {});
      const showKey = () => braveBox.replaceChildren(...(source.value === "brave" ? [keyBox("brave")] : []));
      source.addEventListener("change", () => {
        s.storage.setItem("velto-answer-src", source.value);
        showKey();
      });
      showKey();
      const model = modelChooser(s.chat, s.storage, "velto-answer-model");
      const status = h("p", { className: "status", role: "status" });
      const list = h("ol", { className: "sources" });
      const answer = h("div", { className: "answer" });
      const go = h("button", { type: "button", className: "generate" }, "Search and answer");
      go.addEventListener("click", async () => {
        const q = question.value.trim();
        if (q.length < 3) return void (status.textContent = "Ask a question first.");
        if (source.value === "brave" && !s.keys.get("brave")) return void (status.textContent = "Add your Brave Search key below, or switch to Wikipedia.");
        if (!model.value) return void (status.textContent = NO_MODEL);
        list.replaceChildren();
        answer.replaceChildren();
        status.textContent = "Searching...";
        let sources: WebSource[];
        try {
          sources = source.value === "brave" ? await braveSources(s.relay, q) : await wikipediaSources(q, s.fetch, ctx.signal);
        } catch (error) {
          if (!ctx.signal.aborted) status.textContent = error instanceof Error ? error.message : String(error);
          return;
        }
        if (!sources.length) return void (status.textContent = "Nothing came back for that. Try different words.");
        list.replaceChildren(
          ...sources.map((src) => h("li", {}, safeLink(src.url, src.title || src.url), h("span", { className: "site" }, ` ${src.site}`), h("p", {}, src.text.slice(0, 160)))),
        );
        status.textContent = "Writing the answer...";
        try {
          const text = await s.chat.stream(
            model.value,
            [
              { role: "system", content: ANSWER_SYSTEM },
              { role: "user", content: `Question: ${q}\n\n${sourcesPrompt(sources)}` },
            ],
            (soFar) => (answer.innerHTML = answerHtml(soFar, sources)),
            ctx.signal,
          );
          answer.innerHTML = answerHtml(text || "(no answer)", sources);
          status.textContent = "";
        } catch (error) {
          if (!ctx.signal.aborted) status.textContent = error instanceof Error ? error.message : String(error);
        }
      });
      into.append(h("div", { className: "key-row" }, question, source, model, go), braveBox, status, list, answer);
    },
  };
}
