// One answer while it streams: answer text and reasoning kept apart, with
// "<think>" blocks inside the answer text routed to the reasoning (when it is
// kept) or dropped, even when a tag arrives split across pieces.
import { ThinkStreamSplitter, splitThinking, stripToolBlocks } from "../texttools";
import type { StreamChunk } from "../clients";

export interface AnswerState {
  content: string;
  thinking: string;
}

export class AnswerStream {
  private readonly splitter = new ThinkStreamSplitter();
  private content = "";
  private thinking = "";
  // Reasoning that was not kept: only its presence matters (empty answers).
  private discarded = "";
  finishReason: string | undefined;
  promptTokens: number | undefined;
  completionTokens: number | undefined;

  constructor(private readonly keepReasoning: boolean) {}

  feed(chunk: StreamChunk): void {
    if (chunk.thinking) this.addReasoning(chunk.thinking);
    if (chunk.content) {
      const pieces = this.splitter.feed(chunk.content);
      this.content += pieces.prose;
      if (pieces.thinking) this.addReasoning(pieces.thinking);
    }
    if (chunk.finishReason) this.finishReason = chunk.finishReason;
    if (typeof chunk.promptEvalCount === "number") this.promptTokens = chunk.promptEvalCount;
    if (typeof chunk.evalCount === "number") this.completionTokens = chunk.evalCount;
  }

  get isThinking(): boolean {
    return this.splitter.isInsideThinking();
  }

  snapshot(): AnswerState {
    return { content: this.content, thinking: this.keepReasoning ? this.thinking : "" };
  }

  // Reasoning arrived, kept or not.
  get reasoningCaptured(): boolean {
    return (this.thinking + this.discarded).trim().length > 0;
  }

  // The answer after the last piece: held tag fragments released, think
  // blocks, unclosed tags and tool-call residue cleaned away.
  finish(): AnswerState {
    const held = this.splitter.flush();
    this.content += held.prose;
    if (held.thinking) this.addReasoning(held.thinking);
    const split = splitThinking(this.content, this.keepReasoning ? this.thinking : "", this.keepReasoning);
    this.content = stripToolBlocks(split.content).trim();
    if (this.keepReasoning) this.thinking = split.thinking;
    return this.snapshot();
  }

  private addReasoning(text: string): void {
    if (this.keepReasoning) this.thinking += text;
    else this.discarded += text;
  }
}
