import { describe, expect, it } from "vitest";
import type { ModelRecord } from "../models/types";
import { screenModelCandidates, screenModelFamily } from "./screen_models";

describe("screenModelFamily", () => {
  it.each([
    ["ollama::holo1.5-7b", "holo"],
    ["Holo-2", "holo"],
    ["hcompany/holo 3", "holo"],
    ["holo_1:q4", "holo"],
    ["qwen-holo1", "holo"],
    ["photoholo1", "generic"],
    ["holo", "generic"],
    ["holo-x1", "generic"],
    ["qwen2.5vl:7b", "generic"],
  ])("%s is %s", (key, family) => expect(screenModelFamily(key)).toBe(family));
});

const record = (name: string, extra: Partial<ModelRecord> = {}): ModelRecord =>
  ({ name, model: name.split("::").pop()!, size: 0, type: "text", ...extra }) as ModelRecord;

describe("screenModelCandidates", () => {
  it("offers local text models that see, and cloud models only when known to", () => {
    const list = screenModelCandidates([
      record("re-durer::vision-pro", { supportsVision: true }),
      record("gemma3:12b"),
      record("llama3.1:8b"),
      record("holo1.5:7b"),
      record("llava:7b", { supportsVision: false }),
      record("flux-dev", { type: "image" }),
      record("re-durer::cloud-text"),
    ]);
    expect(list).toEqual([
      { name: "gemma3:12b", label: "gemma3:12b", where: "local" },
      { name: "holo1.5:7b", label: "holo1.5:7b", where: "local" },
      { name: "re-durer::vision-pro", label: "vision-pro", where: "cloud" },
    ]);
  });
});
