// The Clone shelf's model tools: one form whose values become a prompt for a
// free cloud model, with the answer streamed as markdown.
import { h } from "../page/dom";
import { MODEL_TOOLS, type ModelTool, type ToolField } from "../tools/tool_table";
import { parseArtifacts, showPreview } from "./artifacts";
import type { AppServices } from "./chat_app";
import { NO_MODEL } from "./cloud_chat";
import { renderMarkdown } from "./markdown";
import { modelChooser } from "./model_chooser";
import type { CloneApp } from "./registry";

export const ROLE_TEXT =
  "You are an expert, practical assistant. Be accurate and concrete. Do not invent facts, statistics, quotes or sources; when something is unknown, say so or use a clear placeholder like [add your number]. ";

export { MODEL_TOOLS };
export type { ModelTool, ToolField };

export const FILE_MAX_BYTES = 400 * 1024;
export const FILE_CHARS = 6000;
export const FILE_TOO_BIG = "That file is over 400 KB. Paste the part you need instead.";
const FILE_ACCEPT = ".txt,.md,.csv,.json,.html,.srt,.vtt,.log,text/*";

/** The first fenced code block's content, for tools that download code. */
export function firstCodeBlock(answer: string): string | null {
  const match = /```[^\n`]*\n([\s\S]*?)```/.exec(answer);
  return match ? match[1] : null;
}

function download(name: string, text: string, type: string) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([text], { type }));
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

function fieldControl(f: ToolField): HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement {
  if (f.kind === "area") return h("textarea", { rows: 5, maxlength: 6000, placeholder: f.hint });
  if (f.kind === "select") return h("select", {}, ...(f.options ?? []).map((o) => h("option", { value: o }, o)));
  if (f.kind === "number") return h("input", { type: "number", min: f.min, max: f.max, placeholder: f.hint });
  return h("input", { type: "text", maxlength: 300, placeholder: f.hint });
}

/** The text-file loader under a tool's first text area. */
function fileLoader(area: HTMLTextAreaElement, status: HTMLElement): HTMLElement {
  const input = h("input", { type: "file", accept: FILE_ACCEPT, "aria-label": "Load a text file" }) as HTMLInputElement;
  input.addEventListener("change", async () => {
    const file = input.files?.[0];
    input.value = "";
    if (!file) return;
    if (file.size > FILE_MAX_BYTES) return void (status.textContent = FILE_TOO_BIG);
    area.value = (await file.text()).slice(0, FILE_CHARS);
    status.textContent = "";
  });
  return h("label", { className: "file-loader" }, h("span", {}, "Load a text file"), input);
}

export function modelToolApp(tool: ModelTool, s: AppServices): CloneApp {
  return {
    id: tool.id,
    name: tool.name,
    about: tool.about,
    group: tool.group,
    repo: tool.repo,
    open(into, ctx) {
      let saved: Record<string, string> = {};
      try {
        const value: unknown = JSON.parse(s.storage.getItem(`velto-tool-${tool.id}`) ?? "{}");
        if (value && typeof value === "object") saved = value as Record<string, string>;
      } catch {
        saved = {};
      }
      const status = h("p", { className: "status", role: "status" });
      const controls = new Map<string, HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement>();
      let loaderPlaced = false;
      const form = tool.fields.map((f) => {
        const control = fieldControl(f);
        control.value = typeof saved[f.id] === "string" ? saved[f.id] : f.def ?? f.options?.[0] ?? "";
        control.setAttribute("aria-label", f.label);
        controls.set(f.id, control);
        const box = h("label", { className: "field" }, h("span", {}, f.label), control);
        if (tool.file && f.kind === "area" && !loaderPlaced) {
          loaderPlaced = true;
          return h("div", {}, box, fileLoader(control as HTMLTextAreaElement, status));
        }
        return box;
      });
      const model = modelChooser(s.chat, s.storage, "velto-tool-model");
      const output = h("div", { className: "answer" });
      const actions = h("div", { className: "actions" });
      const preview = h("div", { className: "tool-preview" });
      const go = h("button", { type: "button", className: "generate" }, tool.button ?? "Create");
      let running: AbortController | null = null;
      let stopPreview = () => {};
      ctx.signal.addEventListener("abort", () => running?.abort());

      const finish = (answer: string) => {
        if (!answer.trim()) {
          output.textContent = "(no result)";
          return;
        }
        output.innerHTML = renderMarkdown(answer);
        const code = tool.ext ? firstCodeBlock(answer) : null;
        actions.replaceChildren(
          h("button", { type: "button", onclick: () => void navigator.clipboard?.writeText(answer) }, "Copy"),
          h(
            "button",
            {
              type: "button",
              onclick: () => (code !== null ? download(`${tool.id}.${tool.ext}`, code, "text/plain") : download(`${tool.id}.md`, answer, "text/markdown")),
            },
            "Download",
          ),
        );
        if (tool.csv) actions.append(h("button", { type: "button", onclick: () => download(`${tool.id}.csv`, tool.csv!(answer), "text/csv") }, "Download CSV"));
        const page = tool.html ? parseArtifacts(answer).find((a) => a.previewable) : undefined;
        if (page) stopPreview = showPreview(preview, page, s.api());
      };

      go.addEventListener("click", async () => {
        if (running) return void running.abort();
        const values = Object.fromEntries([...controls].map(([id, c]) => [id, c.value]));
        const first = tool.fields[0];
        if (first && (first.kind === "area" || first.kind === "line") && !values[first.id].trim()) {
          status.textContent = `Fill in "${first.label}" first.`;
          controls.get(first.id)?.focus();
          return;
        }
        if (!model.value) return void (status.textContent = NO_MODEL);
        s.storage.setItem(`velto-tool-${tool.id}`, JSON.stringify(values));
        status.textContent = "Working...";
        actions.replaceChildren();
        output.replaceChildren();
        stopPreview();
        preview.replaceChildren();
        running = new AbortController();
        go.textContent = "Stop";
        let answer = "";
        try {
          answer = await s.chat.stream(
            model.value,
            [
              { role: "system", content: ROLE_TEXT + tool.system },
              { role: "user", content: tool.user(values) },
            ],
            (soFar) => {
              answer = soFar;
              output.innerHTML = renderMarkdown(soFar);
            },
            running.signal,
          );
          status.textContent = "";
        } catch (error) {
          status.textContent = running.signal.aborted ? "" : error instanceof Error ? error.message : String(error);
        } finally {
          running = null;
          go.textContent = tool.button ?? "Create";
        }
        finish(answer);
      });
      into.append(h("p", { className: "about" }, tool.about), ...form, h("div", { className: "key-row" }, model, go), status, output, actions, preview);
      return () => {
        running?.abort();
        stopPreview();
      };
    },
  };
}
