// Test-only: a fake machine behind the fake desktop shell, with Ollama's
// resident models, LM Studio's loaded models, the built-in engine and a
// ComfyUI, answering the backend commands and the proxied HTTP requests the
// hand-off makes. Every call is also written down as a short label, so a
// test can read the order of what the hand-off did. Nothing outside
// *.test.ts files imports this module.
import { installFakeShell, type FakeShell } from "../bridge/test_shell";

const GIB = 2 ** 30;

export interface FakeEngine {
  running: boolean;
  port: number;
  modelPath: string;
  modelBytes: number;
}

export interface World {
  shell: FakeShell;
  /** Ollama model name → size_vram. */
  ollama: Map<string, number>;
  /** LM Studio model id → loaded context length. */
  lms: Map<string, number>;
  engine: FakeEngine;
  comfy: { startedCpu: boolean; vramGB: number | null; mode: string; hasAmd: boolean };
  /** Every call, as a label ("ollama load llama3:8b", "kv_slot_action save 8127", …). */
  log: string[];
  /** Answers of `kv_slot_action` by action. */
  kvAnswer: Record<string, unknown>;
  /** Makes the next Ollama loads fail with these texts, one each. */
  loadFailures: string[];
  /** Unloads are acknowledged but the models stay in memory. */
  sticky: boolean;
  /** While set, Ollama loads answer only once it resolves. */
  loadHold: Promise<void> | null;
  uninstall(): void;
}

const READS = new Set(["ollama ps", "bundled_engine_status", "lmstudio_list_loaded", "lmstudio_model_context", "get_comfy_gpu_status", "comfy /system_stats", "ollama show"]);

/** The labels of calls that change something, in order. */
export function actions(world: World): string[] {
  return world.log.filter((label) => !READS.has(label.split(" ").slice(0, 2).join(" ")) && !READS.has(label.split(" ")[0]));
}

function proxyError(status: number, body: string): never {
  throw `HTTP ${status}: ${body}`;
}

export function installWorld(): World {
  const world = {
    ollama: new Map<string, number>(),
    lms: new Map<string, number>(),
    engine: { running: false, port: 8127, modelPath: "", modelBytes: 0 },
    comfy: { startedCpu: false, vramGB: 12 as number | null, mode: "auto", hasAmd: false },
    log: [] as string[],
    kvAnswer: { save: { ok: true }, restore: { ok: true } } as Record<string, unknown>,
    loadFailures: [] as string[],
    loadHold: null as Promise<void> | null,
    sticky: false,
  } as Omit<World, "shell" | "uninstall">;

  const proxied = (args: Record<string, unknown>): unknown => {
    const url = new URL(String(args.url));
    const body = typeof args.body === "string" && args.body ? (JSON.parse(args.body) as Record<string, unknown>) : {};
    if (url.port === "11434") {
      if (url.pathname === "/api/ps") {
        world.log.push("ollama ps");
        return JSON.stringify({ models: [...world.ollama].map(([name, sizeVram]) => ({ name, model: name, size_vram: sizeVram })) });
      }
      if (url.pathname === "/api/show") {
        world.log.push("ollama show");
        return JSON.stringify({ model_info: { "llama.context_length": 8192 } });
      }
      if (url.pathname === "/api/generate") {
        const model = String(body.model);
        if (body.keep_alive === 0) {
          world.log.push(`ollama unload ${model}`);
          if (!world.sticky) world.ollama.delete(model);
          return JSON.stringify({ done: true });
        }
        world.log.push(`ollama load ${model}`);
        const finish = () => {
          const failure = world.loadFailures.shift();
          if (failure) proxyError(500, JSON.stringify({ error: failure }));
          world.ollama.set(model, 8 * GIB);
          return JSON.stringify({ done: true });
        };
        return world.loadHold ? world.loadHold.then(finish) : finish();
      }
    }
    if (url.port === "8188") {
      world.log.push(`comfy ${url.pathname}`);
      if (url.pathname === "/system_stats") {
        const devices = world.comfy.vramGB ? [{ name: "cuda:0 Stand-in", type: "cuda", vram_total: world.comfy.vramGB * GIB }] : [];
        return JSON.stringify({ system: {}, devices });
      }
      if (url.pathname === "/free") return "{}";
    }
    world.log.push(`proxy ${url.pathname}`);
    return proxyError(404, "not found");
  };

  const shell = installFakeShell({
    proxy_localhost: proxied,
    cancel_proxy_call: () => null,
    get_comfy_gpu_status: () => {
      world.log.push("get_comfy_gpu_status");
      return { startedCpu: world.comfy.startedCpu, mode: world.comfy.mode, hasAmd: world.comfy.hasAmd };
    },
    offload_local_models: (args) => {
      const gone = [...world.ollama.keys()];
      world.ollama.clear();
      const engine = world.engine.running ? " engine" : "";
      world.engine.running = false;
      world.log.push(`offload_local_models ${args.includeComfyui}${gone.map((name) => ` ${name}`).join("")}${engine}`);
      return { ok: true };
    },
    bundled_engine_status: () => {
      world.log.push("bundled_engine_status");
      const e = world.engine;
      return { running: e.running, healthy: e.running, port: e.port, model_path: e.running ? e.modelPath : null, ctx: null, modelBytes: e.modelBytes };
    },
    kv_slot_action: (args) => {
      world.log.push(`kv_slot_action ${args.action} ${args.port}`);
      return world.kvAnswer[String(args.action)];
    },
    stop_bundled_engine: () => {
      world.log.push("stop_bundled_engine");
      world.engine.running = false;
      return null;
    },
    start_bundled_engine: (args) => {
      world.log.push(`start_bundled_engine ${args.modelPath}`);
      Object.assign(world.engine, { running: true, modelPath: String(args.modelPath) });
      return { running: true, healthy: true, port: world.engine.port, model_path: world.engine.modelPath, ctx: 4096 };
    },
    stop_comfyui: () => {
      world.log.push("stop_comfyui");
      return null;
    },
    lmstudio_list_loaded: () => {
      world.log.push("lmstudio_list_loaded");
      return { readable: true, loaded: [...world.lms.keys()] };
    },
    lmstudio_model_context: (args) => {
      world.log.push("lmstudio_model_context");
      const loaded = world.lms.get(String(args.model));
      return loaded === undefined ? { loaded: null, max: 32768, state: "not-loaded" } : { loaded, max: 32768, state: "loaded" };
    },
    lmstudio_unload_model: (args) => {
      world.log.push(`lmstudio_unload_model ${args.model}`);
      if (world.sticky) return null;
      if (args.model === "--all") world.lms.clear();
      else world.lms.delete(String(args.model));
      return null;
    },
    lmstudio_load_model: (args) => {
      world.log.push(`lmstudio_load_model ${args.model} ${args.contextLength ?? "-"}`);
      world.lms.set(String(args.model), Number(args.contextLength ?? 4096));
      return null;
    },
  });
  return Object.assign(world, { shell, uninstall: () => shell.uninstall() }) as World;
}
