// Type checks of the command map, read by the compiler only (every build's
// tsc, and commands.test.ts, which compiles this file alone). An expect-error
// directive below that meets no error is itself an error.
import { backendCall } from "./backend";
import type { CommandAnswer } from "./commands";

// Calls the command map must refuse.
export function refusedCalls(): void {
  // @ts-expect-error a misspelt command name
  void backendCall("secret_gett", { account: "openai" });
  // @ts-expect-error an argument of the wrong type
  void backendCall("secret_get", { account: 1 });
  // @ts-expect-error a misspelt argument key
  void backendCall("secret_get", { acount: "openai" });
  // @ts-expect-error a required argument left out
  void backendCall("secret_get");
  // @ts-expect-error arguments for a command that reads none
  void backendCall("show_window", { now: true });
  // @ts-expect-error a nested record with a wrong member
  void backendCall("set_gpu_selection", { selection: { vendor: "nvidia", indices: ["0"] } });
  // @ts-expect-error a command still to be built keeps its argument types
  void backendCall("set_chat_workspace_override", { chatId: "c" });
}

// Calls the map accepts: optional arguments left out or null, answers typed.
export async function acceptedCalls(): Promise<void> {
  void backendCall("show_window");
  void backendCall("pick_folder");
  void backendCall("pick_folder", { defaultPath: null, asWorkspace: true });
  void backendCall("lmstudio_load_model", { model: "m", contextLength: null, timeoutMs: 5, callId: "c" });
  const secret: string | null = await backendCall("secret_get", { account: "openai" });
  // @ts-expect-error the answer keeps its type: a text or null, never a number
  const wrong: number = await backendCall("secret_get", { account: "openai" });
  const running: boolean = (await backendCall("bundled_engine_status")).running;
  const port: CommandAnswer<"oauth_start"> = 0;
  void [secret, wrong, running, port];
}
