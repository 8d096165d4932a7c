// The Mac LoRA module: the listing's defaults, the delete's argument, and
// which badge a file gets for the model or video engine it would go to.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { deleteMlxLora, listMlxLoras, mlxLoraAlphaNote, mlxLoraKeysNote, mlxLoraRefusal } from "./mlx_loras";

let shell: FakeShell | undefined;
beforeEach(() => resetBridgeForTests());
afterEach(() => {
  shell?.uninstall();
  shell = undefined;
});

describe("the LoRA commands", () => {
  it("reads a reply without folder or list as empty, and deletes by name", async () => {
    shell = installFakeShell({ mlx_loras: () => ({ dir: null }), mlx_lora_delete: (args) => ({ ok: true, name: (args.args as { name: string }).name }) });
    await expect(listMlxLoras()).resolves.toEqual({ dir: "", loras: [] });
    await deleteMlxLora("sub/x.safetensors");
    expect(shell.calls).toEqual([
      { cmd: "mlx_loras", args: { args: {} } },
      { cmd: "mlx_lora_delete", args: { args: { name: "sub/x.safetensors" } } },
    ]);
  });
});

describe("LoRA badges", () => {
  const QWEN_KOHYA =
    "Qwen-Image 2.1 reads LoRAs with lora_A and lora_B keys, the diffusers and ComfyUI format. This file is in the Kohya format, which Z-Image, FLUX.2 and Qwen-Image read.";
  const LTX_KOHYA = "LTX on a Mac reads LoRAs with lora_A and lora_B keys, the format of the LTX trainer and of ComfyUI. This file is in the Kohya format.";

  it.each<[string, boolean, string | null, { label: string; title: string } | null]>([
    // An unreadable file is refused whatever it is meant for.
    ["unreadable", false, null, { label: "not readable", title: "Not a readable safetensors file. It may be an incomplete download." }],
    ["unreadable", true, "ltx", { label: "not readable", title: "Not a readable safetensors file. It may be an incomplete download." }],
    ["kohya", true, null, { label: "Kohya format", title: QWEN_KOHYA }],
    ["other", true, null, { label: "not a plain LoRA", title: "Qwen-Image 2.1 reads plain LoRAs with lora_A and lora_B keys only." }],
    // The Qwen-Image 2.1 rule comes before the video engine's.
    ["kohya", true, "ltx", { label: "Kohya format", title: QWEN_KOHYA }],
    ["kohya", false, "ltx", { label: "Kohya format", title: LTX_KOHYA }],
    ["other", false, "ltx", { label: "not a plain LoRA", title: "LTX on a Mac reads plain LoRAs with lora_A and lora_B keys only." }],
    ["other", false, "wan", { label: "not a plain LoRA", title: "Wan on a Mac reads plain LoRAs with lora_A and lora_B or lora_down and lora_up keys." }],
    // Wan reads Kohya files; the other image models read every format.
    ["kohya", false, "wan", null],
    ["kohya", false, null, null],
    ["other", false, null, null],
    ["peft", true, "ltx", null],
  ])("keys %s, Qwen-Image 2.1 %s, video engine %s", (keys, qwen21, engine, badge) => {
    expect(mlxLoraRefusal(keys, qwen21, engine)).toEqual(badge);
  });

  it("notes the key format and a mixed layer weight only", () => {
    expect([mlxLoraKeysNote("peft"), mlxLoraKeysNote("kohya"), mlxLoraKeysNote(undefined)]).toEqual([
      null,
      "Kohya format. Z-Image, FLUX.2 and Qwen-Image read it, Qwen-Image 2.1 does not.",
      null,
    ]);
    expect([mlxLoraAlphaNote("uniform"), mlxLoraAlphaNote("none")]).toEqual([null, null]);
    expect(mlxLoraAlphaNote("mixed")).toMatch(/^Sets its own weight for each layer\./);
  });
});
