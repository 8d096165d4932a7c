import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { characterFileName, saveCloudCharacter, type CloudCharacter } from "./characters";
import { resetCloudSessionForTests } from "./session";
import { installCloudTestShell, type CloudTestShell } from "./test_bridge";

const character: CloudCharacter = { id: "c42", name: "Café Robot!!", trigger_word: "cafebot" };

describe("characterFileName", () => {
  it.each([
    { name: "Café Robot!!", trigger: "x", file: "Cafe-Robot.safetensors" },
    { name: "", trigger: "", file: "character.safetensors" },
    { name: null, trigger: undefined, file: "character.safetensors" },
    { name: "!!!", trigger: "  my  trigger ", file: "my-trigger.safetensors" },
    { name: "..-hidden.name.-", trigger: "", file: "hidden.name.safetensors" },
    { name: "../../etc/passwd", trigger: "", file: "etcpasswd.safetensors" },
    { name: "ﬁle ①", trigger: "", file: "file-1.safetensors" },
    { name: "a".repeat(79) + " b", trigger: "", file: "a".repeat(79) + ".safetensors" },
  ])("names $name / $trigger as $file", ({ name, trigger, file }) => {
    expect(characterFileName(name, trigger)).toBe(file);
  });
});

describe("saveCloudCharacter", () => {
  let shell: CloudTestShell | null = null;
  let answer: unknown = { status: "saved", path: "/tmp/x", bytes: 10 };
  let releaseDialog: (() => void) | null = null;

  beforeEach(() => {
    resetCloudSessionForTests();
    answer = { status: "saved", path: "/tmp/x", bytes: 10 };
    releaseDialog = null;
  });
  afterEach(async () => {
    await shell?.close();
    shell = null;
  });

  function signedInShell(): CloudTestShell {
    const s = installCloudTestShell({
      extra: {
        save_cloud_file_dialog: async () => {
          if (releaseDialog === null) return answer;
          // Held open until the test releases it.
          await new Promise<void>((resolve) => {
            releaseDialog = () => {
              releaseDialog = null;
              resolve();
            };
          });
          return answer;
        },
        cancel_cloud_file: () => null,
      },
    });
    s.secrets.set(
      "re-durer-session",
      JSON.stringify({ access_token: "tok", refresh_token: "r", expires_at: Date.now() / 1000 + 3600, token_type: "bearer", user: { id: "u", email: "" } }),
    );
    return s;
  }

  it("needs the desktop app and a session", async () => {
    await expect(saveCloudCharacter(character)).rejects.toThrow("Saving a character needs the desktop app.");
    shell = installCloudTestShell();
    await expect(saveCloudCharacter(character)).rejects.toThrow("You are signed out of Velto Cloud. Sign in and try again.");
  });

  it("asks the backend to save the file and passes on the progress of its own download", async () => {
    shell = signedInShell();
    releaseDialog = () => undefined;
    const progress: unknown[] = [];
    const saving = saveCloudCharacter(character, (p) => progress.push(p));
    await expect.poll(() => shell!.calls.some((c) => c.cmd === "save_cloud_file_dialog")).toBe(true);
    const args = shell.calls.find((c) => c.cmd === "save_cloud_file_dialog")!.args;
    expect(args).toMatchObject({
      url: expect.stringMatching(/\/api\/loras\/c42\/file$/),
      authToken: "tok",
      defaultName: "Cafe-Robot.safetensors",
      extension: "safetensors",
      extLabel: "Character weights",
    });
    expect(args.id).toMatch(/^lora-c42-\d+$/);
    shell.emit("cloud-file-progress", { id: "lora-other-1", received: 1, total: 2 });
    shell.emit("cloud-file-progress", { id: args.id, received: 5, total: 10 });
    releaseDialog!();
    expect(await saving).toBe("saved");
    expect(progress).toEqual([{ received: 5, total: 10 }]);

    // The next save of the same character gets a new id.
    await saveCloudCharacter(character);
    const ids = shell.calls.filter((c) => c.cmd === "save_cloud_file_dialog").map((c) => c.args.id);
    expect(new Set(ids).size).toBe(2);
  });

  it("cancels the transfer by its id when the signal aborts", async () => {
    shell = signedInShell();
    releaseDialog = () => undefined;
    answer = { status: "stopped" };
    const controller = new AbortController();
    const saving = saveCloudCharacter(character, undefined, controller.signal);
    await expect.poll(() => shell!.calls.some((c) => c.cmd === "save_cloud_file_dialog")).toBe(true);
    controller.abort();
    releaseDialog!();
    expect(await saving).toBe("stopped");
    const id = shell.calls.find((c) => c.cmd === "save_cloud_file_dialog")!.args.id;
    expect(shell.calls.filter((c) => c.cmd === "cancel_cloud_file").map((c) => c.args)).toEqual([{ id }]);

    // Already aborted: no dialog at all.
    const before = shell.calls.filter((c) => c.cmd === "save_cloud_file_dialog").length;
    expect(await saveCloudCharacter(character, undefined, controller.signal)).toBe("stopped");
    expect(shell.calls.filter((c) => c.cmd === "save_cloud_file_dialog")).toHaveLength(before);
    expect(shell.calls.filter((c) => c.cmd === "cancel_cloud_file")).toHaveLength(2);
  });

  it.each([
    { code: 401, text: "You are signed out of Velto Cloud. Sign in and try again." },
    { code: 403, text: "You are signed out of Velto Cloud. Sign in and try again." },
    { code: 404, text: "This character is no longer on your account." },
    { code: 429, text: "Too many downloads at once. Wait a minute and try again." },
    { code: 502, text: "Velto Cloud could not prepare the file (502). Try again in a moment." },
    { code: 410, text: "The file could not be loaded (410). Try again." },
  ])("explains a refusal with $code", async ({ code, text }) => {
    shell = signedInShell();
    answer = { status: "refused", code };
    await expect(saveCloudCharacter(character)).rejects.toThrow(text);
  });

  it("returns the dialog's cancel", async () => {
    shell = signedInShell();
    answer = { status: "cancelled" };
    expect(await saveCloudCharacter(character)).toBe("cancelled");
  });
});

