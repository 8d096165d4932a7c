import { describe, expect, it } from "vitest";
import { filesFromDrop, filesFromPicker } from "./folder_files";

// A folder tree as the drop's directory entries, with readEntries answering in pages of two.
type Tree = { [name: string]: Tree | string };
function entryOf(name: string, node: Tree | string): unknown {
  if (typeof node === "string") return { isFile: true, isDirectory: false, name, file: (ok: (f: File) => void) => ok(new File([node], name, { type: "image/png" })) };
  const children = Object.entries(node).map(([child, sub]) => entryOf(child, sub));
  return {
    isFile: false,
    isDirectory: true,
    name,
    createReader: () => {
      let at = 0;
      return { readEntries: (ok: (e: unknown[]) => void) => ok(children.slice(at, (at += 2))) };
    },
  };
}

describe("folders", () => {
  it("a dropped folder is read whole, subfolders and pages included", async () => {
    const tree: Tree = { "1.png": "a", "2.png": "b", "3.png": "c", deep: { more: { "4.png": "d" } } };
    const loose = new File(["e"], "5.png", { type: "image/png" });
    const drop = {
      items: [
        { kind: "file", webkitGetAsEntry: () => entryOf("shoot", tree), getAsFile: () => null },
        { kind: "file", webkitGetAsEntry: () => entryOf("5.png", "e"), getAsFile: () => loose },
      ],
      files: [],
    } as unknown as DataTransfer;
    expect((await filesFromDrop(drop)).map((f) => f.name).sort()).toEqual(["1.png", "2.png", "3.png", "4.png", "5.png"]);
  });

  it("a picked folder keeps files at most one folder deep", () => {
    const at = (path: string) => Object.assign(new File(["x"], path.split("/").pop()!), { webkitRelativePath: path });
    const picked = [at("shoot/a.png"), at("shoot/day1/b.png"), at("shoot/day1/raw/c.png")];
    expect(filesFromPicker(picked, { folder: true }).map((f) => f.name)).toEqual(["a.png", "b.png"]);
  });
});
