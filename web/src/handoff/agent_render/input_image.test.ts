// The start image of an agent render inside the shell: a web address that is
// not ComfyUI's goes to the backend's guarded fetch, and the page itself never
// requests it.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { isComfyViewAddress, readInputImage } from "./input_image";

let other: Server;
let otherPort = 0;
const otherHits: string[] = [];

beforeAll(async () => {
  other = createServer((request, response) => {
    otherHits.push(request.url ?? "");
    response.end("secret");
  });
  await new Promise<void>((resolve) => other.listen(0, "127.0.0.1", resolve));
  otherPort = (other.address() as AddressInfo).port;
});

afterAll(async () => {
  await new Promise<void>((resolve) => other.close(() => resolve()));
});

let shell: FakeShell;

beforeEach(() => {
  resetBridgeForTests();
  shell = installFakeShell();
});

afterEach(() => {
  shell.uninstall();
  otherHits.length = 0;
});

describe("other web addresses", () => {
  it.each([
    ["another loopback port", () => `http://127.0.0.1:${otherPort}/cat.png`],
    ["another port with ComfyUI's path", () => `http://localhost:${otherPort}/view?filename=cat.png&type=output`],
  ])("%s goes to the guarded fetch, whose refusal is the failure", async (_, makeAddress) => {
    const address = makeAddress();
    Object.assign(shell.handlers, {
      fetch_external_bytes: () => Promise.reject(`Blocked: 127.0.0.1 is a local address.`),
    });
    expect(isComfyViewAddress(address)).toBe(false);
    await expect(readInputImage(address)).rejects.toThrow(`could not read input image "${address}": Blocked: 127.0.0.1 is a local address.`);
    expect(shell.calls.map((call) => call.cmd)).toEqual(["fetch_external_bytes"]);
    expect(otherHits).toEqual([]);
  });

  it("uploads what the guarded fetch read, named after its filename parameter", async () => {
    Object.assign(shell.handlers, {
      fetch_external_bytes: () => Promise.resolve(new Uint8Array([137, 80, 78, 71])),
      comfy_upload_image: () => Promise.resolve({ name: "photo (1).png" }),
    });
    const image = await readInputImage("https://example.com/get?filename=photo.png");
    expect(image).toEqual({ name: "photo (1).png", width: 0, height: 0 });
    expect(shell.calls[0]).toEqual({ cmd: "fetch_external_bytes", args: { url: "https://example.com/get?filename=photo.png" } });
    expect(shell.calls[1].args).toMatchObject({ filename: "photo.png", contentType: "image/png", fileBytes: new Uint8Array([137, 80, 78, 71]) });
  });

  it("refuses an empty file", async () => {
    Object.assign(shell.handlers, {
      fetch_external_bytes: () => Promise.resolve(new Uint8Array(0)),
    });
    await expect(readInputImage("https://example.com/a.png")).rejects.toThrow('could not read input image "https://example.com/a.png", ComfyUI returned an empty file');
  });
});
