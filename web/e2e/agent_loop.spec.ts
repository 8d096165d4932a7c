// The agent loop in the real browser against `velto --browser` and the Ollama
// stand-in: a returning user's chat with agent mode on and a picked working
// folder, native tool calls approved or declined, the iteration cap and Stop
// while the model's stream is held.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { DECLINED_TEXT, STOPPED_TEXT, TOOLS_REFUSED_LOCAL_TEXT } from "../src/agent/loop/texts";
import {
  lastAnswer,
  lastAnswerText,
  ollamaLine,
  ollamaText,
  ollamaToolCall,
  openAsReturningUser,
  openaiEntryStore,
  pickedWorkspaceRoot,
  ScriptedOpenai,
  sendButton,
  sseAnswer,
  startAgentChat,
  stopButton,
  typeAndSend,
  type AgentChat,
} from "./agent_helpers";
import { expect, test } from "./fixtures";

// Approving runs the command in the working folder; rejecting feeds the
// decline text back and leaves the folder as it was.
const APPROVAL_CASES = [
  { button: "Approve", onDisk: true },
  { button: "Reject", onDisk: false },
];

for (const approval of APPROVAL_CASES) {
  test(`native Ollama tool call: ${approval.button} answers the pending shell command and the next request carries the tool message`, async ({ velto, page }, testInfo) => {
    let run: AgentChat | undefined;
    try {
      run = await startAgentChat(page, velto, {
        chat: { replies: [ollamaToolCall("shell_execute", { command: "printf hi > notes.txt" }), ollamaText("All done with the notes.")] },
      });
      await typeAndSend(page, "Write hi into notes.txt");

      const pending = page.getByTestId("tool-approval");
      await expect(pending).toContainText("Requesting approval: shell_execute", { timeout: 30_000 });
      await expect(pending.getByTestId("approval-preview")).toContainText("printf hi > notes.txt");
      expect(existsSync(join(run.folder, "notes.txt"))).toBe(false);
      if (approval.onDisk) await page.screenshot({ path: testInfo.outputPath("agent-approval-pending.png") });

      await pending.getByRole("button", { name: approval.button, exact: true }).click();
      await expect(lastAnswerText(page)).toHaveText("All done with the notes.", { timeout: 30_000 });
      await expect(sendButton(page)).toBeVisible();

      const chats = await run.ollama.chats();
      expect(chats).toHaveLength(2);
      expect(chats[0].tools?.length).toBeGreaterThan(0);
      const assistant = chats[1].messages.find((message) => message.role === "assistant" && message.tool_calls);
      expect(JSON.stringify(assistant?.tool_calls)).toContain("printf hi > notes.txt");
      const toolMessages = chats[1].messages.filter((message) => message.role === "tool");
      expect(toolMessages).toHaveLength(1);
      if (approval.onDisk) expect(toolMessages[0].content).not.toContain(DECLINED_TEXT);
      else expect(toolMessages[0].content).toBe(DECLINED_TEXT);

      if (approval.onDisk) {
        expect(readFileSync(join(run.folder, "notes.txt"), "utf8")).toBe("hi");
        await expect(lastAnswer(page).getByTestId("tool-block")).toHaveCount(1);
        await page.screenshot({ path: testInfo.outputPath("agent-run-finished.png") });
      } else {
        expect(existsSync(join(run.folder, "notes.txt"))).toBe(false);
      }
      await expect(page.getByTestId("tool-approval")).toHaveCount(0);
    } finally {
      await run?.finish();
    }
  });
}

test("a model that always calls a tool ends at the iteration cap of 3", async ({ velto, page }) => {
  let run: AgentChat | undefined;
  try {
    // A different file each step, so neither the repeat filter nor the loop
    // guard ends the run first.
    const reads = ["a.txt", "b.txt", "c.txt", "d.txt", "e.txt"].map((name) => ollamaToolCall("file_read", { path: name }));
    run = await startAgentChat(page, velto, { chat: { replies: reads } }, { settings: { agentMaxIterations: 3 } });
    for (const name of ["a", "b", "c", "d", "e"]) writeFileSync(join(run.folder, `${name}.txt`), `file ${name}\n`);
    await typeAndSend(page, "Read every file in the folder");

    await expect(lastAnswerText(page)).toContainText("[Agent halted: ReAct loop iteration cap reached (3 / 3).", { timeout: 30_000 });
    await expect(sendButton(page)).toBeVisible();
    expect(await run.ollama.chats()).toHaveLength(3);
  } finally {
    await run?.finish();
  }
});

test("Stop while the stand-in holds the first stream, before any output, leaves the stopped text and closes the connection", async ({ velto, page }) => {
  let run: AgentChat | undefined;
  try {
    run = await startAgentChat(page, velto, {
      chat: { replies: [{ lines: [ollamaLine({ content: "Looking at the folder" }), ollamaLine({}, true)], hold_after: 0 }] },
    });
    await typeAndSend(page, "Tidy the folder");
    await expect.poll(async () => (await run!.ollama.chats()).length, { timeout: 30_000 }).toBe(1);
    await stopButton(page).click();

    await expect(lastAnswerText(page)).toHaveText(STOPPED_TEXT, { timeout: 15_000 });
    await expect.poll(() => run!.ollama.closedChats(), { timeout: 15_000 }).toBe(1);
    await expect(sendButton(page)).toBeVisible();
    expect(await run.ollama.chats()).toHaveLength(1);
  } finally {
    await run?.finish();
  }
});

test("prompt-based tools through an OpenAI-compatible server after the model refused native tools", async ({ velto, page }) => {
  // A family without native tool calling; the server says so when tools are
  // sent, the model is marked, and the next turn writes the tools into the
  // prompt and reads a call split across stream pieces back from the text.
  const model = "phi-2-e2e";
  const server = new ScriptedOpenai();
  const folder = mkdtempSync(join(tmpdir(), "velto-agent-folder-"));
  try {
    writeFileSync(join(folder, "plan.md"), "Ship on Friday.\n");
    await server.start({
      hermes: {
        "/v1/models": { steps: [{ json: { object: "list", data: [{ id: model, object: "model" }] } }] },
        "/v1/chat/completions": {
          // Every request that carries tools is refused; the others get the steps in order.
          refuse: ["tools"],
          steps: [
            sseAnswer(model, ["Let me look. <tool_", 'call>\n{"name": "file_re', 'ad", "arguments": {"path": "pl', 'an.md"}}\n</tool_call>']),
            sseAnswer(model, ["The plan says to ship on Friday."]),
          ],
        },
      },
    });
    pickedWorkspaceRoot(velto, folder);
    await velto.start({ onboardingDone: true });
    await openAsReturningUser(page, velto, {
      conversations: [{ id: "conv-hermes-e2e", title: "Prompt tools", agent: true }],
      folder,
      stores: { "kh-providers": openaiEntryStore(server.baseUrl("hermes"), "standin", "Standin Server") },
    });
    await page.getByTestId("chat-view").locator('button[aria-haspopup="listbox"]').click();
    await page.getByRole("option", { name: new RegExp(model) }).first().click({ timeout: 20_000 });

    await typeAndSend(page, "Read plan.md and tell me what it says");
    await expect(lastAnswerText(page)).toHaveText(TOOLS_REFUSED_LOCAL_TEXT, { timeout: 30_000 });
    await expect(sendButton(page)).toBeVisible();

    await typeAndSend(page, "Read plan.md again and tell me what it says");
    await expect(lastAnswerText(page)).toHaveText("The plan says to ship on Friday.", { timeout: 30_000 });
    await expect(page.getByTestId("tool-approval")).toHaveCount(0);

    const all = await server.requests("/v1/chat/completions");
    expect(all[0].body.tools).toBeDefined();
    const sent = all.filter((request) => request.body.tools === undefined);
    expect(sent).toHaveLength(2);
    const system = (sent[0].body.messages as Array<{ role: string; content: string }>).find((message) => message.role === "system")!;
    expect(system.content).toContain("<tools>\n");
    expect(system.content).toContain("file_read");
    const fedBack = JSON.stringify(sent[1].body.messages);
    expect(fedBack).toContain("<tool_response>");
    expect(fedBack).toContain("Ship on Friday.");
    // No tool markup reaches the page.
    await expect(page.getByTestId("message-list")).not.toContainText("tool_call");
    await expect(page.getByTestId("message-list")).not.toContainText('"arguments"');
  } finally {
    await server.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});
