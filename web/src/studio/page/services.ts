// The outside services the Studio reaches through the maker's relay.
export type ServiceId = "krea" | "openai" | "meshy" | "brave" | "hi3d";

export interface Service {
  id: ServiceId;
  label: string;
  help: string;
  keyPage: string;
}

export const SERVICES: readonly Service[] = [
  {
    id: "krea",
    label: "Krea",
    help: "Create an API token in your Krea account settings. Krea bills each generation to your Krea plan.",
    keyPage: "https://www.krea.ai/settings/api-tokens",
  },
  {
    id: "openai",
    label: "OpenAI (ChatGPT images)",
    help: "Create an API key on the OpenAI platform. OpenAI bills image generations to your API account.",
    keyPage: "https://platform.openai.com/api-keys",
  },
  {
    id: "meshy",
    label: "Meshy",
    help: "Create an API key in your Meshy account. Meshy takes credits from your Meshy balance for each task.",
    keyPage: "https://www.meshy.ai/settings/api",
  },
  {
    id: "brave",
    label: "Brave Search",
    help: "Create an API key in the Brave Search API dashboard. Brave bills searches to your plan there.",
    keyPage: "https://api-dashboard.search.brave.com/app/keys",
  },
  {
    id: "hi3d",
    label: "Hi3D",
    help: "Create a client id and secret in the Hi3D developer console and paste them as clientID:clientSecret. Hi3D bills tasks to your balance.",
    keyPage: "https://www.hitem3d.ai/api",
  },
];

export function serviceLabel(id: string): string {
  return SERVICES.find((s) => s.id === id)?.label ?? id;
}
