// The comparison shown in the chat area while compare is on.
import { useState } from "react";
import { bareModelName } from "../logic/mode_rules";
import { useShellModels } from "../shell/use_shell_state";
import { useCompareStore, type CompareMessage, type CompareStats } from "../stores/compare_store";
import { sendCompare, stopCompare } from "./compare_run";

function Side({ label, model, onModel, messages, stats, streaming }: {
  label: string;
  model: string | null;
  onModel: (model: string | null) => void;
  messages: CompareMessage[];
  stats: CompareStats | null;
  streaming: boolean;
}) {
  const { models } = useShellModels();
  const text = models.filter((row) => row.type !== "image" && row.type !== "video");
  return (
    <section data-kh-compare-side={label} className="flex min-w-0 flex-1 flex-col gap-2 rounded-lg border border-white/10 p-3">
      <select aria-label={`Model ${label}`} className="rounded-md bg-transparent text-sm" value={model ?? ""} onChange={(event) => onModel(event.target.value || null)}>
        <option value="">Choose a model</option>
        {text.map((row) => (
          <option key={row.name} value={row.name}>
            {row.displayName || bareModelName(row.name)}
          </option>
        ))}
      </select>
      <div className="flex flex-1 flex-col gap-2 overflow-y-auto text-sm">
        {messages.map((message) => (
          <p key={message.id} className={message.role === "user" ? "self-end rounded-md bg-white/10 px-2 py-1" : "whitespace-pre-wrap"}>
            {message.content}
          </p>
        ))}
      </div>
      <div className="t-mono text-xs opacity-70">
        {streaming ? "…" : stats ? `${stats.tokens} tokens · ${(stats.timeMs / 1000).toFixed(1)} s · ${stats.tokensPerSec.toFixed(1)} tok/s` : ""}
      </div>
    </section>
  );
}

export function CompareView() {
  const compare = useCompareStore();
  const [text, setText] = useState("");
  const streaming = compare.isStreamingA || compare.isStreamingB;
  return (
    <div data-kh-compare className="flex h-full flex-col gap-3 p-4">
      <div className="flex min-h-0 flex-1 gap-3">
        <Side label="A" model={compare.modelA} onModel={compare.setModelA} messages={compare.messagesA} stats={compare.statsA} streaming={compare.isStreamingA} />
        <Side label="B" model={compare.modelB} onModel={compare.setModelB} messages={compare.messagesB} stats={compare.statsB} streaming={compare.isStreamingB} />
      </div>
      <form
        className="flex gap-2"
        onSubmit={(event) => {
          event.preventDefault();
          const value = text;
          setText("");
          void sendCompare(value);
        }}
      >
        <textarea
          aria-label="Message both models"
          placeholder="Message both models"
          className="flex-1 resize-none rounded-md border border-white/10 bg-transparent p-2 text-sm"
          rows={2}
          value={text}
          onChange={(event) => setText(event.target.value)}
        />
        {streaming ? (
          <button type="button" className="kh-dialog-btn kh-dialog-btn-secondary" onClick={stopCompare}>
            Stop
          </button>
        ) : (
          <button type="submit" className="kh-dialog-btn kh-primary" disabled={!compare.modelA || !compare.modelB || !text.trim()}>
            Send
          </button>
        )}
        <button type="button" className="kh-dialog-btn kh-dialog-btn-quiet" onClick={compare.reset}>
          Clear
        </button>
      </form>
    </div>
  );
}
