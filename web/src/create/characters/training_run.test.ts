// The local training run against scripted trainer commands: the staged set
// and its progress, the status reads, the cancel sent again while the trainer
// still runs, the failure texts, and photos that lost their data.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { emptyEvicted } from "../../handoff";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import type { MediaInput } from "../store/types";
import { cancelTraining, setTrainingDeps, startTraining, type TrainerStatus } from "./training_run";

const photo = (name: string, withData = true): MediaInput => ({
  name,
  url: withData ? "blob:x" : "blob:gone",
  blob: withData ? new Blob([new Uint8Array([1, 2, 3])], { type: "image/png" }) : null,
});
const FOUR = ["a.png", "b.png", "c.png", "d.png"].map((n) => photo(n));

let shell: FakeShell;
let statuses: TrainerStatus[];
let progressSeen: [number, string][];
let restored: number;
let onWait: (round: number) => void;

function script(list: TrainerStatus[]) {
  statuses = list;
  shell.handlers.character_training_status = () => statuses.shift() ?? { status: "running", step: 1, totalSteps: 20 };
}

beforeEach(() => {
  resetCreateStoreForTests();
  useCreateStore.setState({ cloudOp: "character", characterTab: "train", triggerWord: "zelvora", trainImages: FOUR, trainSteps: 400 });
  progressSeen = [];
  restored = 0;
  let round = 0;
  onWait = () => {};
  useCreateStore.subscribe((s, prev) => {
    if (s.progress !== prev.progress || s.progressText !== prev.progressText) progressSeen.push([s.progress, s.progressText]);
  });
  shell.calls.length = 0;
  shell.handlers = {
    clear_training_set: () => null,
    stage_training_image: (args) => ({ staged: args.filename }),
    start_character_training: () => ({ status: "started" }),
    cancel_character_training: () => null,
  };
  setTrainingDeps({
    isMac: () => false,
    evict: async () => emptyEvicted(),
    restore: async () => {
      restored += 1;
    },
    wait: async () => {
      if (++round > 200) throw new Error("runaway watch");
      onWait(round);
    },
  });
});

// One shell for the file: the bridge keeps the shell it first finds.
beforeAll(() => {
  shell = installFakeShell();
});
afterAll(() => shell.uninstall());
afterEach(() => setTrainingDeps());

const state = () => useCreateStore.getState();

describe("local training run", () => {
  it("stages every photo with its caption, frees the card, and follows the trainer to a ready character", async () => {
    useCreateStore.setState({ trainCaptions: { "b.png": "  red jacket,  short hair.; " } });
    script([
      { status: "running", phase: "Caching latents", logs: [] },
      { status: "running", logs: ["loading", "Step 2/4: caching text"] },
      { status: "running", step: 5, totalSteps: 20 },
      { status: "complete" },
    ]);
    expect(await startTraining(state())).toBe(true);

    const staged = shell.calls.filter((c) => c.cmd === "stage_training_image");
    expect(staged.map((c) => c.args.caption)).toEqual([
      "zelvora, a photo of zelvora",
      "zelvora, a photo of zelvora, red jacket, short hair",
      "zelvora, a photo of zelvora",
      "zelvora, a photo of zelvora",
    ]);
    expect(staged[0].args).toMatchObject({ setId: "zelvora", filename: "a.png", fileBytes: new Uint8Array([1, 2, 3]) });
    expect(shell.calls[0]).toEqual({ cmd: "clear_training_set", args: { setId: "zelvora" } });
    expect(shell.calls.find((c) => c.cmd === "start_character_training")?.args).toEqual({
      setId: "zelvora",
      name: "zelvora",
      triggerWord: "zelvora",
      steps: 400,
      preset: "standard",
    });
    expect(progressSeen).toEqual(
      expect.arrayContaining([
        [2, "Staging photos (0/4)..."],
        [3, "Staging photos (1/4)..."],
        [7, "Staging photos (4/4)..."],
        [7, "Freeing the card for training (the local chat model pauses until the run ends)..."],
        [8, "Starting the training run..."],
        [10, "Caching latents"],
        [10, "Step 2/4: caching text"],
        [31, "Training 5/20..."],
        [100, "Character ready!"],
      ]),
    );
    expect(state().characterTab).toBe("use");
    expect(state().charactersVersion).toBe(1);
    expect(state()).toMatchObject({ isGenerating: false, progress: 0, error: null });
    expect(restored).toBe(1);
  });

  it("sends the cancel again on each read while the trainer still runs, at most 20 times", async () => {
    script(Array.from({ length: 40 }, () => ({ status: "running", step: 1, totalSteps: 20 })));
    onWait = (round) => {
      if (round === 2) cancelTraining();
    };
    await startTraining(state());
    expect(shell.calls.filter((c) => c.cmd === "cancel_character_training")).toHaveLength(21);
    expect(state().error).toBeNull();
    expect(restored).toBe(1);
  });

  it("stops re-sending once the trainer reports it stopped", async () => {
    script([{ status: "running", step: 1, totalSteps: 20 }, { status: "running" }, { status: "cancelled" }]);
    onWait = (round) => {
      if (round === 2) cancelTraining();
    };
    await startTraining(state());
    expect(shell.calls.filter((c) => c.cmd === "cancel_character_training")).toHaveLength(2);
    expect(state().error).toBeNull();
  });

  it.each<[string, TrainerStatus, string]>([
    [
      "the last 8 log lines",
      { status: "error", phase: "Training", logs: ["l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9", "l10"] },
      "Training failed.\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10",
    ],
    ["the phase without logs", { status: "error", phase: "Out of memory on the card", logs: [] }, "Training failed.\nOut of memory on the card"],
    ["nothing to add", { status: "idle" }, "Training failed."],
  ])("a failed run shows %s", async (_case, last, text) => {
    script([{ status: "running", step: 2, totalSteps: 20 }, last]);
    await startTraining(state());
    expect(state().error).toBe(text);
    expect(state().isGenerating).toBe(false);
  });

  it("shows the start failure, or its own text when the trainer says nothing", async () => {
    shell.handlers.start_character_training = () => {
      throw "The trainer is not set up yet.";
    };
    await startTraining(state());
    expect(state().error).toBe("The trainer is not set up yet.");
    shell.handlers.start_character_training = () => {
      throw "";
    };
    await startTraining(state());
    expect(state().error).toBe("Training could not start.");
    expect(restored).toBe(2);
  });

  it("stops watching when the run was switched off from outside", async () => {
    script([]);
    onWait = (round) => {
      if (round === 3) useCreateStore.getState().setIsGenerating(false);
    };
    await startTraining(state());
    expect(shell.calls.filter((c) => c.cmd === "character_training_status")).toHaveLength(2);
    expect(shell.calls.some((c) => c.cmd === "cancel_character_training")).toBe(false);
  });
});

describe("before the trainer is asked", () => {
  it.each<[string, Partial<ReturnType<typeof state>>, string]>([
    ["no trigger word", { triggerWord: "" }, "Pick a trigger word first, e.g. zelvora. It becomes the token that summons your character."],
    ["three photos", { trainImages: FOUR.slice(0, 3) }, "Add at least 4 photos of your character first (up to 100)."],
    [
      "photos listed without data after a restart",
      { trainImages: [...FOUR.slice(0, 2), photo("c.png", false), photo("d.png", false)] },
      "Your photos did not survive the app restart. Re-add them, then train.",
    ],
  ])("%s", async (_case, patch, text) => {
    useCreateStore.setState(patch);
    expect(await startTraining(state())).toBe(true);
    expect(state().error).toBe(text);
    expect(shell.calls).toEqual([]);
  });

  it("leaves the cloud lane to the cloud", async () => {
    useCreateStore.setState({ backend: "cloud" });
    expect(await startTraining(state())).toBe(false);
    expect(shell.calls).toEqual([]);
  });
});

it("keeps a trigger word typed with a blank without it", () => {
  useCreateStore.getState().setTriggerWord("zel vora ");
  expect(state().triggerWord).toBe("zelvora");
});
