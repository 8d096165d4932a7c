// The rules of an agent step and of the end of a run, as tables: the media
// fallback's prompt, Create claims, media results, vision feedback order,
// the decay audit text and the endings.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../../chat/clients";
import { EMPTY_ANSWER_TEXTS } from "../../chat/send/turn_texts";
import { MULTIMODAL_UNSUPPORTED_MESSAGE, ProviderError } from "../../errors/provider_errors";
import { resetNoThinkingMarks, supportsThinking } from "../../chat/capabilities";
import type { ToolCallResult } from "../types";
import { CreateClaims, NO_ORDER_NOTE, NO_ORDER_STEER, NOTHING_CREATED_STEER, NOTHING_STARTED_NOTE, ORDER_PLACED_STEER, ORDER_REFUSED_STEER, claimsMediaMade, claimsOrder, withClaimNote } from "./create_claims";
import { dropThinkingAfterRefusal, isThinkingRefusal } from "./call_recovery";
import { turnEndAnswer, type TurnEndFacts } from "./end_of_turn";
import { claimsGenerating, fallbackPrompt, mediaFallbackCall } from "./media_fallback";
import { MEDIA_DONE_TEXTS, isFailedMediaText, newMediaTally, settleMediaResults, withMediaComment } from "./media_outcome";
import { contextDecayAuditText } from "./trim_and_decay";
import { addVisionFeedback, feedbackKindOf, healVisionFeedback, newVisionRun, registerVisionFeedbackBuilder, VISION_HEALED_TEXT } from "./vision_feedback";

const result = (toolName: string, status: ToolCallResult["status"], extra: Partial<ToolCallResult> = {}): ToolCallResult => ({
  id: `${toolName}-${Math.random()}`,
  toolName,
  status,
  startedAt: 0,
  completedAt: 0,
  durationMs: 0,
  ...extra,
});

describe("media fallback", () => {
  it.each([
    ["draw a picture of a cat", "a cat"],
    ["Please generate an image of a sunset over the sea.", "a sunset over the sea"],
    ["Make me a video of a dog running on the beach", "a dog running on the beach"],
    ["show me a photo of Paris at night", "Paris at night"],
    ["create an illustration: a lighthouse", "a lighthouse"],
    ["draw a cat", "a cat"],
    ["draw a pickle", "a pickle"],
    ["Erstelle ein Bild von einer Katze", "einer Katze"],
    ["Zeichne mir eine Katze", "eine Katze"],
    ["Mach ein Video von einem Hund im Schnee", "einem Hund im Schnee"],
    ["bitte generiere ein Foto vom Hafen!", "Hafen"],
    ["a cat on a sofa", "a cat on a sofa"],
    ["make a picture", "make a picture"],
  ])("%s → %s", (text, prompt) => {
    expect(fallbackPrompt(text)).toBe(prompt);
  });

  it.each([
    ["", true],
    ["Generating your image now…", true],
    ["Regenerating it with more light.", true],
    ["The video generation is in progress.", true],
    ["Your picture has been created.", true],
    ["Ich generiere jetzt dein Bild.", true],
    ["Dein Video wird gerade erstellt.", true],
    ["Here is a poem about cats.", false],
  ])("%j claims a render: %s", (reply, claims) => {
    expect(claimsGenerating(reply)).toBe(claims);
  });

  const facts = {
    local: true,
    wishes: { image: true, video: false },
    made: 0,
    alreadySynthesized: false,
    reply: "Generating it now.",
    userText: "draw a picture of a cat",
    offered: new Set(["image_generate", "video_generate"]),
  };
  it.each([
    ["a wanted image", {}, { name: "image_generate", arguments: { prompt: "a cat" } }],
    ["a wanted video goes first", { wishes: { image: true, video: true } }, { name: "video_generate", arguments: { prompt: "a cat" } }],
    ["the hint's own arguments", { hintArgs: { prompt: "p", width: 512 } }, { name: "image_generate", arguments: { prompt: "p", width: 512 } }],
    ["cloud mode", { local: false }, null],
    ["once only", { alreadySynthesized: true }, null],
    ["media already made", { made: 1 }, null],
    ["nothing wanted", { wishes: { image: false, video: false } }, null],
    ["a real answer", { reply: "I cannot draw, but here is a description." }, null],
    ["the tool not offered", { offered: new Set<string>() }, null],
  ])("%s", (_name, change, expected) => {
    const call = mediaFallbackCall({ ...facts, ...change });
    expect(call ? call.function : null).toEqual(expected);
  });
});

describe("Create claims", () => {
  it.each([
    ["Your image is being generated right now.", true, false],
    ["The video is ready!", true, false],
    ["Rendering the animation…", true, false],
    ["Dein Bild wird gerade erstellt.", true, false],
    ["Das Lied ist fertig.", true, false],
    ["Your order is placed and waiting for your approval.", false, true],
    ["Approve it on the order card below.", false, true],
    ["Deine Bestellung ist bereit zum Bestätigen.", false, true],
    ["What kind of picture would you like?", false, false],
    ["An order costs about 40 Velta-Cores.", false, false],
  ])("%s", (text, made, order) => {
    expect([claimsMediaMade(text), claimsOrder(text)]).toEqual([made, order]);
  });

  it("steers each kind once, then notes; a placed order ends the checking", () => {
    const claims = new CreateClaims();
    expect(claims.review("Your picture is being generated.")).toEqual({ steer: NOTHING_CREATED_STEER });
    expect(claims.review("Your order is ready to approve.")).toEqual({ steer: NO_ORDER_STEER });
    expect(claims.review("The picture is ready.")).toEqual({ note: NOTHING_STARTED_NOTE });
    expect(claims.review("Your order is ready to approve.")).toEqual({ note: NO_ORDER_NOTE });
    expect(claims.review("What size would you like?")).toBeNull();
    claims.recordResults([result("create_order", "completed", { result: "Order 1a2b3c4d is waiting for the customer's approval." })]);
    expect(claims.review("Your order is placed.")).toBeNull();
  });

  it("allows one order a reply and none after a safety refusal", () => {
    const claims = new CreateClaims();
    expect([claims.allowsOrder(0), claims.allowsOrder(1)]).toEqual([true, false]);
    claims.recordResults([result("create_order", "failed", { error: "Item 1: Unknown intent" })]);
    expect(claims.allowsOrder(0)).toBe(true);
    claims.recordResults([result("create_order", "failed", { error: "Your account's content policy blocked this prompt. You can change it in Settings, under Content policy." })]);
    expect(claims.allowsOrder(0)).toBe(false);
    expect(claims.droppedOrderSteer()).toBe(ORDER_REFUSED_STEER);
    const placed = new CreateClaims();
    placed.recordResults([result("create_order", "completed", { result: "Order 9f8e7d6c is waiting." })]);
    expect(placed.droppedOrderSteer()).toBe(ORDER_PLACED_STEER);
  });

  it("adds the second note only when the first is not there", () => {
    expect(withClaimNote("Ready.", NO_ORDER_NOTE)).toBe(`Ready.\n\n${NO_ORDER_NOTE}`);
    expect(withClaimNote(`Ready.\n\n${NOTHING_STARTED_NOTE}`, NO_ORDER_NOTE)).toBe(`Ready.\n\n${NOTHING_STARTED_NOTE}`);
  });
});

describe("media results", () => {
  it.each([
    ["", true],
    ["Error: ComfyUI did not start within 90s.", true],
    ["Cannot generate: no video model is installed.", true],
    ["Image generation failed: out of memory", true],
    ["Video generation timed out after 10 minutes", true],
    ["The render completed but no output produced", true],
    ["Image saved: cat.png", false],
  ])("%j failed: %s", (text, failed) => {
    expect(isFailedMediaText(text)).toBe(failed);
  });

  it("turns a failure text into a failed call, counts what was made and keeps the last reason", () => {
    const tally = newMediaTally();
    const settled = settleMediaResults(
      [
        result("image_generate", "completed", { result: "Image saved: a.png" }),
        result("video_generate", "completed", { result: "Cannot generate: no video model is installed." }),
        result("file_read", "completed", { result: "" }),
      ],
      tally,
    );
    expect(settled.map((entry) => entry.status)).toEqual(["completed", "failed", "completed"]);
    expect(settled[1].error).toBe("Cannot generate: no video model is installed.");
    expect(tally.made).toEqual({ image_generate: 1, video_generate: 0 });
    expect(tally.failure).toEqual({ word: "video", reason: "no video model is installed." });
    expect(withMediaComment(settled[0], "Image saved: a.png")).toBe(
      "Image saved: a.png\n\n(The image is now displayed to the user. Respond with a short, natural comment in the user's language. Do NOT generate another image unless the user explicitly asks.)",
    );
    expect(withMediaComment(settled[1], "x")).toBe("x");
  });
});

describe("vision feedback", () => {
  afterEach(() => registerVisionFeedbackBuilder(null));
  const picture = (name: string): ChatMessage => ({ role: "user", content: `look at ${name}`, images: [{ data: "aGk=", mimeType: "image/png" }] });

  it("adds nothing without a builder", async () => {
    const history: ChatMessage[] = [];
    const run = newVisionRun();
    await addVisionFeedback(run, [result("image_generate", "completed")], history, { conversationId: "c", modelKey: "m" });
    expect([history, run.given]).toEqual([[], false]);
  });

  it.each([
    ["the first picture only", ["image_generate", "image_generate"], ["image_generate"], "image"],
    ["the latest first when computer_use ran", ["image_generate", "computer_use"], ["computer_use"], "screen"],
  ])("%s", async (_name, tools, asked, kind) => {
    const build = vi.fn((entry: ToolCallResult) => picture(entry.toolName));
    const clearOlderFrames = vi.fn((messages: readonly ChatMessage[]) => messages.map((message) => ({ ...message, content: message.content.replace("frame", "cleared") })));
    registerVisionFeedbackBuilder({ build, clearOlderFrames });
    const history: ChatMessage[] = [{ role: "user", content: "old frame" }];
    const run = newVisionRun();
    await addVisionFeedback(run, tools.map((tool) => result(tool, "completed")), history, { conversationId: "c", modelKey: "m" });
    expect(build.mock.calls.map(([entry]) => entry.toolName)).toEqual(asked);
    expect(history.map((message) => message.content)).toEqual(["old cleared", `look at ${asked[0]}`]);
    expect(feedbackKindOf(history[1])).toBe(kind);
    expect(run.given).toBe(true);
  });

  it("skips calls that did not complete and adds nothing after a vision failure", async () => {
    const build = vi.fn(() => picture("x"));
    registerVisionFeedbackBuilder({ build });
    const history: ChatMessage[] = [];
    await addVisionFeedback(newVisionRun(), [result("image_generate", "failed")], history, { conversationId: "c", modelKey: "m" });
    await addVisionFeedback({ given: false, failed: true }, [result("image_generate", "completed")], history, { conversationId: "c", modelKey: "m" });
    expect([build.mock.calls.length, history.length]).toEqual([0, 0]);
  });

  it("heals only the pictures it added, also in copies of the history", async () => {
    registerVisionFeedbackBuilder({ build: () => picture("made") });
    const history: ChatMessage[] = [picture("attached")];
    await addVisionFeedback(newVisionRun(), [result("image_generate", "completed")], history, { conversationId: "c", modelKey: "m" });
    const sent = history.map((message) => ({ ...message }));
    expect(healVisionFeedback(sent)).toBe(1);
    expect(sent[0].images).toHaveLength(1);
    expect(sent[1]).toMatchObject({ content: `look at made\n\n${VISION_HEALED_TEXT}` });
    expect(sent[1].images).toBeUndefined();
    expect(JSON.stringify(sent[1])).not.toContain("visionFeedback");
  });
});

describe("decay audit text", () => {
  it.each([
    [{ trimmedResults: 1, prunedPlanMessages: 1, agedImages: 0, imageChars: 0, savedChars: 5000 }, "Shortened 1 aged tool result and dropped 1 superseded plan message, saving 5000 characters. Request: ~900 of 8192 tokens."],
    [{ trimmedResults: 3, prunedPlanMessages: 0, agedImages: 0, imageChars: 0, savedChars: 12000 }, "Shortened 3 aged tool results and dropped 0 superseded plan messages, saving 12000 characters. Request: ~900 of 8192 tokens."],
    [
      { trimmedResults: 0, prunedPlanMessages: 2, agedImages: 1, imageChars: 40000, savedChars: 300 },
      "Shortened 0 aged tool results and dropped 2 superseded plan messages, aged out 1 old image (40000 chars kept off the wire), saving 300 characters. Request: ~900 of 8192 tokens.",
    ],
    [
      { trimmedResults: 1, prunedPlanMessages: 0, agedImages: 3, imageChars: 9, savedChars: 1 },
      "Shortened 1 aged tool result and dropped 0 superseded plan messages, aged out 3 old images (9 chars kept off the wire), saving 1 characters. Request: ~900 of 8192 tokens.",
    ],
  ])("%#", (report, text) => {
    expect(contextDecayAuditText(report, 900, 8192)).toBe(text);
  });
});

describe("the end of a run", () => {
  const base: TurnEndFacts = {
    answer: "",
    failure: null,
    stopped: false,
    results: [],
    plan: { done: 0, total: 0, next: null },
    media: newMediaTally(),
    vision: { given: false, failed: false },
    switchedRecently: false,
    modelId: "qwen3",
    providerId: "ollama",
    isLocal: true,
  };
  const made = (image: number, video: number) => ({ made: { image_generate: image, video_generate: video }, failure: null });
  const image = result("image_generate", "completed", { result: "Image saved" });
  const refusal = new ProviderError("image input is not supported", { provider: "ollama", code: "network", status: 400 });

  it.each([
    ["a model switch cut the run", { failure: new Error("network error"), switchedRecently: true }, EMPTY_ANSWER_TEXTS.modelSwitch, "model_switch"],
    ["a model switch keeps what was written", { answer: "Half", failure: new Error("network error"), switchedRecently: true }, "Half", "model_switch"],
    ["a disconnect after a switch", { answer: "", finishReason: "model_switch" }, EMPTY_ANSWER_TEXTS.modelSwitch, "model_switch"],
    ["unreadable images, no picture given", { answer: "partial", failure: refusal }, MULTIMODAL_UNSUPPORTED_MESSAGE, undefined],
    ["unreadable images after a picture", { failure: refusal, results: [image], media: made(1, 0), vision: { given: true, failed: true } }, MEDIA_DONE_TEXTS.image, undefined],
    ["unreadable images after a picture keep the answer", { answer: "Here it is.", failure: refusal, vision: { given: true, failed: true } }, "Here it is.", undefined],
    ["an image made and shown", { results: [image], media: made(1, 0), vision: { given: true, failed: false } }, "Fertig, dein Bild ist oben. / Done, your image is above.", undefined],
    ["a video made and shown", { results: [image], media: made(0, 1), vision: { given: true, failed: false } }, "Fertig, dein Video ist oben. / Done, your video is above.", undefined],
    ["both made and shown", { results: [image], media: made(1, 2), vision: { given: true, failed: false } }, "Fertig, dein Bild und dein Video sind oben. / Done, your image and video are above.", undefined],
    ["an image made but never shown", { results: [image], media: made(1, 0) }, "Task completed: 1 operation completed.", undefined],
    [
      "a failed image with a reason",
      { results: [result("image_generate", "failed")], media: { made: made(0, 0).made, failure: { word: "image" as const, reason: "ComfyUI did not start within 90s" } } },
      'That image did not come out: ComfyUI did not start within 90s. Say "again" to retry, or change the prompt or model and send it once more.',
      undefined,
    ],
    [
      "a failed video without a reason",
      { results: [result("video_generate", "failed")], media: { made: made(0, 0).made, failure: { word: "video" as const, reason: "" } } },
      "That video did not come out and no reason came back. Check that ComfyUI is still running, then try again.",
      undefined,
    ],
    ["a stop keeps what was there", { answer: "", failure: new Error("x"), stopped: true }, "", undefined],
    ["another failure", { answer: "Partly", failure: new Error("odd") }, "Partly\n\nAgent error: odd", undefined],
  ])("%s", (_name, change, answer, finishReason) => {
    const end = turnEndAnswer({ ...base, ...change } as TurnEndFacts);
    expect(end).toEqual(finishReason ? { answer, finishReason } : { answer });
  });
});

describe("thinking refused", () => {
  afterEach(() => resetNoThinkingMarks());

  it.each([
    ['registry.ollama.ai/library/llama3:8b does not support thinking', true, true],
    ["reasoning is not supported for this model", true, false],
    ["Unsupported parameter: 'think'", true, false],
    ["thinking mode not supported", true, false],
    ["unsupported field: stream_options", false, false],
    ["model does not support tools", false, false],
  ])("%s", (message, retried, marked) => {
    const options = { thinking: true };
    expect(isThinkingRefusal(new Error(message))).toBe(retried);
    expect(dropThinkingAfterRefusal(new Error(message), options, "qwen3", "c")).toBe(retried);
    expect("thinking" in options).toBe(!retried);
    expect(supportsThinking("qwen3")).toBe(!marked);
  });

  it("does nothing when the call did not ask for thinking", () => {
    expect(dropThinkingAfterRefusal(new Error("does not support thinking"), {}, "qwen3", "c")).toBe(false);
  });
});
