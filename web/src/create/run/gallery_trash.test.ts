// A removed gallery item takes its file to the trash only when nothing else
// shows it, and a trash that fails says where the file stayed.
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { resetBridgeForTests } from "../../bridge/backend";
import { trashGalleryFile, type TrashableItem } from "./gallery_trash";

let shell: FakeShell | undefined;
afterEach(() => {
  shell?.uninstall();
  shell = undefined;
  resetBridgeForTests();
});

const comfy = (id: string, filename = "cat_00001_.png", more: Partial<TrashableItem> = {}): TrashableItem => ({ id, filename, subfolder: "", comfyType: "output", ...more });
const mac = (id: string, localPath = "/Users/a/velto-ai/images/mlx-1.png"): TrashableItem => ({ id, localPath });

describe("trashGalleryFile", () => {
  it.each<[string, TrashableItem, TrashableItem[], { cmd: string; args: unknown }[]]>([
    ["a ComfyUI output", comfy("a", "cat.png", { subfolder: "x" }), [], [{ cmd: "trash_comfy_output", args: { filename: "cat.png", subfolder: "x" } }]],
    ["a Mac engine file", mac("a"), [], [{ cmd: "mlx_output_trash", args: { args: { path: "/Users/a/velto-ai/images/mlx-1.png" } } }]],
    ["a ComfyUI file another item shows", comfy("a"), [comfy("b")], []],
    ["a Mac file another item shows", mac("a"), [mac("b")], []],
    ["the same name in another subfolder", comfy("a"), [comfy("b", "cat_00001_.png", { subfolder: "other" })], [{ cmd: "trash_comfy_output", args: { filename: "cat_00001_.png", subfolder: "" } }]],
    ["a cloud result", comfy("a", "r.png", { jobId: "job-1", remoteUrl: "https://cloud/r.png" }), [], []],
    ["a ComfyUI input file", comfy("a", "in.png", { comfyType: "input" }), [], []],
    ["the item itself still in the list", comfy("a"), [comfy("a")], [{ cmd: "trash_comfy_output", args: { filename: "cat_00001_.png", subfolder: "" } }]],
  ])("%s", async (_, item, remaining, expected) => {
    shell = installFakeShell({ trash_comfy_output: () => null, mlx_output_trash: () => null });
    expect(await trashGalleryFile(item, remaining)).toBeNull();
    expect(shell.calls).toEqual(expected);
  });

  it("says where the file stayed when the trash fails", async () => {
    shell = installFakeShell({
      trash_comfy_output: () => Promise.reject("The file is in use."),
      mlx_output_trash: () => Promise.reject(new Error("Permission denied")),
    });
    expect(await trashGalleryFile(comfy("a"), [])).toBe("Removed from the gallery, but the file stayed in the ComfyUI output folder: The file is in use.");
    expect(await trashGalleryFile(mac("a"), [])).toBe("Removed from the gallery, but the file stayed on this Mac: Permission denied");
  });

  it("does nothing outside the desktop shell", async () => {
    expect(await trashGalleryFile(comfy("a"), [])).toBeNull();
  });
});
