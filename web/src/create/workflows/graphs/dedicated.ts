// The video families whose wiring the generic graph cannot express, by strategy.
import type { Workflow } from "../graph";
import type { DedicatedVideoStrategy, VideoGraphContext } from "./context";
import { buildFramePackWorkflow } from "./framepack";
import { buildLtx25Workflow } from "./ltx25";
import { buildMiniMaxH3Workflow } from "./minimax_h3";
import { buildSvdWorkflow } from "./svd";
import { buildWan22Workflow } from "./wan22";

const BUILDERS: Record<DedicatedVideoStrategy, (context: VideoGraphContext) => Workflow | Promise<Workflow>> = {
  svd: buildSvdWorkflow,
  wan22: buildWan22Workflow,
  framepack: buildFramePackWorkflow,
  minimaxh3: buildMiniMaxH3Workflow,
  ltx25: buildLtx25Workflow,
};

export function isDedicatedVideoStrategy(strategy: string): strategy is DedicatedVideoStrategy {
  return Object.hasOwn(BUILDERS, strategy);
}

export async function buildDedicatedVideoWorkflow(strategy: DedicatedVideoStrategy, context: VideoGraphContext): Promise<Workflow> {
  return BUILDERS[strategy](context);
}
