import { describe, expect, it } from "vitest";
import type { Message } from "../chat/store";
import { extractionMessages, lastExchanges, turnCount } from "./auto_extract";

let clock = 0;
const message = (id: string, role: Message["role"], content: string, extra: Partial<Message> = {}): Message => ({ id, role, content, timestamp: (clock += 1), ...extra });

const CONVERSATION = {
  messages: [
    message("u1", "user", "I live in Graz."),
    message("a1", "assistant", "Nice city."),
    message("n1", "system", "Summarising the earlier turns…", { notice: "info" }),
    message("u2", "user", "/remember tea", { displayContent: "I drink tea, not coffee." }),
    message("h1", "assistant", "", { hidden: true, tool_calls: [] } as Partial<Message>),
    message("h2", "user", "<tool_response>…</tool_response>", { hidden: true }),
    message("a2", "assistant", "Noted."),
    message("u3", "user", "Plan my week."),
    message("a3", "assistant", "Here is a plan."),
    message("u4", "user", "Thanks!"),
    message("a4", "assistant", "You're welcome."),
  ],
};

describe("what the extractor reads of a conversation", () => {
  it("counts only the turns the user took", () => {
    expect(turnCount(CONVERSATION)).toBe(4);
  });

  it.each([
    { upTo: "a3", count: 3, answer: undefined, pairs: [["I live in Graz.", "Nice city."], ["I drink tea, not coffee.", "Noted."], ["Plan my week.", "Here is a plan."]] },
    { upTo: "a4", count: 2, answer: undefined, pairs: [["Plan my week.", "Here is a plan."], ["Thanks!", "You're welcome."]] },
    { upTo: "a2", count: 3, answer: "(worked on the screen)", pairs: [["I live in Graz.", "Nice city."], ["I drink tea, not coffee.", "(worked on the screen)"]] },
  ])("the last $count turns up to $upTo", ({ upTo, count, answer, pairs }) => {
    const exchanges = lastExchanges(CONVERSATION, upTo, count, answer);
    expect(exchanges.map((exchange) => [exchange.user, exchange.assistant])).toEqual(pairs);
  });

  it("sends the turns as material with the facts already known", () => {
    const [system, user] = extractionMessages([{ user: "I live in Graz.", assistant: "Nice city." }], ["- Home: Lives in Graz."]);
    expect(system.role).toBe("system");
    expect(system.content).toContain("JSON list");
    expect(user.content).toBe("Conversation:\n\nUser: I live in Graz.\nAssistant: Nice city.\n\nAlready remembered (do not repeat these):\n- Home: Lives in Graz.\n\nAnswer with the JSON list now.");
  });
});
