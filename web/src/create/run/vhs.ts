// When this ComfyUI can only write animated WebP, the run asks whether to
// install VideoHelperSuite for MP4 output first.
import type { VhsAnswer } from "../create_store";
import type { RenderDeps } from "./deps";

export const VHS_PACK = "videohelpersuite";
export const VHS_WAITS = 15;
export const VHS_WAIT_MS = 2_000;

export const VHS_NOT_BACK_TEXT =
  "VHS_VideoCombine installed but ComfyUI did not come back online within 30s. Please restart ComfyUI manually and re-generate.";
export const VHS_NOT_LISTED_TEXT =
  'VHS_VideoCombine was installed and ComfyUI restarted, but ComfyUI still does not list the node. Check the ComfyUI startup log for "IMPORT FAILED: ComfyUI-VideoHelperSuite" (usually a Python requirements problem), then generate again.';
// The install's own error is usually a sentence already: its full stop is not doubled.
export const vhsInstallFailedText = (error: string) =>
  `Failed to install VHS_VideoCombine: ${error.replace(/\.\s*$/, "")}. You can install it manually in ComfyUI Manager.`;

/** Asks through the store's dialog; a cancelled run answers "cancel". */
export function askVhs(setPrompt: (resolver: ((answer: VhsAnswer) => void) | null) => void, signal: AbortSignal): Promise<VhsAnswer> {
  return new Promise<VhsAnswer>((resolve) => {
    const answer = (value: VhsAnswer) => {
      signal.removeEventListener("abort", onAbort);
      setPrompt(null);
      resolve(value);
    };
    const onAbort = () => answer("cancel");
    if (signal.aborted) return answer("cancel");
    signal.addEventListener("abort", onAbort);
    setPrompt(answer);
  });
}

/** Installs the pack, restarts ComfyUI and waits until it lists VHS_VideoCombine; throws the road's text. */
export async function installVhs(deps: RenderDeps, progress: (value: number, text: string) => void): Promise<void> {
  progress(8, "Installing VHS_VideoCombine (git clone + pip)...");
  const outcome = await deps.installNodePacks([VHS_PACK], { keepGoing: true }).catch((error: unknown) => ({
    installed: [],
    failed: [{ key: VHS_PACK, name: "VideoHelperSuite", error: error instanceof Error ? error.message : String(error) }],
  }));
  if (outcome.failed.length) throw new Error(vhsInstallFailedText(outcome.failed[0].error));
  progress(9, "Restarting ComfyUI to register the new node...");
  await deps.restartComfyUI(VHS_NOT_BACK_TEXT).catch((error: unknown) => console.warn("[create] ComfyUI restart after the VHS install", error));
  let back = false;
  for (let wait = 0; wait < VHS_WAITS && !back; wait++) {
    await deps.wait(VHS_WAIT_MS);
    back = await deps.checkComfyConnection();
  }
  if (!back) throw new Error(VHS_NOT_BACK_TEXT);
  deps.clearNodeCache();
  const capability = await deps.checkVideoOutputCapability();
  if (!capability.mp4Capable) throw new Error(VHS_NOT_LISTED_TEXT);
}
