// The background-removal graph: load the picture, cut it out with the RMBG
// node, save the result with its transparent background.
import { comfyFilenamePrefix } from "../../comfy/graph_rules";
import { choiceListFromSpec } from "../../comfy/catalogue";
import type { NodeCatalogue } from "../../comfy/models";
import { installHintFor, WorkflowUnavailableError } from "./errors";
import { link, WorkflowGraph, type Workflow } from "./graph";

export const RMBG_MISSING_TEXT =
  "The background-removal node (ComfyUI-RMBG) is not installed in ComfyUI. Install it from the Remove Background tab, then try again.";

const BACKGROUND_NAME = /back[\s_-]*ground|(^|[^a-z])bg([^a-z]|$)/i;

function optionsIn(spec: unknown, name: string): string[] | null {
  if (!Array.isArray(spec)) return null;
  if (Array.isArray(spec[0]) || spec[0] === "COMBO") return choiceListFromSpec(spec, "RMBG", name);
  return null;
}

/** The value an RMBG input gets when nothing wires it; undefined leaves it unset. */
export function rmbgInputDefault(name: string, spec: unknown): unknown {
  if (!Array.isArray(spec)) return undefined;
  const config = (spec[1] && typeof spec[1] === "object" ? spec[1] : {}) as { default?: unknown };
  const hasDefault = "default" in config;
  const options = optionsIn(spec, name);
  if (options) {
    if (BACKGROUND_NAME.test(name)) {
      const alpha = options.find((o) => /alpha|transparent/i.test(o));
      if (alpha !== undefined) return alpha;
    }
    return hasDefault ? config.default : options[0];
  }
  switch (spec[0]) {
    case "BOOLEAN":
      return hasDefault ? config.default : false;
    case "INT":
    case "FLOAT":
      return hasDefault ? config.default : 0;
    case "STRING":
    case "COLORCODE":
      return hasDefault ? config.default : "";
    default:
      return undefined;
  }
}

export function buildBackgroundRemovalWorkflow(image: string, prompt: string, nodes: NodeCatalogue): Workflow {
  const info = nodes.RMBG;
  if (!info) {
    throw new WorkflowUnavailableError(RMBG_MISSING_TEXT, { strategy: "unavailable", installHint: installHintFor("ComfyUI-RMBG") });
  }
  const g = new WorkflowGraph();
  const source = g.add("LoadImage", { image });
  const inputs: Record<string, unknown> = { image: link(source) };
  const declared = { ...(info.input?.optional ?? {}), ...(info.input?.required ?? {}) } as Record<string, unknown>;
  for (const [name, spec] of Object.entries(declared)) {
    if (name === "image") continue;
    const value = rmbgInputDefault(name, spec);
    if (value !== undefined) inputs[name] = value;
  }
  const cutout = g.add("RMBG", inputs);
  g.add("SaveImage", { images: link(cutout), filename_prefix: comfyFilenamePrefix(prompt, false) });
  return g.toWorkflow();
}
