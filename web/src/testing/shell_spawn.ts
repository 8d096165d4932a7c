// A desktop shell for Vitest whose spawn operation starts real child
// processes (each leading its own process group, as the shell's do) and whose
// "kill_process_tree" ends that group. `programs` maps the program a page asks
// for to the command line that runs in its place; anything else fails to
// start, as a missing program does.
// Test-only: nothing under src/ outside *.test.ts files imports this module.
import { spawn as spawnChild, type ChildProcess } from "node:child_process";
import { StringDecoder } from "node:string_decoder";
import type { ShellProcess, ShellProcessClose, ShellSpawnOptions } from "../bridge/shell";
import { resetBridgeForTests } from "../bridge/backend";

export interface ShellSpawnStandin {
  children: Map<number, ChildProcess>;
  spawned: string[];
  treeKills: number[];
  directKills: number[];
  // Makes "kill_process_tree" fail, as a shell without it would.
  failTreeKill: boolean;
  remove(): void;
}

type Handler<T> = (value: T) => void;

function processOf(child: ChildProcess, standin: ShellSpawnStandin): ShellProcess {
  const handlers = { stdout: [] as Handler<string>[], stderr: [] as Handler<string>[], close: [] as Handler<ShellProcessClose>[] };
  const kept: { kind: keyof typeof handlers; value: unknown }[] = [];
  const take = (kind: keyof typeof handlers, value: unknown) => {
    if (!handlers[kind].length) kept.push({ kind, value });
    else for (const handler of handlers[kind].slice()) (handler as Handler<unknown>)(value);
  };
  const decoders = { stdout: new StringDecoder("utf8"), stderr: new StringDecoder("utf8") };
  let ended = 0;
  let exit: ShellProcessClose | null = null;
  const finish = () => {
    if (ended === 2 && exit) take("close", exit);
  };
  for (const stream of ["stdout", "stderr"] as const) {
    child[stream]!.on("data", (bytes: Buffer) => {
      const text = decoders[stream].write(bytes);
      if (text) take(stream, text);
    });
    child[stream]!.on("end", () => {
      ended += 1;
      finish();
    });
  }
  child.on("exit", (code, signal) => {
    exit = { code, signal: signal ? (({ SIGKILL: 9, SIGTERM: 15 }) as Record<string, number>)[signal] ?? 0 : null };
    finish();
  });
  const subscribe = <T>(kind: keyof typeof handlers, handler: Handler<T>) => {
    const list = handlers[kind] as Handler<T>[];
    list.push(handler);
    if (list.length === 1) {
      for (const entry of kept.filter((k) => k.kind === kind)) handler(entry.value as T);
      for (let i = kept.length - 1; i >= 0; i--) if (kept[i].kind === kind) kept.splice(i, 1);
    }
    return () => {
      const at = list.indexOf(handler);
      if (at >= 0) list.splice(at, 1);
    };
  };
  return {
    pid: child.pid!,
    write: (data: string) =>
      new Promise<void>((resolve, reject) => {
        if (!child.stdin || child.stdin.destroyed || child.exitCode !== null || child.signalCode !== null) {
          reject(`The process ${child.pid} no longer takes input.`);
          return;
        }
        child.stdin.write(data, (error) => (error ? reject(error.message) : resolve()));
      }),
    kill: async () => {
      standin.directKills.push(child.pid!);
      child.kill("SIGKILL");
    },
    onStdout: (handler) => subscribe("stdout", handler),
    onStderr: (handler) => subscribe("stderr", handler),
    onClose: (handler) => subscribe("close", handler),
  };
}

export function installShellSpawnStandin(programs: Record<string, string[]>): ShellSpawnStandin {
  const standin: ShellSpawnStandin = {
    children: new Map(),
    spawned: [],
    treeKills: [],
    directKills: [],
    failTreeKill: false,
    remove() {
      for (const child of standin.children.values()) {
        try {
          process.kill(-child.pid!, "SIGKILL");
        } catch {
          // gone
        }
      }
      delete (window as unknown as Record<string, unknown>).__VELTO_SHELL__;
      resetBridgeForTests();
    },
  };
  const shell = {
    label: "main",
    spawn: (program: string, options: ShellSpawnOptions = {}) =>
      new Promise<ShellProcess>((resolve, reject) => {
        standin.spawned.push(program);
        const line = programs[program];
        if (!line) {
          reject(`Could not start "${program}": No such file or directory (os error 2)`);
          return;
        }
        const child = spawnChild(line[0], [...line.slice(1), ...(options.args ?? [])], {
          cwd: options.cwd,
          env: { ...process.env, ...options.env },
          detached: true,
          stdio: ["pipe", "pipe", "pipe"],
        });
        child.once("error", (error) => reject(error.message));
        child.once("spawn", () => {
          standin.children.set(child.pid!, child);
          resolve(processOf(child, standin));
        });
      }),
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      if (cmd !== "kill_process_tree") throw `Command ${cmd} not found`;
      const pid = Number(args.pid);
      if (standin.failTreeKill || !standin.children.has(pid)) throw `The process ${pid} was not started by Velto AI.`;
      standin.treeKills.push(pid);
      process.kill(-pid, "SIGKILL");
      return { killed: true, pid };
    },
  };
  (window as unknown as Record<string, unknown>).__VELTO_SHELL__ = shell;
  resetBridgeForTests();
  return standin;
}

// Whether a process is gone (or a zombie nobody reaped yet).
export async function processGone(pid: number): Promise<boolean> {
  const { readFile } = await import("node:fs/promises");
  try {
    const stat = await readFile(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}
