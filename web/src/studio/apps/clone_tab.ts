// The Clone tab of the Studio page: the registry with the built-in apps, the
// shelf, and the profile's switches.
import { postToHost } from "../page/host_link";
import type { CloneShelf, StudioPage } from "../page/studio_page";
import { chatCloneApp, type AppServices } from "./chat_app";
import { CHAT_CLONES } from "./chat_clones";
import { CloudChat, type ChatMessage } from "./cloud_chat";
import { h } from "../page/dom";
import { renderMarkdown } from "./markdown";
import { modelChooser } from "./model_chooser";
import { parseArtifacts, showPreview } from "./artifacts";
import { localTools } from "./local_tools";
import { infiniteCraftApp } from "./infinite_craft";
import { papersApp } from "./papers";
import { MODEL_TOOLS, modelToolApp } from "./model_tools";
import { mindMapApp } from "./mind_map_app";
import { answerEngineApp } from "./answer_engine";
import { REWRITERS, rewriterApp } from "./rewriters";
import { AppRegistry, TOOL_ORDER, type CloneApp } from "./registry";
import { OPEN_MODEL_APPS, openModelApp } from "./open_models";
import { callPracticeApp } from "./call_practice_app";
import type { ServiceId } from "../page/services";
import { drawShelf } from "./shelf";

/**
 * Every built-in app in registration order: the apps of the "apps" script
 * (chat clones, answer engine, rewriters, open-model frames), then the tools
 * in the order of their groups.
 */
export function builtInApps(services: AppServices, keyBox: (service: ServiceId) => HTMLElement): CloneApp[] {
  const tools = [
    ...MODEL_TOOLS.map((tool) => modelToolApp(tool, services)),
    ...localTools(services.storage),
    mindMapApp(services),
    papersApp(services),
    infiniteCraftApp(services),
    callPracticeApp(services),
  ];
  const rank = (app: CloneApp) => {
    const index = TOOL_ORDER.indexOf(app.id);
    return index < 0 ? TOOL_ORDER.length : index;
  };
  return [
    ...CHAT_CLONES.map((spec) => chatCloneApp(spec, services)),
    answerEngineApp(services, keyBox),
    ...REWRITERS.map((spec) => rewriterApp(spec, services)),
    ...OPEN_MODEL_APPS.map(openModelApp),
    ...tools.sort((a, b) => rank(a) - rank(b)),
  ];
}

export function cloneTab(registry: AppRegistry = new AppRegistry()): CloneShelf & { registry: AppRegistry } {
  let services: AppServices | null = null;
  return {
    registry,
    mount(into: HTMLElement, page: StudioPage) {
      if (!services) {
        services = {
          api: () => page.session?.api ?? null,
          chat: new CloudChat({ session: () => page.session, askForSession: () => postToHost({ type: "velto-studio-ready" }) }),
          relay: page.relay,
          keys: page.keys,
          storage: page.storage,
          post: (message) => postToHost(message),
        };
        const chat = services.chat;
        registry.kit = {
          h,
          renderMarkdown,
          storage: page.storage,
          session: () => page.session,
          stream: (model, messages, onText, signal) => chat.stream(model, messages as ChatMessage[], onText, signal),
          single: (model, messages, signal) => chat.single(model, messages as ChatMessage[], signal),
          modelChooser: (key) => modelChooser(chat, page.storage, key),
          parseArtifacts,
          showPreview: (into, artifact) => showPreview(into, artifact, page.session?.api ?? null),
          styles: {
            card: "border:1px solid var(--line);border-radius:8px;padding:12px;background:var(--panel)",
            button: "background:var(--accent);color:#fff;border:0;border-radius:6px;padding:8px 14px",
          },
        };
        registry.register(builtInApps(services, (service) => page.keyBox(service)));
      }
      registry.setSwitches({ disabled: page.profile.disabled ?? [] });
      drawShelf(registry, into, page.storage);
    },
  };
}
