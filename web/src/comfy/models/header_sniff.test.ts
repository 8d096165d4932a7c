// The header sniff against the real backend: safetensors headers written here
// into a ComfyUI folder, read by `sniff_model_files` in a real `velto --browser`.
// The shell globals cannot be removed again, so this file has them to itself.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { backendCall } from "../../bridge/backend";
import { browserHostAvailable, installHostShell, startBrowserHost, type BrowserHost } from "../../testing/browser_host";
import { getInstalledMainImageModels } from "./inventory";
import { setModelFolderReader } from "./sources";

const RUN = browserHostAvailable() || process.env.CI === "true";

// A safetensors file: 8-byte little-endian header length, JSON header, data.
function writeSafetensors(path: string, tensorNames: string[]): void {
  const header: Record<string, unknown> = {};
  tensorNames.forEach((name, i) => {
    header[name] = { dtype: "F16", shape: [1], data_offsets: [i * 2, i * 2 + 2] };
  });
  const json = Buffer.from(JSON.stringify(header));
  const size = Buffer.alloc(8);
  size.writeBigUInt64LE(BigInt(json.length));
  writeFileSync(path, Buffer.concat([size, json, Buffer.alloc(tensorNames.length * 2)]));
}

describe.skipIf(!RUN)("header sniff through the backend", () => {
  let host: BrowserHost;
  let comfy: string;

  beforeAll(async () => {
    host = await startBrowserHost();
    await installHostShell(host);
    comfy = mkdtempSync(join(tmpdir(), "velto-comfy-"));
    writeFileSync(join(comfy, "main.py"), "");
    const checkpoints = join(comfy, "models", "checkpoints");
    mkdirSync(checkpoints, { recursive: true });
    writeSafetensors(join(checkpoints, "mystery_mix.safetensors"), [
      "model.diffusion_model.double_blocks.0.img_attn.qkv.weight",
      "model.diffusion_model.single_blocks.0.linear1.weight",
      "vae.decoder.conv_in.weight",
    ]);
    writeSafetensors(join(checkpoints, "sd_xl_text_only.safetensors"), ["text_model.encoder.layers.0.mlp.fc1.weight"]);
    writeSafetensors(join(checkpoints, "dreamshaper_8.safetensors"), ["garbage.weight"]);
    await backendCall("set_comfyui_path", { path: comfy });
    setModelFolderReader(async (folder) =>
      folder === "checkpoints" ? ["mystery_mix.safetensors", "sd_xl_text_only.safetensors", "dreamshaper_8.safetensors"] : [],
    );
  }, 60_000);

  afterAll(async () => {
    setModelFolderReader(null);
    await host?.stop();
    if (comfy) rmSync(comfy, { recursive: true, force: true });
  });

  it("retypes a FLUX file named like nothing, removes a text encoder and leaves an unknown header alone", async () => {
    expect(await getInstalledMainImageModels()).toEqual([
      { name: "mystery_mix.safetensors", type: "flux", source: "checkpoint", parts: { textEncoder: false, vae: true } },
      { name: "dreamshaper_8.safetensors", type: "sd15", source: "checkpoint" },
    ]);
  });
});
