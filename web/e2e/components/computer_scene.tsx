// The computer-control overlay over a scripted bridge: the fake shell answers
// every computer command, records the calls, and the test drives the store
// and the prompts through window.__computer. Never shipped.
import { installFakeShell, type FakeShell } from "../../src/bridge/test_shell";
import { computerCall } from "../../src/computer/commands";
import { useComputerUseStore } from "../../src/computer/computer_store";
import { askPrompt, askChatQuestion } from "../../src/computer/executor_control";
import { ComputerChatNotes, ComputerQuestionSlot } from "../../src/computer/panel/ChatParts";
import { ComputerOverlay } from "../../src/computer/panel/ComputerOverlay";

declare global {
  interface Window {
    __computer?: {
      shell: FakeShell | null;
      store: typeof useComputerUseStore;
      askPrompt: typeof askPrompt;
      askChatQuestion: typeof askChatQuestion;
      computerCall: typeof computerCall;
      answers: unknown[];
    };
  }
}

const params = new URLSearchParams(location.search);
const surfaceMode = params.get("surface") ?? "window";
let corner = params.get("corner") ?? "top_right";
const CLOCKWISE = ["top_left", "top_right", "bottom_right", "bottom_left"];

// Only the computer scene gets the fake shell: the other scenes stay a plain page.
const shell =
  params.get("case") !== "computer" || params.get("shell") === "none"
    ? null
    : installFakeShell({
        computer_surface: (args) => ({ ok: true, mode: args.active ? surfaceMode : "window", glow: false, glass: false, corner }),
        computer_surface_corner: (args) => {
          corner = typeof args.corner === "string" ? args.corner : CLOCKWISE[(CLOCKWISE.indexOf(corner) + 1) % 4];
          return { ok: true, mode: surfaceMode, glow: false, glass: false, corner };
        },
        computer_watch: () => ({ ok: true, paused: false }),
        computer_pause: () => ({ ok: true, paused: params.get("pauses") === "yes" }),
        computer_stop: () => ({ ok: true, session: null }),
        computer_takeover_answer: () => ({ ok: true, paused: false, session: null }),
        computer_session_set_autonomous: () => ({ ok: true, session: null }),
        computer_request_attention: () => ({ ok: true }),
      });

window.__computer = { shell, store: useComputerUseStore, askPrompt, askChatQuestion, computerCall, answers: [] };

export function ComputerScene() {
  const slot = params.get("slot") === "chat";
  return (
    <div style={{ position: "fixed", inset: 0 }}>
      {slot && (
        <div id="chat-view" style={{ position: "absolute", left: 0, right: 0, bottom: 0 }}>
          <ComputerQuestionSlot />
          <ComputerChatNotes />
        </div>
      )}
      <ComputerOverlay />
    </div>
  );
}
