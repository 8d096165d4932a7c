// @vitest-environment node
// The start image of an agent render read from ComfyUI, as a plain browser
// page does it: ComfyUI's own "/view" addresses and bare output names. Node's
// own environment: the jsdom one cannot carry a multipart body.
import { describe, expect, it } from "vitest";
import { getImageUrl } from "../../comfy";
import { useComfyStandin } from "../../testing/comfy_standin";
import { isComfyViewAddress, readInputImage } from "./input_image";

const comfy = useComfyStandin();

describe("reading from ComfyUI", () => {
  it("takes a /view address of ComfyUI and a bare output name, and uploads the bytes", async () => {
    const address = new URL(getImageUrl("velto_ai_00001_.png", "agent", "output"), "http://localhost/").href;
    expect(isComfyViewAddress(address)).toBe(true);
    expect((await readInputImage(address)).name).toBeTruthy();
    expect((await readInputImage("C:\\Users\\me\\velto_ai_00002_.png")).name).toBeTruthy();
    const log = await comfy.requestLog();
    const views = log.filter((entry) => entry.path.startsWith("/view")).map((entry) => new URL(entry.path, "http://x").searchParams);
    expect(views.map((query) => [query.get("filename"), query.get("subfolder"), query.get("type")])).toEqual([
      ["velto_ai_00001_.png", "agent", "output"],
      ["velto_ai_00002_.png", "", "output"],
    ]);
    const uploads = log.filter((entry) => entry.path === "/upload/image");
    expect(uploads).toHaveLength(2);
    expect(uploads[0].body).toContain("view:velto_ai_00001_.png");
  });
});
