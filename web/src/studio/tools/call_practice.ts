// Phone call practice's rules: the opening line, the agent's system prompt,
// cleaning a spoken reply, and the scoring request.
export const CALL_OPENING = "(The customer picks up the phone.) Hello?";
export const NO_SCRIPT = "Paste the agent script first.";
export const TOO_SHORT = "Have a short conversation first.";
export const TURN_MAX = 400;
export const SPEECH_RATE = 1.02;

export const SAMPLE_SCRIPT = `You are Sam, calling from Brightside Dental to remind the customer of their appointment.
1. Greet them, say your name and where you are calling from.
2. Confirm you are speaking with the patient (ask for their first name).
3. Remind them of the cleaning appointment on Thursday at 10:30.
4. Ask whether they can make it; offer to reschedule if not.
5. Mention that cancellations need 24 hours' notice.
6. Tell them the call may be recorded for quality.
7. Thank them and end the call politely.`;

export interface CallTurn {
  who: "agent" | "customer";
  text: string;
}

/** The rehearsal: the model plays the agent of the script, the user the customer. */
export function agentSystemPrompt(script: string): string {
  return [
    "You are the phone agent described by the script below, on a live call. The user is the customer.",
    "Follow the script. Reply with one to three short spoken sentences, as you would say them on the phone. No lists, no markdown, no stage directions.",
    "",
    "Agent script:",
    script,
  ].join("\n");
}

/** A spoken reply without markdown signs; "(silence)" when nothing is left. */
export function spokenText(reply: string): string {
  const text = reply
    .replace(/```[\s\S]*?```/g, " ")
    .replace(/[*_`#>|~]+/g, "")
    .replace(/^\s*[-+]\s+/gm, "")
    .replace(/\s+/g, " ")
    .trim();
  return text || "(silence)";
}

/** The conversation as the model sees it: the agent is the assistant. */
export function callMessages(script: string, turns: CallTurn[]): Array<{ role: "system" | "user" | "assistant"; content: string }> {
  return [
    { role: "system", content: agentSystemPrompt(script) },
    ...turns.map((t) => ({ role: t.who === "agent" ? ("assistant" as const) : ("user" as const), content: t.text })),
  ];
}

/** Scoring needs at least three turns. */
export function canScore(turns: CallTurn[]): boolean {
  return turns.length >= 3;
}

export function scoreMessages(script: string, turns: CallTurn[]): Array<{ role: "system" | "user"; content: string }> {
  const transcript = turns.map((t) => `${t.who === "agent" ? "Agent" : "Customer"}: ${t.text}`).join("\n");
  return [
    {
      role: "system",
      content:
        "You are a call-centre coach. Score the agent's call from 1 to 10 against the script. Answer with the sections: Score; Strengths; Where the agent broke from the script; Missing disclosures; Three changes for next time. Judge only from the transcript.",
    },
    { role: "user", content: `Script:\n${script}\n\nTranscript:\n${transcript}` },
  ];
}
