import { describe, expect, it, vi } from "vitest";
import { INTERRUPTED, JOBS_STORAGE, loadJobs, newJobId, saveJobs, type Job } from "./jobs";
import { KeyStore, LEGACY_KEYS_STORAGE, MEMORY_ONLY_NOTE, keyProblem, type KeyBridge } from "./keys";
import { meshyFiles } from "./meshy_files";
import { TOO_LONG, elapsedProgress, poll } from "./poll";

describe("key checks", () => {
  it.each([
    ["krea", "", null, "Paste the key first."],
    ["krea", "abc", "abc", "Paste the key first."],
    ["krea", "ab c", null, "That does not look like a key."],
    ["krea", "a".repeat(401), null, "That does not look like a key."],
    ["hi3d", "idsecret", null, "Hi3D needs clientID:clientSecret, joined by a colon."],
    ["hi3d", "id:secret", null, null],
    ["krea", "a".repeat(400), null, null],
  ] as const)("%s %j (saved %j)", (service, typed, saved, problem) => {
    expect(keyProblem(service, typed, saved)).toBe(problem);
  });
});

function memoryStorage(): Storage {
  const data = new Map<string, string>();
  return {
    get length() {
      return data.size;
    },
    clear: () => data.clear(),
    getItem: (k) => data.get(k) ?? null,
    key: (i) => [...data.keys()][i] ?? null,
    removeItem: (k) => void data.delete(k),
    setItem: (k, v) => void data.set(k, String(v)),
  };
}

function credentialStore(failing = false): KeyBridge & { saved: Map<string, string> } {
  const saved = new Map<string, string>();
  const fail = () => Promise.reject(new Error("keychain unavailable"));
  return {
    saved,
    get: async (s) => (failing ? fail() : saved.get(s) ?? null),
    set: async (s, v) => (failing ? fail() : void saved.set(s, v)),
    remove: async (s) => void saved.delete(s),
  };
}

describe("key store", () => {
  it("moves an older plain-text entry into the credential store and removes it", async () => {
    const storage = memoryStorage();
    storage.setItem(LEGACY_KEYS_STORAGE, JSON.stringify({ krea: "kr-1", hi3d: "a:b", bogus: "x", meshy: 5 }));
    const bridge = credentialStore();
    const keys = new KeyStore(bridge, storage);
    await keys.load();
    expect([...bridge.saved]).toEqual([["krea", "kr-1"], ["hi3d", "a:b"]]);
    expect(storage.getItem(LEGACY_KEYS_STORAGE)).toBeNull();
    expect(keys.get("krea")).toBe("kr-1");
    expect(keys.inMemoryOnly).toBe(false);
  });

  it("keeps the older entry when the store refuses, and keeps keys in memory saying so", async () => {
    const storage = memoryStorage();
    storage.setItem(LEGACY_KEYS_STORAGE, JSON.stringify({ krea: "kr-1" }));
    const keys = new KeyStore(credentialStore(true), storage);
    await keys.load();
    expect(storage.getItem(LEGACY_KEYS_STORAGE)).not.toBeNull();
    expect(keys.get("krea")).toBe("kr-1");
    expect(keys.inMemoryOnly).toBe(true);
    expect(await keys.save("meshy", "m-1")).toBe(`Saved on this device. ${MEMORY_ONLY_NOTE}`);
    expect(keys.get("meshy")).toBe("m-1");
  });

  it("saves to and removes from the credential store, never to web storage", async () => {
    const storage = memoryStorage();
    const bridge = credentialStore();
    const keys = new KeyStore(bridge, storage);
    await keys.load();
    expect(await keys.save("krea", "kr-2")).toBe("Saved on this device.");
    expect(bridge.saved.get("krea")).toBe("kr-2");
    expect(storage.length).toBe(0);
    expect(await keys.remove("krea")).toBe("Key removed.");
    expect(bridge.saved.has("krea")).toBe(false);
    expect(keys.get("krea")).toBeNull();
  });

  it("a broken older entry is dropped", async () => {
    const storage = memoryStorage();
    storage.setItem(LEGACY_KEYS_STORAGE, "{nope");
    await new KeyStore(credentialStore(), storage).load();
    expect(storage.getItem(LEGACY_KEYS_STORAGE)).toBeNull();
  });
});

describe("job list", () => {
  const job = (n: number, extra: Partial<Job> = {}): Job => ({ id: `j${n}`, engine: "krea-3", label: "Krea 3", status: "done", progress: 100, ...extra });

  it("names jobs j + base-36 time + four base-36 characters", () => {
    expect(newJobId(36 ** 3, () => 0.999)).toBe("j1000zzzz");
    expect(newJobId()).toMatch(/^j[0-9a-z]+[0-9a-z]{4}$/);
  });

  it("keeps the newest 40: the 41st pushes out the oldest", () => {
    const storage = memoryStorage();
    const jobs = Array.from({ length: 41 }, (_, i) => job(41 - i));
    const kept = saveJobs(storage, jobs);
    expect(kept).toHaveLength(40);
    expect(loadJobs(storage).map((j) => j.id)).toEqual(jobs.slice(0, 40).map((j) => j.id));
    expect(loadJobs(storage).at(-1)?.id).toBe("j2");
  });

  it("never stores pictures, stores a data-URL image empty and interrupts running jobs on load", () => {
    const storage = memoryStorage();
    saveJobs(storage, [
      job(3, { status: "running", progress: 40, images: ["data:image/png;base64,AAAA"] }),
      job(2, { result: { kind: "image", url: "data:image/png;base64,BBBB", urls: ["data:image/png;base64,BBBB", "https://x.example/2.png"] } }),
      job(1, { result: { kind: "image", url: "https://x.example/1.png" } }),
    ]);
    expect(storage.getItem(JOBS_STORAGE)).not.toContain("base64");
    const [running, expired, kept] = loadJobs(storage);
    expect(running).toMatchObject({ status: "error", error: INTERRUPTED });
    expect(running.images).toBeUndefined();
    expect(expired.result).toEqual({ kind: "image", url: "", urls: ["https://x.example/2.png"] });
    expect(kept.result).toEqual({ kind: "image", url: "https://x.example/1.png" });
  });

  it.each(["{bad", '{"a":1}', "[1, null, {}]"])("a stored list %j that does not parse starts empty", (raw) => {
    const storage = memoryStorage();
    storage.setItem(JOBS_STORAGE, raw);
    expect(loadJobs(storage)).toEqual([]);
  });
});

describe("polling", () => {
  it("reports the elapsed share clamped to 3–95 % and gives up after the limit", async () => {
    let t = 0;
    const seen: number[] = [];
    const check = vi.fn(async () => undefined);
    const run = poll({ check, intervalMs: 1000, limitMs: 10_000, now: () => t, sleep: async (ms) => void (t += ms), onProgress: (p) => seen.push(p) });
    await expect(run).rejects.toThrow(TOO_LONG);
    expect(check).toHaveBeenCalledTimes(10);
    expect(seen).toEqual([10, 20, 30, 40, 50, 60, 70, 80, 90]);
    expect([elapsedProgress(0, 100), elapsedProgress(99, 100)]).toEqual([3, 95]);
  });

  it("answers the first finished value and passes a failure on", async () => {
    let n = 0;
    expect(await poll({ check: async () => (++n === 3 ? "done" : undefined), sleep: async () => {} })).toBe("done");
    await expect(poll({ check: async () => Promise.reject(new Error("Meshy could not finish this one.")), sleep: async () => {} })).rejects.toThrow(
      "Meshy could not finish this one.",
    );
  });
});

describe("Meshy files", () => {
  it("collects model_urls and every file address nested up to five deep, skipping previews and earlier tasks", () => {
    const task = {
      id: "t1",
      model_urls: { glb: "https://a.example/m.glb", fbx: "https://a.example/m.fbx", usdz: "" },
      thumbnail_url: "https://a.example/thumb.png",
      texture_urls: [{ base_color: "https://a.example/base.png" }],
      image_url: "https://a.example/in.png",
      preceding_tasks: [{ model_urls: { glb: "https://a.example/old.glb" }, result_url: "https://a.example/old.zip" }],
      result: {
        basic_animations: { walking_glb_url: "https://a.example/walk.glb", running_fbx_url: "https://a.example/run.fbx?sig=1" },
        parts: ["https://a.example/p1.stl", "https://a.example/p2.stl"],
        single: ["https://a.example/only.3mf"],
        note: "https://a.example/readme.html",
        script: "javascript:alert(1).glb",
      },
      l1: { l2: { l3: { l4: { deep_url: "https://a.example/deep.obj", l5: { too_deep_url: "https://a.example/x.ply" } } } } },
    };
    expect(meshyFiles(task)).toEqual({
      glb: "https://a.example/m.glb",
      fbx: "https://a.example/m.fbx",
      walking_glb: "https://a.example/walk.glb",
      running_fbx: "https://a.example/run.fbx?sig=1",
      parts_1: "https://a.example/p1.stl",
      parts_2: "https://a.example/p2.stl",
      single: "https://a.example/only.3mf",
      deep: "https://a.example/deep.obj",
    });
  });
});
