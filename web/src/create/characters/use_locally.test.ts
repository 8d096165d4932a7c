// "Use locally" against scripted import answers: the refusals before any
// transfer, each answer's text, the progress events of its own id, and the
// cancel sent for that id.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { ONLY_ZIMAGE_TEXT, NO_COMFY_TEXT, UNKNOWN_LAYOUT_TEXT, existsText, useLocally, type UseLocallyDeps } from "./use_locally";

const zimage = { id: "c42", name: "Mira", trigger_word: "mira", base_family: "z-image" };
let shell: FakeShell;
let refreshed: number;
const deps = (patch: Partial<UseLocallyDeps> = {}): UseLocallyDeps => ({
  isDesktop: () => true,
  isMac: () => false,
  token: async () => "tok",
  refreshLocal: async () => {
    refreshed += 1;
  },
  ...patch,
});
const run = (character = zimage, d = deps(), signal = new AbortController().signal, progress: (p: number | null) => void = () => {}) =>
  useLocally(character, progress, signal, d);

beforeAll(() => {
  shell = installFakeShell();
});
afterAll(() => shell.uninstall());
beforeEach(() => {
  resetCreateStoreForTests();
  shell.calls.length = 0;
  shell.handlers = { cancel_cloud_file: () => null };
  refreshed = 0;
});

describe("before anything is fetched", () => {
  it.each([
    ["a Flux character", { ...zimage, base_family: "flux" }, deps(), ONLY_ZIMAGE_TEXT],
    ["the browser", zimage, deps({ isDesktop: () => false }), "Using a character locally needs the desktop app."],
    ["no sign-in", zimage, deps({ token: async () => null }), "You are signed out of Velto Cloud. Sign in and try again."],
  ])("%s is refused", async (_case, character, d, text) => {
    expect(await run(character, d)).toEqual({ note: null, message: text });
    expect(shell.calls).toEqual([]);
  });
});

describe("the import answers", () => {
  it.each([
    [{ status: "saved", file: "char_mira_zimage.safetensors", keyFormat: "musubi" }, { note: "Saved for local use", message: null }],
    [{ status: "saved", keyFormat: "unknown" }, { note: "Saved for local use", message: UNKNOWN_LAYOUT_TEXT }],
    [{ status: "stopped" }, { note: "Cancelled", message: null }],
    [{ status: "refused", code: 404 }, { note: null, message: "This character is no longer on your account." }],
    [{ status: "exists", file: "char_mira_zimage.safetensors" }, { note: null, message: existsText("char_mira_zimage.safetensors") }],
    [{ status: "no_comfy" }, { note: null, message: NO_COMFY_TEXT }],
    [{ status: "odd" }, { note: null, message: "The character could not be saved locally." }],
  ])("%j", async (answer, outcome) => {
    shell.handlers.import_cloud_character = () => answer;
    expect(await run()).toEqual(outcome);
    expect(refreshed).toBe(answer.status === "saved" ? 1 : 0);
    expect(useCreateStore.getState().charactersVersion).toBe(answer.status === "saved" ? 1 : 0);
  });

  it("sends the character's address and trigger word, reports its own progress and cancels its own id", async () => {
    const controller = new AbortController();
    const seen: (number | null)[] = [];
    shell.handlers.import_cloud_character = async (args) => {
      shell.emit("cloud-file-progress", { id: "someone-else", received: 1, total: 2 });
      shell.emit("cloud-file-progress", { id: args.id, received: 0, total: 0 });
      shell.emit("cloud-file-progress", { id: args.id, received: 50, total: 200 });
      controller.abort();
      return { status: "stopped" };
    };
    await run(zimage, deps(), controller.signal, (p) => seen.push(p));
    const call = shell.calls.find((c) => c.cmd === "import_cloud_character")!;
    expect(call.args).toMatchObject({ authToken: "tok", triggerWord: "mira", name: "Mira" });
    expect(String(call.args.id)).toMatch(/^lora-import-c42-\d+$/);
    expect(String(call.args.url)).toMatch(/\/api\/loras\/c42\/file$/);
    expect(seen).toEqual([null, 25]);
    expect(shell.calls.find((c) => c.cmd === "cancel_cloud_file")?.args).toEqual({ id: call.args.id });
  });

  it("shows a failed import with its error", async () => {
    shell.handlers.import_cloud_character = () => {
      throw "The download address is not valid.";
    };
    expect(await run()).toEqual({ note: null, message: "Use locally failed: The download address is not valid." });
  });
});
