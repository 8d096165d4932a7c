// A generated ChatGPT export for the import benchmarks: conversations of
// eight visible messages with a hidden system node, an abandoned branch,
// citation marks, and an id repeated every 100 conversations.
import { prose } from "./bench_text";

function node(id: string, parent: string | null, children: string[], role: string | null, text: string, hidden = false) {
  return {
    id,
    parent,
    children,
    message: role
      ? {
          id,
          author: { role },
          create_time: 1_700_000_000,
          content: { content_type: "text", parts: [text] },
          metadata: hidden ? { is_visually_hidden_from_conversation: true } : {},
          recipient: "all",
        }
      : null,
  };
}

export function chatGptConversation(index: number, body: string): Record<string, unknown> {
  const mapping: Record<string, unknown> = {};
  mapping.root = node("root", null, ["sys"], null, "");
  mapping.sys = node("sys", "root", ["m0"], "system", "", true);
  let parent = "sys";
  for (let i = 0; i < 8; i++) {
    const id = `m${i}`;
    const children = i < 7 ? [`m${i + 1}`] : [];
    if (i === 3) children.unshift("abandoned");
    mapping[id] = node(id, parent, children, i % 2 ? "assistant" : "user", `${body} \uE200cite\uE202turn0search${i}\uE201 【${i}:0†source】`);
    parent = id;
  }
  mapping.abandoned = node("abandoned", "m3", [], "assistant", "an answer the user regenerated");
  const id = index % 100 === 99 ? `conv-${index - 1}` : `conv-${index}`;
  return { conversation_id: id, id, title: `Conversation ${index}`, create_time: 1_700_000_000 + index, update_time: 1_700_000_500 + index, current_node: "m7", mapping };
}

export function chatGptExportText(count: number): string {
  const body = prose(200);
  const parts: string[] = [];
  for (let i = 0; i < count; i++) parts.push(JSON.stringify(chatGptConversation(i, body)));
  return `[${parts.join(",")}]`;
}
