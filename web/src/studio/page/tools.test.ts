import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fittingJobs, generateProblem, pictureLabel, pictureProblem, resolveSource } from "./generate_checks";
import type { Job } from "./jobs";
import { Relay } from "./relay";
import { dropEmpty } from "./runners";
import { withDefaults } from "./tool_fields";
import { TOOLS, animationChoices, type Tool, type ToolContext } from "./tools";

// The services' task lives play out instantly: the waits between looks are skipped.
vi.mock("./poll", async (original) => {
  const real = await original<typeof import("./poll")>();
  return { ...real, poll: <T>(options: import("./poll").PollOptions<T>) => real.poll({ ...options, sleep: async () => {} }) };
});

// A relay stand-in on loopback answering "METHOD PATH" from a script, in order.
let server: Server;
let base = "";
let routes: Map<string, Array<{ status?: number; body: unknown }>>;
let seen: Array<{ route: string; body: string; headers: Record<string, unknown> }>;

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const route = `${req.method} ${req.url}`;
      seen.push({ route, body, headers: req.headers });
      const answers = routes.get(route);
      const next = answers && answers.length > 1 ? answers.shift()! : answers?.[0];
      res.writeHead(next ? next.status ?? 200 : 404, { "content-type": "application/json" });
      res.end(JSON.stringify(next ? next.body : { message: `no route ${route}` }));
    });
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api/studio`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));
beforeEach(() => {
  routes = new Map();
  seen = [];
});

function script(route: string, ...answers: Array<{ status?: number; body: unknown }>) {
  routes.set(`${route.split(" ")[0]} /api/studio${route.slice(route.indexOf(" ") + 1)}`, answers);
}

const tool = (id: string): Tool => TOOLS.find((t) => t.id === id)!;

function context(t: Tool, over: Partial<ToolContext> = {}): ToolContext & { seenProgress: number[] } {
  const seenProgress: number[] = [];
  const api = base.replace(/\/api\/studio$/, "");
  return {
    relay: new Relay({ session: () => ({ api, token: "tok" }), key: () => "key-1:x", askForSession: () => {} }),
    prompt: "a small red fox",
    images: [],
    src: null,
    v: withDefaults(t.fields ?? []),
    progress: (p) => seenProgress.push(p),
    session: () => ({ api, token: "tok" }),
    seenProgress,
    ...over,
  };
}

const bodies = (route: string) => seen.filter((s) => s.route === route).map((s) => JSON.parse(s.body));

describe("Krea runs", () => {
  it("polls the job until it has files and keeps every address", async () => {
    script("POST /krea/generate/image/krea/krea-3", { body: { job_id: "k1" } });
    script("GET /krea/jobs/k1", { body: { status: "processing" } }, { body: { status: "completed", result: { urls: ["https://f.example/1.png", "https://f.example/2.png"] } } });
    const ctx = context(tool("krea-3"));
    expect(await tool("krea-3").run(ctx)).toEqual({ kind: "image", url: "https://f.example/1.png", urls: ["https://f.example/1.png", "https://f.example/2.png"] });
    expect(bodies("POST /api/studio/krea/generate/image/krea/krea-3")).toEqual([{ prompt: "a small red fox", aspect_ratio: "1:1", thinking_mode: "fast", resolution: "1K" }]);
    expect(ctx.seenProgress.length).toBeGreaterThan(0);
  });

  it.each([
    [{ id: "" }, [], "Krea did not return a job id."],
    [{ id: "k2" }, [{ status: "failed", error: "NSFW" }], "NSFW"],
    [{ id: "k2" }, [{ status: "cancelled" }], "Krea could not finish this one."],
    [{ id: "k2" }, [{ status: "completed", result: { urls: [] } }], "Krea finished without a file."],
  ])("start %j then %j fails with %j", async (start, states, text) => {
    script("POST /krea/generate/video/kling/kling-2.5", { body: start });
    script("GET /krea/jobs/k2", ...states.map((body) => ({ body })));
    const t = tool("vid-kling/kling-2.5");
    await expect(t.run(context(t))).rejects.toThrow(text);
  });
});

describe("Meshy text to 3D", () => {
  const taskDone = (id: string, extra: object) => ({ body: { id, status: "SUCCEEDED", progress: 100, ...extra } });

  it("runs the preview and then the refine task on it", async () => {
    script("POST /meshy/openapi/v2/text-to-3d", { body: { result: "p1" } }, { body: { result: "r1" } });
    script("GET /meshy/openapi/v2/text-to-3d/p1", { body: { status: "IN_PROGRESS", progress: 50 } }, taskDone("p1", {}));
    script("GET /meshy/openapi/v2/text-to-3d/r1", taskDone("r1", { model_urls: { glb: "https://m.example/r1.glb" }, thumbnail_url: "https://m.example/r1.png" }));
    const t = tool("meshy-text");
    const ctx = context(t);
    const result = await t.run(ctx);
    expect(result).toEqual({ kind: "3d", thumb: "https://m.example/r1.png", files: { glb: "https://m.example/r1.glb" }, taskId: "r1", svc: "meshy" });
    const [preview, refine] = bodies("POST /api/studio/meshy/openapi/v2/text-to-3d");
    expect(preview).toEqual({ mode: "preview", prompt: "a small red fox", ai_model: "latest", model_type: "standard", topology: "triangle", target_polycount: 30000 });
    expect(refine).toEqual({ mode: "refine", preview_task_id: "p1", enable_pbr: false, texture_resolution: "2k" });
    expect(ctx.seenProgress).toEqual([27, 50, 100]);
  });

  it("without textures stops after the preview, its progress reaching 100 alone", async () => {
    script("POST /meshy/openapi/v2/text-to-3d", { body: { result: "p1" } });
    script("GET /meshy/openapi/v2/text-to-3d/p1", { body: { status: "IN_PROGRESS", progress: 50 } }, taskDone("p1", { model_urls: { glb: "https://m.example/p1.glb" } }));
    const t = tool("meshy-text");
    const ctx = context(t, { v: { ...withDefaults(t.fields!), should_texture: false } });
    expect((await t.run(ctx)).kind).toBe("3d");
    expect(bodies("POST /api/studio/meshy/openapi/v2/text-to-3d")).toHaveLength(1);
    expect(ctx.seenProgress.at(-1)).toBe(100);
  });

  it("a failed task says why", async () => {
    script("POST /meshy/openapi/v1/remesh", { body: { result: "x1" } });
    script("GET /meshy/openapi/v1/remesh/x1", { body: { status: "FAILED", task_error: { message: "Bad mesh." } } });
    const t = tool("m-remesh");
    await expect(t.run(context(t, { src: { url: "https://m.example/a.glb" } }))).rejects.toThrow("Bad mesh.");
    expect(bodies("POST /api/studio/meshy/openapi/v1/remesh")[0]).toMatchObject({ model_url: "https://m.example/a.glb", target_formats: ["glb"] });
  });
});

describe("Hi3D", () => {
  it("texture-only needs no picture but a GLB link", async () => {
    const t = tool("hi3d-general");
    const v = { ...withDefaults(t.fields!), request_type: "2" };
    await expect(t.run(context(t, { v }))).rejects.toThrow("Paste the link to your GLB model (texture-only needs one).");
    expect(generateProblem({ tool: t, tab: "3d", prompt: "", pictures: 0, source: null, key: () => "a:b", values: v })).toBeNull();
    expect(generateProblem({ tool: t, tab: "3d", prompt: "", pictures: 0, source: null, key: () => "a:b", values: withDefaults(t.fields!) })).toBe("Choose a picture first.");

    script("POST /hi3d/open-api/v1/auth/token", { body: { code: 200, data: { accessToken: "h1" } } });
    script("POST /hi3d/open-api/v1/submit-task", { body: { code: 200, data: { task_id: "t9" } } });
    script("GET /hi3d/open-api/v1/query-task?task_id=t9", { body: { code: 200, data: { state: "success", url: "https://h.example/t9.glb", cover_url: "https://h.example/t9.png" } } });
    const result = await t.run(context(t, { v: { ...v, mesh_url: "https://h.example/in.glb" } }));
    expect(result).toEqual({ kind: "3d", files: { glb: "https://h.example/t9.glb" }, thumb: "https://h.example/t9.png", taskId: "t9", svc: "hi3d" });
    const form = seen.find((s) => s.route.includes("submit-task"))!;
    expect(form.headers["x-studio-token"]).toBe("h1");
    for (const part of ["request_type", "mesh_url", "hi3dv3.0", "2048quality", "https://h.example/in.glb"]) expect(form.body).toContain(part);
    expect(form.body).not.toContain('name="images"');
  });
});

describe("Generate checks", () => {
  const key = (have: boolean) => () => (have ? "k" : null);
  it.each([
    ["edit-krea-3", "edit", "ab", 1, null, true, "Describe the change first."],
    ["krea-3", "images", " a ", 0, null, true, "Describe what you want first."],
    ["meshy-multi", "3d", "", 0, null, true, "Choose a picture first."],
    ["m-remesh", "tools", "", 0, null, true, "Pick one of your finished models, or paste a link or task ID."],
    ["m-retexture", "tools", "", 0, { taskId: "t" }, true, "Describe the new look, or add a style picture."],
    ["krea-3", "images", "a cat", 0, null, false, "Add your Krea key below first."],
    ["krea-3", "images", "a cat", 0, null, true, null],
  ] as const)("%s on %s with prompt %j", (id, tab, prompt, pictures, source, hasKey, problem) => {
    const t = tool(id);
    expect(generateProblem({ tool: t, tab, prompt, pictures, source, key: key(hasKey), values: withDefaults(t.fields ?? []) })).toBe(problem);
  });

  it("an agent needs the key of the picture service as well", () => {
    const t = tool("hi3d-agent");
    const values = { ...withDefaults(t.fields!), imgsvc: "openai" };
    expect(generateProblem({ tool: t, tab: "agents", prompt: "a robot", pictures: 0, source: null, key: (s) => (s === "hi3d" ? "a:b" : null), values })).toBe(
      "Add your OpenAI (ChatGPT images) key below first.",
    );
  });

  it.each([
    [{ min: 1, max: 4 }, "Pictures (up to 4, required): PNG, JPEG or WebP, up to 8 MB each"],
    [{ min: 0, max: 1 }, "Picture (optional): PNG, JPEG or WebP, up to 8 MB each"],
  ])("labels the picture box for %j", (image, label) => {
    expect(pictureLabel(image)).toBe(label);
  });

  it("refuses a picture over 8 MiB by name", () => {
    expect(pictureProblem({ name: "big.png", size: 8 * 1024 * 1024 + 1, type: "image/png" })).toBe("big.png is over 8 MB.");
    expect(pictureProblem({ name: "ok.webp", size: 8 * 1024 * 1024, type: "image/webp" })).toBeNull();
  });
});

describe("sources", () => {
  const done = (id: string, result: Job["result"]): Job => ({ id, engine: "x", label: "x", status: "done", progress: 100, result });
  const meshyModel = done("a", { kind: "3d", files: { glb: "https://m.example/a.glb" }, taskId: "ta", svc: "meshy" });
  const hi3dModel = done("b", { kind: "3d", files: { glb: "https://h.example/b.glb" }, taskId: "tb", svc: "hi3d" });
  const rigged = done("c", { kind: "3d", files: { fbx: "https://m.example/c.fbx" }, taskId: "tc", svc: "meshy", rigged: true });
  const picture = done("d", { kind: "image", url: "https://k.example/d.png" });
  const jobs = [meshyModel, hi3dModel, rigged, picture];

  it.each([
    ["glb", ["a", "b"]],
    ["meshy", ["a", "b", "c"]],
    ["meshy-task", ["a", "c"]],
    ["rig", ["c"]],
  ] as const)("a %s source fits %j", (kind, ids) => {
    expect(fittingJobs(jobs, kind).map((j) => j.id)).toEqual(ids);
  });

  it("a typed link is a link, other text a task id, and a chosen job gives its GLB or task", () => {
    expect(resolveSource("meshy", null, " https://x.example/m.glb ")).toEqual({ url: "https://x.example/m.glb" });
    expect(resolveSource("meshy", null, "0193-abc")).toEqual({ taskId: "0193-abc" });
    expect(resolveSource("glb", meshyModel, "")).toEqual({ url: "https://m.example/a.glb" });
    expect(resolveSource("meshy", meshyModel, "")).toEqual({ taskId: "ta" });
    expect(resolveSource("meshy", hi3dModel, "")).toEqual({ url: "https://h.example/b.glb" });
    expect(resolveSource("glb", null, "")).toBeNull();
  });

  it("the animate tool refuses a GLB link: it needs a rigging task id", async () => {
    const t = tool("m-animate");
    await expect(t.run(context(t, { src: { url: "https://m.example/a.glb" } }))).rejects.toThrow(
      "Pick a rigged model (made with the rigging tool) or paste its task ID.",
    );
  });
});

it("drops empty, missing and not-a-number values from request bodies", () => {
  expect(dropEmpty({ a: "", b: undefined, c: null, d: Number.NaN, e: 0, f: false, g: "x" })).toEqual({ e: 0, f: false, g: "x" });
});

describe("Meshy animation library", () => {
  it.each([
    [[{ id: 1, name: "Walk", category: "Locomotion" }], [["1", "Walk (Locomotion)"]]],
    [{ data: [{ action_id: "12", title: "Jump" }] }, [["12", "Jump"]]],
    [{ result: [{ action_id: 3 }, { name: "no id" }, null] }, [["3", "Action 3"]]],
    [{ message: "nope" }, []],
    ["not a list", []],
  ])("%j", (answer, choices) => {
    expect(animationChoices(answer)).toEqual(choices);
  });
});
