// The Krea agent's own panel on the Agents tab: the thread, the composer with
// effort and pictures, and "New session".
import { h, safeLink } from "./dom";
import { AGENT_EFFORTS, AGENT_PICTURES_MAX, AGENT_PROMPT_MAX, type AgentMessage, type KreaAgent } from "./krea_agent";

export function agentPanel(agent: KreaAgent, chooser: HTMLElement, about: string, keyBox: HTMLElement): HTMLElement {
  const thread = h("div", { className: "agent-thread", role: "log" });
  const message = h("p", { className: "message", role: "status" });
  const prompt = h("textarea", { rows: 3, maxlength: AGENT_PROMPT_MAX, "aria-label": "Message to the agent" }) as HTMLTextAreaElement;
  const effort = h("select", { "aria-label": "Effort" }, ...AGENT_EFFORTS.map((e) => h("option", { value: e }, e))) as HTMLSelectElement;
  const pictures = h("input", { type: "file", accept: "image/png,image/jpeg,image/webp", multiple: true, "aria-label": "Pictures" }) as HTMLInputElement;
  const send = h("button", { type: "button", className: "generate" }, "Send");
  let busy = false;

  const view = (m: AgentMessage) =>
    h(
      "div",
      { className: `msg ${m.role === "user" ? "user" : "assistant"}` },
      h("div", { className: "content" }, m.text, m.link ? safeLink(m.link, m.link) : null),
      ...(m.media ?? []).map((item) =>
        item.kind === "image"
          ? h("img", { src: item.url, alt: item.name ?? "Picture", className: "agent-media" })
          : item.kind === "video"
            ? h("video", { src: item.url, controls: true, className: "agent-media" })
            : safeLink(item.url, item.name ?? "File"),
      ),
    );
  const draw = () => {
    thread.replaceChildren(...agent.thread.msgs.map(view));
    thread.scrollTop = thread.scrollHeight;
  };

  send.addEventListener("click", async () => {
    if (busy) return;
    const files = Array.from(pictures.files ?? []).slice(0, AGENT_PICTURES_MAX);
    const problem = agent.problem(prompt.value, files);
    message.textContent = problem ?? "";
    if (problem) return;
    busy = true;
    send.setAttribute("disabled", "");
    try {
      await agent.send(prompt.value, effort.value, files, (text) => {
        message.textContent = text;
        draw();
      });
      prompt.value = "";
      pictures.value = "";
      message.textContent = "";
    } catch (error) {
      message.textContent = error instanceof Error ? error.message : String(error);
    } finally {
      busy = false;
      send.removeAttribute("disabled");
      draw();
    }
  });
  const fresh = h("button", { type: "button", onclick: () => (agent.reset(), draw()) }, "New session");
  draw();
  return h(
    "section",
    { className: "panel" },
    chooser,
    h("p", { className: "about" }, about),
    thread,
    h("label", { className: "field" }, h("span", {}, "Message"), prompt),
    h("div", { className: "key-row" }, h("label", {}, "Effort ", effort), pictures),
    h("div", { className: "actions" }, send, fresh),
    message,
    keyBox,
  );
}
