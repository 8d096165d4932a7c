import { afterEach, describe, expect, it } from "vitest";
import { useContextMeterStore } from "../guard";
import type { CompactionRecord, Conversation, Message } from "../store";
import {
  applyCompactions,
  autoCompactStatusText,
  autoCompactThreshold,
  buildTranscript,
  decideAutoCompaction,
  emptyRecord,
  parseSummary,
  renderSummary,
  repairMerge,
  unusableReason,
  type SummaryRecord,
} from ".";

let seq = 0;
const msg = (role: Message["role"], content: string, extra: Partial<Message> = {}): Message => ({
  id: `m${++seq}`,
  role,
  content,
  timestamp: seq,
  ...extra,
});
const conversation = (messages: Message[], compactions?: CompactionRecord[]): Conversation => ({
  id: "conv",
  title: "t",
  messages,
  model: "m",
  systemPrompt: "",
  mode: "kh",
  createdAt: 0,
  updatedAt: 0,
  personaEnabled: false,
  compactions,
});
const record = (upToMessageId: string, summary: string, merged = false, atMessageCount = 0): CompactionRecord => ({
  id: `r-${upToMessageId}`,
  summary,
  upToMessageId,
  replaced: 1,
  atMessageCount,
  tokensBefore: 0,
  tokensAfter: 0,
  trigger: "manual",
  at: 0,
  merged,
});

afterEach(() => useContextMeterStore.setState({ byConv: {} }));

describe("automatic compaction thresholds", () => {
  it.each([
    [undefined, 131_072, 0.85],
    [undefined, 32_768, 0.81],
    [undefined, 65_536, 0.85],
    [undefined, 16_384, undefined],
    [0, 131_072, 0.85],
    [0.2, 32_768, 0.81],
    [0.6, 16_384, 0.6],
    // The setting is capped so that 2200 tokens stay free.
    [0.95, 16_384, 1 - 2200 / 16_384],
    [0.95, 4096, 1 - 2200 / 4096],
    [0.5, 2048, 0.3],
  ])("setting %s with a window of %i gives %s", (setting, window, expected) => {
    const threshold = autoCompactThreshold(setting, window);
    if (expected === undefined) expect(threshold).toBeUndefined();
    else expect(threshold).toBeCloseTo(expected, 6);
  });

  it("takes the 32768 rule from the model's window when measuring against a send budget", () => {
    expect(autoCompactThreshold(undefined, 26_214, 32_768)).toBe(0.8);
    expect(autoCompactThreshold(undefined, 26_214)).toBeUndefined();
  });
});

describe("automatic compaction decision", () => {
  // 8 × 15,000 letters ≈ 30,000 tokens: over 0.81 of 32,768 with any margin.
  const heavy = (count: number) => Array.from({ length: count }, (_, n) => msg(n % 2 ? "assistant" : "user", "a".repeat(15_000)));

  it.each([
    [7, "too-short"],
    [8, "over"],
  ])("a conversation of %i messages: %s", (count, decision) => {
    expect(decideAutoCompaction({ conversation: conversation(heavy(count)), window: 32_768, measured: true }).decision).toBe(decision);
  });

  it("notices do not count as messages, and small windows without a setting never compact", () => {
    const messages = [...heavy(7), msg("system", "note", { notice: "info" })];
    expect(decideAutoCompaction({ conversation: conversation(messages), window: 32_768 }).decision).toBe("too-short");
    expect(decideAutoCompaction({ conversation: conversation(heavy(8)), window: 16_384 }).decision).toBe("off");
    expect(decideAutoCompaction({ conversation: conversation(heavy(8)), window: 16_384, thresholdSetting: 0.5 }).decision).toBe("over");
  });

  it.each([
    ["off", { autoCompact: false, window: 32_768 }],
    ["no-window", { window: undefined }],
  ] as const)("answers %s", (decision, input) => {
    expect(decideAutoCompaction({ conversation: conversation(heavy(8)), ...input }).decision).toBe(decision);
  });

  it("pauses for 6 messages after a compaction and after a failure notice", () => {
    const messages = heavy(12);
    expect(decideAutoCompaction({ conversation: conversation(messages, [record(messages[3].id, "s", false, 8)]), window: 32_768 }).decision).toBe("cooldown");
    expect(decideAutoCompaction({ conversation: conversation(messages, [record(messages[3].id, "s", false, 6)]), window: 32_768 }).decision).toBe("over");
    const failed = [...heavy(8), msg("system", "x", { id: "autocompact-fail-1", notice: "warn" }), ...heavy(5)];
    expect(decideAutoCompaction({ conversation: conversation(failed), window: 32_768 }).decision).toBe("cooldown");
    failed.push(msg("user", "one more"));
    expect(decideAutoCompaction({ conversation: conversation(failed), window: 32_768 }).decision).toBe("over");
  });

  it("measures with the context meter, then reported usage, then an estimate, with their safety margins", () => {
    const messages = Array.from({ length: 10 }, (_, n) => msg(n % 2 ? "assistant" : "user", "short"));
    // 0.74 of the window: under 0.81 with no margin, over it with the estimate's 0.12.
    messages[8].usage = { promptTokens: 24_000 };
    const usage = decideAutoCompaction({ conversation: conversation(messages), window: 32_768, measured: true });
    expect(usage).toMatchObject({ decision: "below", tokens: { source: "usage" } });
    expect(usage.effective).toBeCloseTo(0.78, 6);
    expect(autoCompactStatusText(usage)).toBe("5% of the window left before auto-compaction");
    messages[8].usage = { promptTokens: 24_000, estimated: true };
    expect(decideAutoCompaction({ conversation: conversation(messages), window: 32_768, measured: true }).decision).toBe("over");

    useContextMeterStore.getState().setMeter("conv", { tokens: 25_500, window: 32_768, atMessageCount: 10, toolsTokens: 100 });
    const built = decideAutoCompaction({ conversation: conversation(messages), window: 32_768 });
    // Not measured: at least 0.08 of margin even for a built count.
    expect(built).toMatchObject({ decision: "over", tokens: { source: "built", tokens: 25_600 } });
    expect(built.effective).toBeCloseTo(0.73, 6);
    expect(decideAutoCompaction({ conversation: conversation(messages), window: 32_768, trimImminent: true }).decision).toBe("over");
  });

  it.each([
    [{ decision: "over" as const }, "Auto-compaction triggers on the next message"],
    [{ decision: "cooldown" as const }, "Auto-compaction is on, paused briefly after the last summary"],
    [{ decision: "too-short" as const }, "Auto-compaction is on, but starts only from 8 messages"],
    [{ decision: "no-window" as const }, "Auto-compaction is on, waiting for the model to report its context window"],
  ])("status text for %o", (check, text) => {
    expect(autoCompactStatusText(check)).toBe(text);
  });
});

describe("summary record", () => {
  it("renders the non-empty sections between the markers, NOTES only beside other sections", () => {
    const rec: SummaryRecord = { ...emptyRecord(), task: "Fix the build", files: "- src/a.ts: entry", rest: "extra" };
    expect(renderSummary(rec)).toBe(
      "[compacted-context]\nEarlier turns in this conversation were summarised to free up context. This is that summary; treat it as the record of what happened, and carry on from it rather than starting over.\n\n" +
        "TASK\nFix the build\n\nFILES\n- src/a.ts: entry\n\nNOTES\nextra\n[/compacted-context]",
    );
    expect(renderSummary({ ...emptyRecord(), rest: "only" })).toMatch(/\n\nonly\n\[\/compacted-context\]$/);
    expect(renderSummary(emptyRecord())).toBe("");
  });

  it.each([
    ["markdown headings", "## TASK\nShip it\n\n**User Requests:**\n- \"do X\"\n\nOPEN\nnone", { task: "Ship it", requests: '- "do X"', open: "" }],
    ["a heading inside a fence is text", "TASK\nRun it\n```\nFILES\nnot a heading\n```\nFACTS\nport 8080", { task: "Run it\n```\nFILES\nnot a heading\n```", facts: "port 8080" }],
    ["sections inside one fenced block", "Here it is:\n```markdown\nTASK\nWrap\nPROGRESS\nhalf done\n```", { task: "Wrap", progress: "half done" }],
    ["no sections at all", "Just prose about the chat.", { rest: "Just prose about the chat." }],
    ["a rendered summary read back", renderSummary({ ...emptyRecord(), task: "T1", decisions: "D1", rest: "R1" }), { task: "T1", decisions: "D1", rest: "R1" }],
  ])("parses %s", (_title, answer, expected) => {
    expect(parseSummary(answer)).toEqual({ ...emptyRecord(), ...expected });
  });

  it.each([
    [{}, "", "empty"],
    [{ task: "short" }, "x".repeat(1000), "too-short"],
    [{ task: "y".repeat(400) }, "x".repeat(600), "not-smaller"],
    [{ task: "y".repeat(200) }, "x".repeat(1000), undefined],
  ])("usability of %o", (fields, transcript, reason) => {
    expect(unusableReason({ ...emptyRecord(), ...fields }, { previousLength: 0, userTurnsLength: 0, transcriptLength: transcript.length })).toBe(reason);
  });

  it("cuts the middle of a long transcript and leaves out empty turns and old summaries", () => {
    const transcript = buildTranscript(
      [
        { role: "user", text: "a".repeat(50) },
        { role: "assistant", text: "" },
        { role: "assistant", text: `${renderSummary({ ...emptyRecord(), task: "old" })}b${"c".repeat(60)}` },
      ],
      60,
    );
    expect(transcript).toBe(`user: ${"a".repeat(24)}… [70 characters of the middle omitted] …${"c".repeat(30)}`);
  });
});

describe("merge repair", () => {
  const previous: SummaryRecord = {
    ...emptyRecord(),
    task: "Build the report",
    requests: '- "Use tabs, not spaces"\n- "Keep it under 2 pages"',
    files: "- src/report.ts: the generator\n- docs were read",
    open: "- Upload the final version to the portal\n- Translate the abstract",
  };

  it("restores lost user requests, unfinished open items and lines with lost identifiers", () => {
    const merged: SummaryRecord = { ...emptyRecord(), task: "Build the report", requests: '- "Keep it under 2 pages"', files: "- src/chart.ts: new" };
    const { record, restored } = repairMerge(previous, merged, "user: please translate the abstract now\n\nassistant: done, abstract translated");
    expect(record.requests).toBe('- "Keep it under 2 pages"\n- "Use tabs, not spaces"');
    // The upload was not touched by the new turns; the translation was.
    expect(record.open).toBe("- Upload the final version to the portal");
    // The generator line names a file the new record lacks; the other line names nothing.
    expect(record.files).toBe("- src/chart.ts: new\n- src/report.ts: the generator");
    expect(restored).toBe(3);
  });

  it("restores nothing the merged record kept", () => {
    expect(repairMerge(previous, previous, "").restored).toBe(0);
  });
});

describe("applying compactions", () => {
  it("uses the newest record whose message is still there, with the chain back to the newest merged one", () => {
    const messages = [msg("user", "q1"), msg("assistant", "a1"), msg("user", "q2"), msg("tool", "stray"), msg("assistant", "a2"), msg("user", "q3")];
    const compactions = [
      record(messages[0].id, "S0"),
      record(messages[1].id, "S1", true),
      record(messages[2].id, "S2"),
      record("gone-message", "S3", true),
      { ...record(messages[4].id, ""), summary: "" },
    ];
    const applied = applyCompactions(messages, compactions);
    expect(applied.summary).toBe("S1\n\nS2");
    // The tool result right after the covered message goes too.
    expect(applied.messages.map((m) => m.content)).toEqual(["a2", "q3"]);
    expect(applied.replaced).toBe(3);
    expect(applyCompactions(messages, undefined)).toMatchObject({ summary: "", replaced: 0, messages });
  });
});
