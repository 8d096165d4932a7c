import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { freshBrowserState, installEmbeddingShell, uninstallShell } from "../../../testing/memory_standin";

beforeEach(() => {
  freshBrowserState();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  uninstallShell();
  vi.restoreAllMocks();
});

async function load() {
  await installEmbeddingShell(null);
  const memory = await import("../../../memory/index");
  await memory.whenMemoryHydrated();
  const { importMemoryFile } = await import("./memory_import");
  const { useCloudAccountStore } = await import("../../../stores/cloud_account_store");
  return { importMemoryFile, useCloudAccountStore, store: () => memory.useMemoryStore.getState() };
}

/** A file whose text arrives only when the test lets it. */
function heldFile(name: string, text: string) {
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  return { file: { name, text: () => gate.then(() => text) }, release };
}

const JSON_FILE = JSON.stringify({ entries: [{ type: "user", title: "Tea", content: "Prefers green tea." }] });

describe("memory file import", () => {
  it.each([
    ["a .json name", "memory.JSON", JSON_FILE, "Imported 1 memory."],
    ["JSON text under another name", "notes.txt", `\n  ${JSON_FILE}`, "Imported 1 memory."],
    ["a Markdown export", "memory.md", "# Memory\n\n## User\n\n- **Tea**: Prefers green tea.\n", "Imported 1 memory."],
    ["JSON without a list", "memory.json", '{"other": 1}', 'No memories found in that file. Use an Velto AI .md or .json export (JSON needs an "entries" or "memories" array).'],
    ["JSON that does not parse", "memory.json", "{oops", 'No memories found in that file. Use an Velto AI .md or .json export (JSON needs an "entries" or "memories" array).'],
    ["an empty file", "memory.md", "  \n", "Could not read that file."],
  ])("%s", async (_case, name, text, message) => {
    const { importMemoryFile } = await load();
    expect((await importMemoryFile({ name, text: async () => text })).text).toBe(message);
  });

  it("a file that cannot be read", async () => {
    const { importMemoryFile } = await load();
    const outcome = await importMemoryFile({ name: "memory.json", text: () => Promise.reject(new Error("gone")) });
    expect(outcome).toEqual({ text: "Could not read that file.", error: true });
  });

  it("reads nothing into a collection that was switched, or changed, while the file was read", async () => {
    const { importMemoryFile, useCloudAccountStore, store } = await load();
    useCloudAccountStore.getState().setSignedIn({ id: "u1", email: "a@example.com" });

    const switched = heldFile("memory.json", JSON_FILE);
    const during = importMemoryFile(switched.file);
    expect(store().selectMemoryCollection("u1")).toBe(true);
    switched.release();
    expect((await during).text).toBe("Memory collection changed. Choose the file again.");
    expect(store().entries).toEqual([]);

    const edited = heldFile("memory.json", JSON_FILE);
    const later = importMemoryFile(edited.file);
    store().addMemory({ type: "user", title: "Coffee", content: "Drinks it black." });
    edited.release();
    expect((await later).text).toBe("Memory collection changed. Choose the file again.");
    expect(store().entries.map((entry) => entry.title)).toEqual(["Coffee"]);
  });
});
