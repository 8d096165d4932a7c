// The characters among the LoRA files, a lookup of a vanished one, and the
// start image of a chain among the new results.
import { expect, it } from "vitest";
import { CharacterLookupError, characterStartImage, listLocalCharacters, resolveCharacter } from "./local_characters";

it("lists only character files, once each, with the id of the host", () => {
  const loras = ["detail_tweaker.safetensors", "chars/char_Mira_zimage.safetensors", "char_mira_flux.safetensors", "chars/char_Mira_zimage.safetensors"];
  expect(listLocalCharacters(loras)).toEqual([
    { id: "local:chars/char_Mira_zimage.safetensors", name: "Mira", triggerWord: "Mira", family: "zimage" },
  ]);
  expect(listLocalCharacters(loras, true)[0].id).toBe("mlx:chars/char_Mira_zimage.safetensors");
});

it("names a character that is no longer listed", () => {
  const list = listLocalCharacters(["char_ana_zimage.safetensors"]);
  expect(resolveCharacter("local:char_ana_zimage.safetensors", list).name).toBe("ana");
  expect(() => resolveCharacter("local:loras/char_bo_zimage.safetensors", list)).toThrow(CharacterLookupError);
  expect(() => resolveCharacter("local:loras/char_bo_zimage.safetensors", list)).toThrow(
    "The character char_bo_zimage.safetensors is no longer in the LoRA folder. Pick it again or train it anew.",
  );
});

it("takes the first new image as the start image", () => {
  const before = [{ id: "old", type: "image" }];
  const after = [{ id: "v", type: "video" }, { id: "new", type: "image" }, ...before];
  expect(characterStartImage(before, after)?.id).toBe("new");
  expect(characterStartImage(after, after)).toBeNull();
});
