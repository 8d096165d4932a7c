// An assistant message's agent blocks: reasoning and reflections as text,
// runs of tool calls grouped (computer-use calls on their own), the call
// waiting for approval with its preview and two buttons, and finished calls
// with their result folded away.
import { ModelManagerLink } from "../../model_manager/ModelManagerLink";
import { renderApprovalPreview } from "../../agent/code_agent_policy";
import { ComputerCallExtras } from "../../computer/panel/ChatParts";
import type { AgentBlock, AgentToolCall } from "../store";
import { VIEW_TEXTS } from "./view_texts";

export const AGENT_BLOCK_TEXTS = {
  approve: "Approve",
  reject: "Reject",
  result: "Result",
} as const;

const COMPUTER_TOOLS = new Set(["computer_use", "computer_task"]);

export interface ApprovalHandlers {
  approve: () => void;
  reject: () => void;
}

type Piece = { kind: "text"; block: AgentBlock } | { kind: "tools"; blocks: AgentBlock[] };

function callOf(block: AgentBlock): AgentToolCall | undefined {
  return block.toolCalls?.[0] ?? block.toolCall;
}

/** Consecutive tool-call blocks form one group; a computer-use call stands alone. */
export function groupAgentBlocks(blocks: readonly AgentBlock[]): Piece[] {
  const pieces: Piece[] = [];
  for (const block of blocks) {
    if (block.phase !== "tool_call") {
      pieces.push({ kind: "text", block });
      continue;
    }
    const computer = COMPUTER_TOOLS.has(String(callOf(block)?.toolName ?? ""));
    const last = pieces[pieces.length - 1];
    const lastComputer = last?.kind === "tools" && COMPUTER_TOOLS.has(String(callOf(last.blocks[0])?.toolName ?? ""));
    if (last?.kind === "tools" && !computer && !lastComputer) last.blocks.push(block);
    else pieces.push({ kind: "tools", blocks: [block] });
  }
  return pieces;
}

function argsOf(call: AgentToolCall): Record<string, unknown> {
  return call.args && typeof call.args === "object" && !Array.isArray(call.args) ? (call.args as Record<string, unknown>) : {};
}

function ToolCallBlock({ block, approval }: { block: AgentBlock; approval?: ApprovalHandlers }) {
  const call = callOf(block);
  const status = String(call?.status ?? "");
  if (call && status === "pending_approval") {
    return (
      <div className="rounded border border-amber-400/60 p-2" data-testid="tool-approval" data-status={status}>
        <div className="text-sm font-medium">{block.content}</div>
        <pre className="mt-1 max-h-64 overflow-auto whitespace-pre-wrap text-xs opacity-80" data-testid="approval-preview">
          {renderApprovalPreview(String(call.toolName ?? ""), argsOf(call))}
        </pre>
        {approval && (
          <div className="mt-2 flex gap-2">
            <button type="button" className="rounded bg-emerald-600 px-2 py-0.5 text-xs" onClick={approval.approve}>
              {AGENT_BLOCK_TEXTS.approve}
            </button>
            <button type="button" className="rounded bg-white/10 px-2 py-0.5 text-xs" onClick={approval.reject}>
              {AGENT_BLOCK_TEXTS.reject}
            </button>
          </div>
        )}
      </div>
    );
  }
  const result = call?.result;
  const shown = typeof result === "string" ? result : result === undefined ? "" : JSON.stringify(result, null, 2);
  const toolName = String(call?.toolName ?? "");
  return (
    <div className="text-xs" data-testid="tool-block" data-status={status}>
      {shown ? (
        <details>
          <summary>{block.content}</summary>
          <pre className="mt-1 max-h-64 overflow-auto whitespace-pre-wrap opacity-80">{shown}</pre>
        </details>
      ) : (
        <div>{block.content}</div>
      )}
      {typeof result === "string" && <ModelManagerLink text={result} className="mt-1 text-xs" />}
      {COMPUTER_TOOLS.has(toolName) && <ComputerCallExtras callId={call?.id} toolName={toolName} status={status} />}
    </div>
  );
}

export function AgentBlocks({ blocks, approval }: { blocks: readonly AgentBlock[]; approval?: ApprovalHandlers }) {
  if (blocks.length === 0) return null;
  return (
    <div className="mb-1 space-y-1" data-testid="agent-blocks">
      {groupAgentBlocks(blocks).map((piece, index) =>
        piece.kind === "text" ? (
          piece.block.phase === "thinking" ? (
            <details key={piece.block.id ?? index} className="text-xs opacity-70">
              <summary>{VIEW_TEXTS.reasoning}</summary>
              <div className="whitespace-pre-wrap">{piece.block.content}</div>
            </details>
          ) : (
            <div key={piece.block.id ?? index} className="whitespace-pre-wrap text-sm opacity-80" data-testid="agent-reflection">
              {piece.block.content}
            </div>
          )
        ) : (
          <div key={piece.blocks[0].id ?? index} className="space-y-1 rounded bg-white/5 p-2" data-testid="tool-group">
            {piece.blocks.map((block, inner) => (
              <ToolCallBlock key={block.id ?? inner} block={block} approval={approval} />
            ))}
          </div>
        ),
      )}
    </div>
  );
}
