// Cloud files and character photos through the bridge of `velto --browser`:
// a cloud file saved where the scripted save dialog points, its progress
// arriving as "cloud-file-progress" events over the WebSocket, and a trained
// character's photos found through its set folder's marker and the LoRA in
// ComfyUI's loras folder.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, invoke, test } from "./fixtures";

const CLOUD = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "standins", "cloud", "server.py");

// The cloud stand-in answering `routes` (scripted through a file in `dir`)
// on a free loopback port.
async function cloudStandin(
  dir: string,
  routes: unknown,
): Promise<{ child: ChildProcess; base: string; requests: () => string }> {
  const script = join(dir, "cloud.json");
  writeFileSync(script, JSON.stringify({ routes }));
  const child = spawn("/usr/bin/python3", [CLOUD, "--script", script], { stdio: ["ignore", "pipe", "pipe"] });
  let text = "";
  child.stdout!.on("data", (data) => (text += data.toString()));
  const port = await new Promise<string>((done, reject) => {
    const timer = setTimeout(() => reject(new Error(`the cloud stand-in did not start: ${text}`)), 15_000);
    child.stdout!.on("data", () => {
      const match = text.match(/listening on (\d+)/);
      if (match) {
        clearTimeout(timer);
        done(match[1]);
      }
    });
  });
  return { child, base: `http://127.0.0.1:${port}`, requests: () => text };
}

test("a cloud file is saved where the dialog points, with its progress over the WebSocket", async ({ velto, page }) => {
  const body = Buffer.alloc(300_000);
  for (let i = 0; i < body.length; i++) body[i] = (i * 7) % 251;
  const dir = mkdtempSync(join(tmpdir(), "velto-cloud-"));
  const cloud = await cloudStandin(dir, {
    "GET /api/files/*": [{ status: 200, raw_b64: body.toString("base64"), headers: { "Content-Type": "image/png" } }],
  });
  try {
    const target = join(dir, "picked", "render.png");
    mkdirSync(dirname(target));
    const answers = join(dir, "answers.jsonl");
    writeFileSync(answers, `${JSON.stringify(target)}\nnull\n`);
    await velto.start({ onboardingDone: true, env: { KH_DIALOG_ANSWERS: answers } });
    await page.goto(velto.address);
    await page.evaluate(async () => {
      const w = window as any;
      w.__progress = [];
      await w.__VELTO_SHELL__.listen("cloud-file-progress", (e: { payload: unknown }) => w.__progress.push(e.payload));
    });

    const args = {
      id: "dl-1",
      url: `${cloud.base}/api/files/render.png`,
      authToken: "token-1",
      defaultName: "render.png",
      extension: "png",
      extLabel: "PNG image",
    };
    expect(await invoke(page, "save_cloud_file_dialog", args)).toEqual({ status: "saved", path: target, bytes: body.length });
    expect(readFileSync(target).equals(body)).toBe(true);
    expect(cloud.requests()).toContain('"authorization": "Bearer token-1"');

    await expect
      .poll(() => page.evaluate(() => (window as any).__progress as { id: string; received: number; total: number }[]))
      .toContainEqual({ id: "dl-1", received: body.length, total: body.length });
    const progress = (await page.evaluate(() => (window as any).__progress)) as { id: string; received: number; total: number }[];
    expect(progress[0]).toEqual({ id: "dl-1", received: 0, total: 0 });
    expect(progress).toContainEqual({ id: "dl-1", received: 0, total: body.length });
    const received = progress.map((p) => p.received);
    expect(received).toEqual([...received].sort((a, b) => a - b));

    // A cancelled dialog asks nothing of the cloud and saves nothing.
    const before = cloud.requests().split("\n").length;
    expect(await invoke(page, "save_cloud_file_dialog", { ...args, id: "dl-2" })).toEqual({ status: "cancelled" });
    expect(cloud.requests().split("\n").length).toBe(before);
  } finally {
    cloud.child.kill("SIGTERM");
    rmSync(dir, { recursive: true, force: true });
  }
});

// A 1×1 PNG.
const PHOTO = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==",
  "base64",
);

test("character_photos answers the photos of the set whose marker names the LoRA", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  // Laid out once the host runs, so its start finds no ComfyUI to launch.
  const file = "char_Kite_zimage.safetensors";
  const loras = join(velto.root, "home", "ComfyUI", "models", "loras");
  mkdirSync(loras, { recursive: true });
  writeFileSync(join(velto.root, "home", "ComfyUI", "main.py"), "");
  writeFileSync(join(loras, file), Buffer.alloc(2048, "L"));
  utimesSync(join(loras, file), 1_700_000_000, 1_700_000_000);
  const set = join(velto.root, "data", "com.marrowfield.velto-ai", "musubi", "train", "Kite");
  mkdirSync(join(set, "img"), { recursive: true });
  writeFileSync(join(set, "img", "face.png"), PHOTO);
  const mark = (bytes: number) =>
    writeFileSync(join(set, "character.json"), JSON.stringify({ lora: file, bytes, modified: 1_700_000_000 }));
  await page.goto(velto.address);

  mark(2048);
  const answer = (await invoke(page, "character_photos", { file })) as {
    count: number;
    photos: { name: string; mime: string; base64: string }[];
  };
  expect(answer.count).toBe(1);
  expect(answer.photos).toHaveLength(1);
  expect(answer.photos[0]).toMatchObject({ name: "face.jpg", mime: "image/jpeg" });
  expect(Buffer.from(answer.photos[0].base64, "base64").subarray(0, 2)).toEqual(Buffer.from([0xff, 0xd8]));
  expect(await invoke(page, "character_photos", { file, countOnly: true })).toEqual({ count: 1, photos: [] });

  // The LoRA found in ComfyUI's folder no longer matches the marker: no photos.
  mark(2049);
  expect(await invoke(page, "character_photos", { file })).toEqual({ count: 0, photos: [] });
  await expect(invoke(page, "character_photos", { file, max: -1 })).rejects.toBeTruthy();
});
