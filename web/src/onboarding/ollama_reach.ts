// Makes sure Ollama answers before a pull: starts it when it does not and
// checks again for about five seconds.
import { backendCall } from "../bridge/backend";
import { checkConnection } from "../backends/ollama";

export const OLLAMA_START_CHECKS = 20;
export const OLLAMA_START_CHECK_MS = 250;

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function reachOllama(sleep: (ms: number) => Promise<void> = defaultSleep): Promise<boolean> {
  if (await checkConnection()) return true;
  await backendCall("start_ollama").catch(() => {});
  for (let attempt = 0; attempt < OLLAMA_START_CHECKS; attempt += 1) {
    await sleep(OLLAMA_START_CHECK_MS);
    if (await checkConnection()) return true;
  }
  return false;
}
