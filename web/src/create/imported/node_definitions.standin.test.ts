// Reading node definitions and importing a canvas workflow against the
// stand-in ComfyUI.
import { describe, expect, it, vi } from "vitest";
import { useComfyStandin } from "../../testing/comfy_standin";
import definitions from "./fixtures/definitions.json";
import bypassedLora from "./fixtures/bypassed_lora.json";
import { importWorkflowText } from "./import_text";
import { cachedNodeDefinitions, clearNodeDefinitionCache, readNodeDefinitions } from "./node_definitions";

const comfy = useComfyStandin();

const definitionReads = async () => (await comfy.requestLog()).filter((r) => r.path.startsWith("/object_info/")).map((r) => r.path);

describe("node definitions from ComfyUI", () => {
  it("reads each class on its own, URL-encoded, leaving out classes ComfyUI does not know", async () => {
    await comfy.control("/__state", { object_info: definitions });
    const before = (await definitionReads()).length;
    const classes = ["KSampler", "SaveImage", "CLIPTextEncode", "VAEDecode", "EmptyLatentImage", "LoadImage", "Mask Tool+", "NotInstalled"];
    const read = await readNodeDefinitions(classes);
    expect(Object.keys(read!).sort()).toEqual(classes.filter((c) => c !== "NotInstalled" && c !== "Mask Tool+").sort());
    expect(read!.KSampler.input?.required?.steps).toEqual(["INT", { default: 20, min: 1, max: 10000 }]);
    const paths = (await definitionReads()).slice(before);
    expect(paths.sort()).toEqual(classes.map((c) => `/object_info/${encodeURIComponent(c)}`).sort());
  });

  it("answers null when ComfyUI does not answer, and keeps only answers that came", async () => {
    clearNodeDefinitionCache();
    vi.stubGlobal("fetch", () => Promise.reject(new TypeError("Failed to fetch")));
    expect(await readNodeDefinitions(["KSampler"])).toBeNull();
    const reader = vi.fn(async () => null);
    expect(await cachedNodeDefinitions(["KSampler"], reader)).toBeNull();
    expect(await cachedNodeDefinitions(["KSampler"], reader)).toBeNull();
    expect(reader).toHaveBeenCalledTimes(2);
    const good = vi.fn(async () => ({}));
    await cachedNodeDefinitions(["SaveImage", "KSampler"], good);
    await cachedNodeDefinitions(["KSampler", "SaveImage"], good);
    expect(good).toHaveBeenCalledTimes(1);
  });

  it("converts a canvas workflow with the definitions of the running ComfyUI", async () => {
    await comfy.control("/__state", { object_info: definitions });
    const result = await importWorkflowText(JSON.stringify(bypassedLora), readNodeDefinitions);
    expect(result).toMatchObject({ ok: true, format: "ui", notes: ["1 bypassed node passed through"] });
  });
});
