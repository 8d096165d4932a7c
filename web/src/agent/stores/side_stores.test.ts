import { beforeEach, describe, expect, it } from "vitest";
import { renderApprovalPreview, turnPolicy } from "../code_agent_policy";
import { AGENT_SIDE_STATE } from "../conversation_rules";
import { migratePermissionState, usePermissionStore } from "../permission_store";
import { normaliseTodos, planMessage, useTodoStore } from "../todo_store";
import { useAgentModeStore } from "../agent_mode_store";
import { messageToolCalls, stableFingerprint } from "../tool_call_rules";
import { workflowCallLabel, workflowStepsText } from "../workflow_step_text";
import { useCodexConfirmStore } from "./codex_confirm_store";
import { loadCodexState, useCodexStore } from "./codex_store";
import { loadStagedChanges, pendingListNote, stagedContentNote, stagedPathKey, useStagedChangesStore } from "./staged_changes_store";

describe("permission migration", () => {
  it("moves the strictest retired override to shell_execute and drops it", () => {
    const out = migratePermissionState({ perToolOverrides: { git_push: "blocked", shell_execute: "confirm", file_read: "auto" } }, 2);
    expect(out.perToolOverrides).toEqual({ shell_execute: "blocked", file_read: "auto" });
  });
  it("keeps a stricter shell_execute override and returns a blocked video level from version 1", () => {
    const out = migratePermissionState({ globalPermissions: { video: "blocked" }, perToolOverrides: { git_log: "confirm", shell_execute: "blocked" } }, 1);
    expect(out.globalPermissions.video).toBe("confirm");
    expect(out.perToolOverrides).toEqual({ shell_execute: "blocked" });
  });
});

describe("plans", () => {
  it("keeps the first 40 items with content, cut to 200 characters", () => {
    const raw = Array.from({ length: 45 }, (_, i) => ({ content: `step ${i}`, status: i === 0 ? "completed" : i === 1 ? "in_progress" : "odd" }));
    raw[2] = { content: "   ", status: "pending" };
    raw[3] = { content: "x".repeat(250), status: "pending" };
    const items = normaliseTodos(raw);
    expect(items).toHaveLength(39);
    expect(items[2].content).toHaveLength(200);
    expect(items[3].status).toBe("pending");
    expect(planMessage(items.slice(0, 3))).toBe(`Plan updated (1/3 done, now: step 1).\n[x] step 0\n[>] step 1\n[ ] ${"x".repeat(200)}`);
    expect(planMessage([])).toBe("Plan cleared.");
  });
});

describe("staged changes", () => {
  beforeEach(() => useStagedChangesStore.setState({ byChat: {} }));

  it.each([
    ["a", "./a/"],
    [" src\\x.ts ", "src/x.ts"],
    ["C:\\Work\\A.txt", "c:/work/a.txt"],
  ])("treats %j and %j as one path", (first, second) => {
    expect(stagedPathKey(first)).toBe(stagedPathKey(second));
    const store = useStagedChangesStore.getState();
    store.stage("c1", { path: first, newContent: "one" });
    store.stage("c1", { path: second, newContent: "two" });
    expect(useStagedChangesStore.getState().list("c1").map((change) => change.newContent)).toEqual(["two"]);
  });

  it("matches through the resolved path and removes the entry with its last change", () => {
    const store = useStagedChangesStore.getState();
    store.stage("c1", { path: "a.txt", resolvedPath: "/w/a.txt", newContent: "one" });
    const id = store.stage("c1", { path: "/w/a.txt", newContent: "two" });
    expect(store.list("c1")).toHaveLength(1);
    expect(store.findByPath("c1", "/w/a.txt/")?.id).toBe(id);
    store.remove("c1", id);
    expect(useStagedChangesStore.getState().byChat).toEqual({});
  });

  it("drops malformed and expired changes at load, keeping those without a valid time", () => {
    const now = 2_000_000_000_000;
    const loaded = loadStagedChanges(
      {
        byChat: {
          c1: [
            { id: "1", path: "a", newContent: "x", stagedAt: now - 1_209_600_001 },
            { id: "2", path: "b", newContent: "x", stagedAt: now - 1000 },
            { id: "3", path: "c", newContent: "x", stagedAt: "yesterday" },
            { id: 4, path: "d", newContent: "x" },
            { id: "5", path: "e" },
          ],
          c2: [{ id: "6", newContent: "x" }],
        },
      },
      now,
    );
    expect(Object.keys(loaded)).toEqual(["c1"]);
    expect(loaded.c1.map((change) => change.id)).toEqual(["2", "3"]);
  });

  it("writes the notes", () => {
    expect(stagedContentNote({ path: "a.txt", newContent: "hi" })).toBe(
      "hi\n\n[staged: this is your own pending version of a.txt. It is queued for user approval and NOT on disk yet. Do not write the same content again.]",
    );
    expect(pendingListNote([{ path: "a" }, { path: "b" }])).toBe(
      "\n\n[staged, pending user approval (not on disk yet): a, b. Use file_read to see their staged content.]",
    );
    expect(pendingListNote([])).toBe("");
  });
});

describe("coding-agent store", () => {
  beforeEach(() =>
    useCodexStore.setState({
      threads: {},
      modeByConversation: {},
      parkedModeByConversation: {},
      prePlanModeByConversation: {},
      planApprovalByConversation: {},
      lastPickedMode: "ask",
      fileTreeVersion: 0,
    }),
  );

  it.each([
    ["bypass", "ask"],
    ["ask", "ask"],
  ] as const)("returns from plan after approval (before: %s → %s)", (before, after) => {
    const store = useCodexStore.getState();
    store.chooseCodexMode("c1", before);
    store.chooseCodexMode("c1", "plan");
    expect(useCodexStore.getState().lastPickedMode).toBe(before);
    expect(store.approvePlan("c1")).toBe(after);
    expect(store.codexModeFor("c1")).toBe(after);
  });

  it("parks a choice without applying it, starts new chats in the last picked mode and falls back for unknown modes", () => {
    const store = useCodexStore.getState();
    store.chooseCodexMode("c1", "bypass", true);
    expect(useCodexStore.getState().modeByConversation.c1).toBeUndefined();
    store.applyParkedMode("c1");
    expect(store.codexModeFor("c1")).toBe("bypass");
    store.startConversationMode("c2");
    expect(store.codexModeFor("c2")).toBe("bypass");
    useCodexStore.setState({ modeByConversation: { c3: "weird" as never } });
    expect(store.codexModeFor("c3", "plan")).toBe("plan");
    expect(store.codexModeFor("c3")).toBe("ask");
    expect(loadCodexState({ modeByConversation: { a: "plan", b: "nope" }, lastPickedMode: "x", workingDirectory: 3 })).toEqual({
      modeByConversation: { a: "plan" },
      lastPickedMode: "ask",
      workingDirectory: null,
    });
  });

  it("keeps the last 500 events and bumps the tree version on file and terminal events", () => {
    const store = useCodexStore.getState();
    store.initThread("c1", "/w");
    for (let i = 0; i < 510; i++) store.addEvent("c1", { type: i % 2 ? "file_change" : "message", index: i });
    const thread = useCodexStore.getState().getThread("c1")!;
    expect(thread.events).toHaveLength(500);
    expect(thread.events[0].index).toBe(10);
    expect(useCodexStore.getState().fileTreeVersion).toBe(255);
  });
});

describe("turn policy and approval preview", () => {
  it.each([
    ["ask", {}, undefined, false, { confirmExec: true, stageWrites: true, readOnly: false, planPrompt: false }],
    ["ask", { codexReviewMode: true }, undefined, false, { confirmExec: true, stageWrites: false, readOnly: true, planPrompt: false }],
    ["bypass", { codexConfirmShell: true }, undefined, false, { confirmExec: false, stageWrites: false, readOnly: false, planPrompt: false }],
    ["bypass", { codexCloudConfirmOptIn: true }, "re-durer", false, { confirmExec: true, stageWrites: false, readOnly: false, planPrompt: false }],
    ["plan", { codexConfirmShell: true }, undefined, false, { confirmExec: true, stageWrites: false, readOnly: true, planPrompt: true }],
    ["other", {}, undefined, true, { confirmExec: true, stageWrites: false, readOnly: true, planPrompt: false }],
  ] as const)("%s with %j", (mode, settings, provider, readOnlyTurn, expected) => {
    expect(turnPolicy(mode, settings, provider, readOnlyTurn)).toEqual(expected);
  });

  it("orders keys, breaks multi-line values and cuts at the limit", () => {
    expect(renderApprovalPreview("shell_execute", { cwd: "/w", extra: { a: 1 }, command: "ls\n-la", empty: "" })).toBe(
      'command:\nls\n-la\n\ncwd: /w\n\nextra: {"a":1}',
    );
    expect(renderApprovalPreview("x", { command: "abcdef" }, 4)).toBe("command:\nabcd\n… (2 more characters)");
    expect(renderApprovalPreview("git_status", {})).toBe("git_status (no arguments)");
    expect(renderApprovalPreview("t", { a: "" })).toBe('t\n{\n  "a": ""\n}');
  });
});

describe("tool-call lists and workflow texts", () => {
  it("fingerprints independent of key order", () => {
    expect(stableFingerprint({ b: [1, { d: 2, c: 3 }], a: "x" })).toBe(stableFingerprint({ a: "x", b: [1, { c: 3, d: 2 }] }));
    expect(stableFingerprint({ a: 1 })).not.toBe(stableFingerprint({ a: 2 }));
    expect(stableFingerprint({ a: 1 })).toMatch(/^[0-9a-f]+$/);
    expect(messageToolCalls({ toolCall: { id: "1" } })).toEqual([{ id: "1" }]);
  });

  it("writes step lines and labels", () => {
    const steps = [
      { label: "Fetch", status: "done" as const, args: { url: "u" }, output: "y".repeat(410) },
      { label: "Sum", status: "running" as const, output: "half" },
      { label: "Send", status: "failed" as const, error: "boom" },
    ];
    expect(workflowStepsText(steps)).toBe(
      `Step 1 of 3: Fetch - done\n  args: {"url":"u"}\n  result: ${"y".repeat(400)}... [10 more chars]\n\nStep 2 of 3: Sum - running...\n  so far: half\n\nStep 3 of 3: Send - failed\n  error: boom`,
    );
    expect(workflowCallLabel("Daily", steps)).toBe("Step 2 of 3: Sum");
    expect(workflowCallLabel("Daily", [steps[0], { label: "Sum", status: "skipped" }, { label: "x", status: "waiting" }])).toBe("Workflow: Daily (2/3 steps)");
  });
});

describe("conversation delete and copy", () => {
  it("clears every side store on delete and copies mode, workspace, coding mode, overrides and (full) the plan", async () => {
    usePermissionStore.getState().setConversationOverride("a", "terminal", "auto");
    useTodoStore.getState().setTodos("a", [{ content: "x" }]);
    useAgentModeStore.getState().setAgentModeActive("a", true);
    useAgentModeStore.getState().setWorkspace("a", { kind: "folder", path: "/w" });
    useCodexStore.getState().chooseCodexMode("a", "bypass");
    useStagedChangesStore.getState().stage("a", { path: "f", newContent: "c" });
    const asked = useCodexConfirmStore.getState().ask({ conversationId: "a", tool: "shell_execute", command: "ls", cloud: false });

    AGENT_SIDE_STATE.copy?.("a", "b", { full: false });
    AGENT_SIDE_STATE.copy?.("a", "c", { full: true });
    expect(usePermissionStore.getState().conversationOverrides.b).toEqual({ terminal: "auto" });
    expect(useAgentModeStore.getState().isActive("b")).toBe(true);
    expect(useAgentModeStore.getState().workspaces.b).toEqual({ kind: "folder", path: "/w" });
    expect(useCodexStore.getState().codexModeFor("b")).toBe("bypass");
    expect(useTodoStore.getState().getTodos("b")).toEqual([]);
    expect(useTodoStore.getState().getTodos("c")).toHaveLength(1);

    AGENT_SIDE_STATE.drop?.("a");
    expect(usePermissionStore.getState().conversationOverrides.a).toBeUndefined();
    expect(useTodoStore.getState().getTodos("a")).toEqual([]);
    expect(useStagedChangesStore.getState().list("a")).toEqual([]);
    expect(useCodexStore.getState().modeByConversation.a).toBeUndefined();
    await expect(asked).resolves.toBe(false);
  });
});
