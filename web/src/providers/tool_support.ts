// Whether a model on an OpenAI-compatible server takes native tool calls.
import { isRecord } from "./records";
import { getServerFacts, onProbeCachesReset, probeJson, serverRoot, TimedCache, trimBase } from "./server_facts";
import type { ServerTarget } from "./context_window";

interface ToolFacts {
  byModel: Map<string, boolean>;
  templateSupports?: boolean;
}

const toolFacts = new TimedCache<Promise<ToolFacts>>();
onProbeCachesReset(() => toolFacts.clear());

async function readToolFacts(target: ServerTarget): Promise<ToolFacts> {
  const byModel = new Map<string, boolean>();
  if (/\/v1\/*$/i.test(target.baseUrl.trim())) {
    const list = await probeJson(`${serverRoot(target.baseUrl)}/api/v0/models`, target.headers);
    const data = isRecord(list) && Array.isArray(list.data) ? list.data : [];
    for (const item of data) {
      if (!isRecord(item) || typeof item.id !== "string") continue;
      const capabilities = Array.isArray(item.capabilities) ? item.capabilities : [];
      byModel.set(item.id, capabilities.includes("tool_use"));
    }
  }
  if (byModel.size > 0) return { byModel };
  const props = (await getServerFacts(target.baseUrl, target.headers)).props;
  const caps = isRecord(props) && isRecord(props.chat_template_caps) ? props.chat_template_caps : null;
  const templateSupports = caps && typeof caps.supports_tools === "boolean" ? caps.supports_tools : undefined;
  return { byModel, templateSupports };
}

// true or false when the server says; undefined when it does not tell.
export async function modelSupportsTools(target: ServerTarget, modelId: string): Promise<boolean | undefined> {
  const key = trimBase(target.baseUrl);
  let facts = toolFacts.get(key);
  if (!facts) {
    facts = readToolFacts(target);
    toolFacts.set(key, facts);
  }
  const known = await facts;
  if (known.byModel.size > 0) return known.byModel.get(modelId) ?? false;
  return known.templateSupports;
}
