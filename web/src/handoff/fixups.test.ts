import { describe, expect, it } from "vitest";
import { WorkflowUnavailableError } from "../create/workflows/errors";
import {
  UPDATE_QUESTION,
  downloadQuestion,
  fixupSizeText,
  isDeclinedFixup,
  runWithFixups,
  type FixupDependencies,
  type FixupQuestion,
  type MissingFile,
  type RemoteComfyTarget,
} from ".";

function unavailable(missing: MissingFile[], needsComfyUpdate = false): Error {
  const error = Object.assign(new Error(`missing ${missing.map((f) => f.downloadFilename).join(", ") || "nothing"}`), { missing, needsComfyUpdate });
  error.name = "WorkflowUnavailableError";
  return error;
}

const VAE: MissingFile = { downloadFilename: "ae.safetensors", downloadUrl: "https://hub.example/ae.safetensors", subfolder: "vae", sizeGB: 0.3 };
const T5: MissingFile = { downloadFilename: "t5xxl_fp8.safetensors", downloadUrl: "https://hub.example/t5.safetensors", subfolder: "text_encoders", sizeGB: 4.9 };

// Dependencies that answer from a script and write down what was asked of them.
function fakeDeps(options: { answer?: boolean; remote?: RemoteComfyTarget | null } = {}) {
  const calls: string[] = [];
  const questions: FixupQuestion[] = [];
  const deps: FixupDependencies = {
    ask: async (question) => {
      questions.push(question);
      calls.push(`ask ${question.title}`);
      return options.answer ?? true;
    },
    download: async (files, remote) => void calls.push(`download ${files.map((f) => f.downloadFilename).join(",")}${remote ? ` to ${remote.root}` : ""}`),
    remote: async () => {
      calls.push("remote");
      return options.remote ?? null;
    },
    updateComfy: async () => void calls.push("update"),
    refresh: async () => void calls.push("refresh"),
  };
  return { deps, calls, questions };
}

// A build that fails with the given errors in turn, then succeeds.
function scriptedBuild(failures: unknown[]) {
  let builds = 0;
  const build = async () => {
    const failure = failures[builds++];
    if (failure !== undefined) throw failure;
    return "workflow";
  };
  return { build, count: () => builds };
}

describe("runWithFixups", () => {
  it("downloads missing files, refreshes and builds again", async () => {
    const { deps, calls } = fakeDeps();
    const { build, count } = scriptedBuild([unavailable([VAE])]);
    await expect(runWithFixups(build, deps)).resolves.toBe("workflow");
    expect(calls).toEqual(["remote", "ask One more file is needed", "download ae.safetensors", "refresh"]);
    expect(count()).toBe(2);
  });

  it("fixes what the workflow builders raise", async () => {
    const { deps, calls } = fakeDeps();
    const companion = { matchPatterns: ["ae."], downloadFilename: "ae.safetensors", downloadUrl: "https://hub.example/ae.safetensors", subfolder: "vae", sizeGB: 0.3 };
    const failure = new WorkflowUnavailableError("The VAE is missing.", { strategy: "flux", missing: [companion] });
    const { build } = scriptedBuild([failure]);
    await expect(runWithFixups(build, deps)).resolves.toBe("workflow");
    expect(calls).toContain("download ae.safetensors");
    const update = new WorkflowUnavailableError("Needs a newer ComfyUI.", { strategy: "ltx25", needsComfyUpdate: true });
    const declining = fakeDeps({ answer: false });
    const error = await runWithFixups(scriptedBuild([update]).build, declining.deps).catch((e: unknown) => e);
    expect(error).toBe(update);
    expect(isDeclinedFixup(error)).toBe(true);
  });

  it("asks only once for the same files and raises the second failure", async () => {
    const { deps, calls } = fakeDeps();
    const second = unavailable([T5, VAE]);
    const { build } = scriptedBuild([unavailable([VAE, T5]), second]);
    await expect(runWithFixups(build, deps)).rejects.toBe(second);
    expect(calls.filter((c) => c.startsWith("ask"))).toEqual(["ask 2 more files are needed"]);
  });

  it("marks the failure declined when the user says no, and downloads nothing", async () => {
    const { deps, calls } = fakeDeps({ answer: false });
    const failure = unavailable([VAE]);
    const { build } = scriptedBuild([failure]);
    const error = await runWithFixups(build, deps).catch((e: unknown) => e);
    expect(error).toBe(failure);
    expect(isDeclinedFixup(error)).toBe(true);
    expect((error as Error).message).toBe("missing ae.safetensors");
    expect(calls).not.toContain("download ae.safetensors");
  });

  it("with ComfyUI on another machine, downloads here and fails with the copy instructions", async () => {
    const remote = { host: "studio.lan", root: "/home/me/comfy-files" };
    const { deps, calls } = fakeDeps({ remote });
    const { build, count } = scriptedBuild([unavailable([VAE, T5])]);
    await expect(runWithFixups(build, deps)).rejects.toThrow(
      "Downloaded to /home/me/comfy-files. Your ComfyUI runs on studio.lan: copy vae/ae.safetensors, text_encoders/t5xxl_fp8.safetensors into the models folder of ComfyUI on that machine, then hit Create again.",
    );
    expect(calls).toEqual(["remote", "ask 2 more files are needed", "download ae.safetensors,t5xxl_fp8.safetensors to /home/me/comfy-files"]);
    expect(count()).toBe(1);
  });

  it("updates ComfyUI once per run", async () => {
    const { deps, calls, questions } = fakeDeps();
    const second = unavailable([], true);
    const { build } = scriptedBuild([unavailable([], true), second]);
    await expect(runWithFixups(build, deps)).rejects.toBe(second);
    expect(calls).toEqual(["remote", "ask ComfyUI needs an update", "update", "refresh", "remote"]);
    expect(questions).toEqual([UPDATE_QUESTION]);
  });

  it("tells a user with a remote ComfyUI to update it there", async () => {
    const { deps, calls } = fakeDeps({ remote: { host: "studio.lan", root: "/x" } });
    const { build } = scriptedBuild([unavailable([VAE], true)]);
    await expect(runWithFixups(build, deps)).rejects.toThrow(
      "This model needs a newer ComfyUI than the one on studio.lan. Update ComfyUI on that machine, restart it, then hit Create again.",
    );
    expect(calls).toEqual(["remote"]);
  });

  it("builds at most four times", async () => {
    const { deps } = fakeDeps();
    const files = ["a", "b", "c", "d", "e"].map((n) => ({ ...VAE, downloadFilename: `${n}.safetensors` }));
    const errors = files.map((file) => unavailable([file]));
    const { build, count } = scriptedBuild(errors);
    await expect(runWithFixups(build, deps)).rejects.toBe(errors[3]);
    expect(count()).toBe(4);
  });

  it.each([
    ["an ordinary failure", new Error("ComfyUI is not running")],
    ["missing files without an address", unavailable([{ downloadFilename: "private.safetensors", subfolder: "loras" }])],
    ["missing files without a folder", unavailable([{ downloadFilename: "x.safetensors", downloadUrl: "https://hub.example/x" }])],
    ["a thrown text", "boom"],
  ])("raises %s unchanged without asking", async (_name, failure) => {
    const { deps, calls } = fakeDeps();
    const { build } = scriptedBuild([failure]);
    await expect(runWithFixups(build, deps)).rejects.toBe(failure);
    expect(calls).toEqual([]);
  });
});

describe("the download question", () => {
  it.each([
    [0.0004, "1 MB"],
    [0.5, "512 MB"],
    [0.999, "1023 MB"],
    [1, "1.0 GB"],
    [3.24, "3.2 GB"],
  ])("writes %s GB as %s", (gb, text) => {
    expect(fixupSizeText(gb)).toBe(text);
  });

  it("asks for one file on this machine with its size", () => {
    expect(downloadQuestion([VAE], null)).toEqual({
      title: "One more file is needed",
      detail: "This model needs ae.safetensors (307 MB). Velto AI downloads it into your ComfyUI models folder, then starts the render.",
      confirm: "Download 307 MB and render",
    });
  });

  it("asks for several files without a size", () => {
    const files = [{ ...VAE, sizeGB: undefined }, { ...T5, sizeGB: 0 }];
    expect(downloadQuestion(files, null)).toEqual({
      title: "2 more files are needed",
      detail: "This model needs ae.safetensors, t5xxl_fp8.safetensors. Velto AI downloads them into your ComfyUI models folder, then starts the render.",
      confirm: "Download and render",
    });
  });

  it("asks in the remote form", () => {
    const remote = { host: "studio.lan", root: "/home/me/comfy-files" };
    expect(downloadQuestion([VAE, T5], remote)).toEqual({
      title: "2 more files are needed",
      detail:
        "This model needs ae.safetensors, t5xxl_fp8.safetensors (5.2 GB). Your ComfyUI runs on studio.lan, so Velto AI downloads them to this computer, into /home/me/comfy-files, in ComfyUI's folder layout. Copy them over to that machine afterwards.",
      confirm: "Download 5.2 GB",
    });
    expect(downloadQuestion([{ ...VAE, sizeGB: 0 }], remote).confirm).toBe("Download");
  });
});
