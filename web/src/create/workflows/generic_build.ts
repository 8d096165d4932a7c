// The state of one generic graph while it is built: the request, the
// strategy and catalogue it is built for, the graph so far, and the facts
// about the request that several steps read.
import type { NodeCatalogue } from "../../comfy/models";
import { isQwenEditModel } from "./edit_rules";
import { WorkflowUnavailableError } from "./errors";
import { WorkflowGraph, type Link } from "./graph";
import { isVideoRequest, type RenderRequest } from "./request";
import type { Strategy } from "./strategy";

export interface GenericGraphContext {
  request: RenderRequest;
  modelType: string;
  strategy: Strategy;
  seed: number;
  nodes: NodeCatalogue;
  /** The file is an all-in-one checkpoint (checkpoint list only) under a UNet strategy. */
  allInOne: boolean;
  checkpoints: readonly string[];
  unets: readonly string[];
}

// The six links later nodes take; each step replaces some of them.
export interface Wires {
  model: Link;
  clip: Link;
  vae: Link;
  positive?: Link;
  negative?: Link;
  latent?: Link;
}

export class GenericBuild {
  readonly g = new WorkflowGraph();
  readonly r: RenderRequest;
  readonly t: string;
  readonly s: Strategy;
  readonly nodes: NodeCatalogue;
  readonly video: boolean;
  readonly file: string;

  constructor(readonly ctx: GenericGraphContext) {
    this.r = ctx.request;
    this.t = ctx.modelType;
    this.s = ctx.strategy;
    this.nodes = ctx.nodes;
    this.video = isVideoRequest(ctx.request);
    this.file = ctx.request.model;
  }

  present(cls: string): boolean {
    return cls in this.nodes;
  }

  fail(message: string, extra: { needsComfyUpdate?: boolean; missing?: WorkflowUnavailableError["missing"] } = {}): never {
    throw new WorkflowUnavailableError(message, { strategy: this.s, ...extra });
  }

  get isEdit(): boolean {
    return !this.video && Boolean(this.r.inputImage);
  }

  get qwen21Edit(): boolean {
    return this.isEdit && this.s === "unet_qwenimage";
  }

  get qwenEditPlus(): boolean {
    return this.isEdit && this.s === "unet_qwenimage1" && isQwenEditModel(this.file);
  }

  get inpaint(): boolean {
    return this.isEdit && Boolean(this.r.maskImage);
  }

  get imageToImage(): boolean {
    const d = this.r.denoise;
    return this.isEdit && !this.inpaint && !this.qwen21Edit && !this.qwenEditPlus && typeof d === "number" && d < 1;
  }

  get imageToVideo(): boolean {
    return this.video && Boolean(this.r.inputImage) && ["unet_video", "unet_ltx", "unet_cosmos", "unet_mochi"].includes(this.s);
  }
}
