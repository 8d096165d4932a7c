// Saved characters in the browser database: save, merge up to 30 photos,
// names ignoring case, newest first, delete, and the photos put into a
// training set under names that are not taken.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { loadIntoTraining } from "./load_photos";
import { photoNames } from "./photo_names";
import {
  SAVED_DB_NAME,
  deleteSavedCharacter,
  listSavedCharacters,
  resetSavedCharactersForTests,
  saveCharacter,
  type SavedPhoto,
} from "./saved_characters";

const photos = (n: number): SavedPhoto[] => Array.from({ length: n }, (_, i) => ({ type: "image/jpeg", bytes: new Uint8Array([i]).buffer }));

async function wipe() {
  resetSavedCharactersForTests();
  await new Promise<void>((resolve) => {
    const request = indexedDB.deleteDatabase(SAVED_DB_NAME);
    request.onsuccess = request.onerror = request.onblocked = () => resolve();
  });
}

beforeEach(wipe);
afterEach(wipe);

describe("saved characters", () => {
  it("adds 20 of 25 frames to a character that holds 10 and reports 5 dropped, matching the name in any case", async () => {
    await saveCharacter("Mira  Voss", photos(10));
    const outcome = await saveCharacter(" mira voss ", photos(25));
    expect(outcome).toMatchObject({ added: 20, dropped: 5, merged: true });
    const shelf = await listSavedCharacters();
    expect(shelf).toHaveLength(1);
    expect(shelf[0].name).toBe("Mira Voss");
    expect(shelf[0].photos).toHaveLength(30);
    await expect(saveCharacter("MIRA VOSS", photos(1))).rejects.toThrow("Mira Voss already has 30 photos, the most a character keeps.");
  });

  it.each([
    ["   ", photos(1), "Give the character a name."],
    ["Mira", [], "Add at least one frame first."],
  ])("refuses the name %j with %#", async (name, list, text) => {
    await expect(saveCharacter(name, list)).rejects.toThrow(text);
  });

  it("keeps the newest first across a fresh connection, cuts names to 40 characters, and deletes", async () => {
    const first = await saveCharacter("A".repeat(50), photos(2));
    expect(first.character.name).toHaveLength(40);
    await new Promise((resolve) => setTimeout(resolve, 5));
    await saveCharacter("Second", photos(1));
    resetSavedCharactersForTests();
    expect((await listSavedCharacters()).map((c) => c.name)).toEqual(["Second", "A".repeat(40)]);
    await deleteSavedCharacter(first.character.id);
    expect((await listSavedCharacters()).map((c) => c.name)).toEqual(["Second"]);
  });
});

describe("photos into a training set", () => {
  beforeEach(() => {
    resetCreateStoreForTests();
    // jsdom has no object addresses.
    let n = 0;
    URL.createObjectURL ??= () => `blob:photo-${++n}`;
    URL.revokeObjectURL ??= () => {};
  });

  it("names them after the character and skips names already in the set", () => {
    expect(photoNames("Mira Voss!", 2)).toEqual(["mira-voss-01.jpg", "mira-voss-02.jpg"]);
    expect(photoNames("***", 1)).toEqual(["character-01.jpg"]);
    useCreateStore.setState({ trainImages: [{ name: "mira-02.jpg", url: "blob:a" }] });
    loadIntoTraining("Mira", photos(2));
    const state = useCreateStore.getState();
    expect(state.trainImages.map((i) => i.name)).toEqual(["mira-02.jpg", "mira-01.jpg", "mira-03.jpg"]);
    expect(state).toMatchObject({ intent: "character", characterTab: "train" });
  });
});
