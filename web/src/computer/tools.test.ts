// The two tools follow the switch, run without the tool permission question,
// and a vision model gets the picture of the newest look.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { addVisionFeedback, feedbackKindOf, healVisionFeedback, newVisionRun } from "../agent/loop/vision_feedback";
import { decideToolCall } from "../agent/permission_decision";
import { getToolRegistry, resetToolRegistryForTests } from "../agent/tool_layer";
import type { ToolCallResult } from "../agent/types";
import type { ChatMessage } from "../chat/clients";
import { useComputerUseStore } from "./computer_store";
import { freshExecutor, scriptedDesk, type ScriptedDesk } from "./executor_fixture";
import { OUTDATED_SCREEN_TEXT, SCREEN_PICTURE_FALLBACK, setScreenSightForTests } from "./frames_feedback";
import { useShotsStore } from "./frames";
import { installComputerTools, uninstallComputerToolsForTests } from "./tools";

let desk: ScriptedDesk;
beforeEach(() => {
  resetToolRegistryForTests();
  freshExecutor();
  desk = scriptedDesk();
  setScreenSightForTests(async () => true);
});
afterEach(() => {
  uninstallComputerToolsForTests();
  setScreenSightForTests(null);
  desk.shell.uninstall();
});

const names = () => getToolRegistry().getAll().map((tool) => tool.name).filter((name) => name.startsWith("computer_"));

describe("the computer tools", () => {
  it("are registered while computer control is on and withdrawn when it is off", () => {
    useComputerUseStore.setState({ enabled: false });
    installComputerTools();
    expect(names()).toEqual([]);
    useComputerUseStore.getState().setEnabled(true);
    expect(names()).toEqual(["computer_use", "computer_task"]);
    expect(getToolRegistry().getToolByName("computer_use")?.category).toBe("desktop");
    useComputerUseStore.getState().setEnabled(false);
    expect(names()).toEqual([]);
  });

  it.each([
    ["confirm", "auto"],
    ["auto", "auto"],
    ["blocked", "blocked"],
  ] as const)("with the desktop category at %s they run at %s", (level, decided) => {
    for (const toolName of ["computer_use", "computer_task"]) expect(decideToolCall({ toolName, level, confirmExec: false, readOnly: false })).toBe(decided);
  });

  it("a call lists its screenshots under its own id, and the model gets the newest picture once", async () => {
    installComputerTools();
    const registry = getToolRegistry();
    const text = await registry.execute("computer_use", { action: "screenshot" }, 0, { token: "t1", conversationId: "c1", artifacts: [], callId: "call-9" });
    expect(text).toContain("[screen frame 1]");
    expect(useShotsStore.getState().shots.map((shot) => shot.callId)).toEqual(["call-9"]);

    const result = (body: string, status: ToolCallResult["status"] = "completed"): ToolCallResult => ({ id: "x", toolName: "computer_use", status, result: body, startedAt: 0, completedAt: 0, durationMs: 0 });
    const history: ChatMessage[] = [{ role: "user", content: "This is screenshot 0 of the user's screen, taken …", images: [{ data: "AAAA", mimeType: "image/jpeg" }] }];
    const run = newVisionRun();
    await addVisionFeedback(run, [result(text)], history, { conversationId: "c1", modelKey: "vision-model" });
    expect(history[0]).toEqual({ role: "user", content: OUTDATED_SCREEN_TEXT });
    expect(history[1].content).toMatch(/^This is screenshot 1 of the user's screen/);
    expect(feedbackKindOf(history[1])).toBe("screen");
    // The frame was taken out: the same result gives nothing a second time.
    await addVisionFeedback(newVisionRun(), [result(text)], history, { conversationId: "c1", modelKey: "vision-model" });
    expect(history).toHaveLength(2);
    // A model that turns out not to take images reads the screen's own fallback sentence.
    expect(healVisionFeedback(history)).toBe(1);
    expect(history[1]).toMatchObject({ content: SCREEN_PICTURE_FALLBACK });
    expect(history[1].images).toBeUndefined();
  });

  it("a look that ended in an error still brings its picture", async () => {
    installComputerTools();
    desk.queue("computer_action", { ok: false, refusal: { code: "covered", message: "The panel was over that spot.", corner: "bottom_right" } });
    const registry = getToolRegistry();
    const text = await registry.execute("computer_use", { action: "click", x: 990, y: 10 }, 0, { token: "t2", conversationId: "c1", artifacts: [], callId: "call-10" });
    expect(text).toMatch(/^Error: The panel was over that spot\. Decide again/);
    const history: ChatMessage[] = [];
    await addVisionFeedback(newVisionRun(), [{ id: "y", toolName: "computer_use", status: "failed", result: text, error: "x", startedAt: 0, completedAt: 0, durationMs: 0 }], history, {
      conversationId: "c1",
      modelKey: "vision-model",
    });
    expect(history).toHaveLength(1);
  });
});
