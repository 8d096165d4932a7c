// Phone call practice: the model plays the agent of the user's script, the
// user answers as the customer, and the call can be scored afterwards.
import { h } from "../page/dom";
import {
  CALL_OPENING,
  NO_SCRIPT,
  SAMPLE_SCRIPT,
  SPEECH_RATE,
  TOO_SHORT,
  TURN_MAX,
  callMessages,
  canScore,
  scoreMessages,
  spokenText,
  type CallTurn,
} from "../tools/call_practice";
import type { AppServices } from "./chat_app";
import { NO_MODEL } from "./cloud_chat";
import { renderMarkdown } from "./markdown";
import { modelChooser } from "./model_chooser";
import type { CloneApp } from "./registry";

type Recognition = { lang: string; interimResults: boolean; onresult: ((e: { results: ArrayLike<ArrayLike<{ transcript: string }> & { isFinal: boolean }> }) => void) | null; start(): void };

function speak(text: string): void {
  try {
    if (!("speechSynthesis" in window)) return;
    const utterance = new SpeechSynthesisUtterance(text);
    utterance.rate = SPEECH_RATE;
    window.speechSynthesis.speak(utterance);
  } catch {
    // No voice here: the reply stays on screen.
  }
}

export function callPracticeApp(s: AppServices): CloneApp {
  return {
    id: "callpractice",
    name: "Phone call practice",
    about: "Rehearse a phone agent's script: the AI plays the agent, you play the customer, then score the call.",
    group: "Design and making",
    open(into, ctx) {
      const script = h("textarea", { rows: 8, maxlength: 6000, "aria-label": "Agent script" }) as HTMLTextAreaElement;
      script.value = s.storage.getItem("velto-call-script") ?? SAMPLE_SCRIPT;
      script.addEventListener("input", () => s.storage.setItem("velto-call-script", script.value));
      const speakBox = h("input", { type: "checkbox", "aria-label": "Speak the agent's replies" }) as HTMLInputElement;
      speakBox.checked = s.storage.getItem("velto-call-speak") === "1";
      speakBox.addEventListener("change", () => s.storage.setItem("velto-call-speak", speakBox.checked ? "1" : "0"));
      const model = modelChooser(s.chat, s.storage, "velto-tool-model");
      const status = h("p", { className: "status", role: "status" });
      const log = h("div", { className: "call-log", role: "log" });
      const reply = h("input", { type: "text", maxlength: TURN_MAX, placeholder: "Answer as the customer", "aria-label": "Your answer" }) as HTMLInputElement;
      const sendButton = h("button", { type: "button" }, "Send");
      const scoreButton = h("button", { type: "button" }, "Score this call");
      const score = h("div", { className: "answer" });
      let turns: CallTurn[] = [];
      let inCall = false;
      let busy: AbortController | null = null;
      ctx.signal.addEventListener("abort", () => busy?.abort());

      const drawLog = () =>
        log.replaceChildren(...turns.map((t) => h("p", { className: `call-turn ${t.who}` }, h("strong", {}, t.who === "agent" ? "Agent: " : "Customer: "), t.text)));

      const agentTurn = async () => {
        if (!model.value) return void (status.textContent = NO_MODEL);
        busy = new AbortController();
        status.textContent = "Working...";
        try {
          const text = spokenText(await s.chat.single(model.value, callMessages(script.value, turns), busy.signal));
          turns.push({ who: "agent", text });
          drawLog();
          status.textContent = "";
          if (speakBox.checked && text !== "(silence)") speak(text);
        } catch (error) {
          status.textContent = busy.signal.aborted ? "" : error instanceof Error ? error.message : String(error);
        } finally {
          busy = null;
        }
      };

      const start = h("button", { type: "button", className: "generate" }, "Start the call");
      start.addEventListener("click", () => {
        if (!script.value.trim()) return void (status.textContent = NO_SCRIPT);
        busy?.abort();
        turns = [{ who: "customer", text: CALL_OPENING }];
        inCall = true;
        score.replaceChildren();
        drawLog();
        void agentTurn();
      });

      const answer = (text: string) => {
        const said = text.trim().slice(0, TURN_MAX);
        if (!inCall || !said || busy) return;
        reply.value = "";
        turns.push({ who: "customer", text: said });
        drawLog();
        void agentTurn();
      };
      sendButton.addEventListener("click", () => answer(reply.value));
      reply.addEventListener("keydown", (e) => {
        if (e.key === "Enter") answer(reply.value);
      });

      scoreButton.addEventListener("click", async () => {
        if (!canScore(turns)) return void (status.textContent = TOO_SHORT);
        if (!model.value) return void (status.textContent = NO_MODEL);
        busy?.abort();
        busy = new AbortController();
        status.textContent = "Working...";
        try {
          score.innerHTML = renderMarkdown(await s.chat.single(model.value, scoreMessages(script.value, turns), busy.signal));
          status.textContent = "";
        } catch (error) {
          status.textContent = busy.signal.aborted ? "" : error instanceof Error ? error.message : String(error);
        } finally {
          busy = null;
        }
      });

      // The microphone only where the web view offers speech recognition.
      const Speech = (window as unknown as { SpeechRecognition?: new () => Recognition; webkitSpeechRecognition?: new () => Recognition }).SpeechRecognition
        ?? (window as unknown as { webkitSpeechRecognition?: new () => Recognition }).webkitSpeechRecognition;
      const mic = Speech
        ? h("button", {
            type: "button",
            onclick: () => {
              const recognition = new Speech();
              recognition.lang = navigator.language;
              recognition.interimResults = false;
              recognition.onresult = (e) => {
                const last = e.results[e.results.length - 1];
                if (last?.isFinal) answer(last[0]?.transcript ?? "");
              };
              recognition.start();
            },
          }, "Mic")
        : null;

      into.append(
        h("p", { className: "about" }, "Paste your agent script, start the call and answer as the customer would."),
        h("label", { className: "field" }, h("span", {}, "Agent script"), script),
        h("div", { className: "key-row" }, model, h("label", {}, speakBox, " Speak the agent's replies"), start),
        status,
        log,
        h("div", { className: "key-row" }, reply, sendButton, mic, scoreButton),
        score,
      );
      return () => {
        busy?.abort();
        try {
          window.speechSynthesis?.cancel();
        } catch {
          // Nothing was speaking.
        }
      };
    },
  };
}
