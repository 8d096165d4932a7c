import { afterEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../chat/clients";
import { GENERATED_IMAGE_LOOK_TEXT, generatedImageAddress, generatedImagePicture, imageFeedbackBuilder, imageMimeType } from "./image_feedback";
import { addVisionFeedback, feedbackKindOf, newVisionRun, registerVisionFeedbackBuilder } from "./loop/vision_feedback";
import type { ToolCallResult } from "./types";

const COMFY = "http://127.0.0.1:8188/view?filename=velto_00001_.png&subfolder=&type=output";
const RESULT = `Image generated: velto_00001_.png (prompt: "a red fox")\n${COMFY}`;

const call = (toolName: string, status: ToolCallResult["status"], result: string): ToolCallResult => ({
  id: `${toolName}-1`,
  toolName,
  status,
  result,
  startedAt: 0,
  completedAt: 0,
  durationMs: 0,
});

describe("the picture of a generated image", () => {
  it.each([
    { text: RESULT, address: COMFY, mime: "image/png" },
    { text: "Image generated: a.webp (prompt: \"x\")\nhttp://127.0.0.1:8188/view?filename=a.webp&type=output", address: "http://127.0.0.1:8188/view?filename=a.webp&type=output", mime: "image/webp" },
    { text: "Done.\ndata:image/jpeg;base64,aGVsbG8=", address: "data:image/jpeg;base64,aGVsbG8=", mime: "image/jpeg" },
    { text: "Image generated: a.png (prompt: \"see http://example.com in it\")", address: null, mime: null },
    { text: "Error: No image model installed.", address: null, mime: null },
  ])("finds $address in the result", ({ text, address, mime }) => {
    expect(generatedImageAddress(text)).toBe(address);
    if (address && mime) expect(imageMimeType(address)).toBe(mime);
  });

  const sees = (answer: boolean) => vi.fn(async () => answer);
  const reads = (data: string | Error) => vi.fn(async () => (data instanceof Error ? Promise.reject(data) : data));

  it.each([
    { name: "a model that takes pictures gets the image", result: call("image_generate", "completed", RESULT), seeing: true, data: "aGVsbG8=", picture: true },
    { name: "a model without sight gets nothing", result: call("image_generate", "completed", RESULT), seeing: false, data: "aGVsbG8=", picture: false },
    { name: "an unreadable image gives nothing", result: call("image_generate", "completed", RESULT), seeing: true, data: new Error("HTTP 404"), picture: false },
    { name: "a failed render gives nothing", result: call("image_generate", "failed", "Image generation failed: out of memory"), seeing: true, data: "aGVsbG8=", picture: false },
    { name: "another tool gives nothing", result: call("web_fetch", "completed", RESULT), seeing: true, data: "aGVsbG8=", picture: false },
  ])("$name", async ({ result, seeing, data, picture }) => {
    const deps = { sees: sees(seeing), readBase64: reads(data) };
    const message = await generatedImagePicture(result, "ollama::gemma3:4b", deps);
    if (picture) {
      expect(message).toEqual({ role: "user", content: GENERATED_IMAGE_LOOK_TEXT, images: [{ data: "aGVsbG8=", mimeType: "image/png" }] });
      expect(deps.readBase64).toHaveBeenCalledWith(COMFY);
    } else {
      expect(message).toBeNull();
    }
  });
});

describe("the image builder beside the screen's", () => {
  afterEach(() => {
    registerVisionFeedbackBuilder(null, "image");
    registerVisionFeedbackBuilder(null);
  });

  it("adds the generated image as the agent's own look, and the screen's builder keeps its frames", async () => {
    const clearOlderFrames = vi.fn((messages: readonly ChatMessage[]) => messages.map((message) => ({ ...message, content: "old frame cleared" })));
    registerVisionFeedbackBuilder({ build: () => null, clearOlderFrames });
    registerVisionFeedbackBuilder(imageFeedbackBuilder({ sees: async () => true, readBase64: async () => "aGVsbG8=" }), "image");
    const history: ChatMessage[] = [{ role: "user", content: "an old screen frame" }];
    const run = newVisionRun();
    await addVisionFeedback(run, [call("image_generate", "completed", RESULT)], history, { conversationId: "c", modelKey: "m" });
    expect(history.map((message) => message.content)).toEqual(["old frame cleared", GENERATED_IMAGE_LOOK_TEXT]);
    expect(feedbackKindOf(history[1])).toBe("image");
    expect(run.given).toBe(true);
  });
});
