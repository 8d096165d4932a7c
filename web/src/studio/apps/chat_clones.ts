// The five chat apps of the Clone shelf: one chat with a look, title,
// starters and option selectors per service.
export interface SelectorOption {
  label: string;
  instruction?: string;
  search?: boolean;
}

export interface Selector {
  id: string;
  label: string;
  options: SelectorOption[];
}

export interface ChatCloneSpec {
  id: string;
  name: string;
  about: string;
  title: string;
  starters: string[];
  selectors: Selector[];
}

const THINKING = "Start with a short section headed \"Thinking:\" that works through the problem, then give the final answer after \"Answer:\".";
const SEARCH = "Answer from the sources provided and cite them.";

export const BASE_SYSTEM_PROMPT = "You are a helpful, clear and honest assistant. Keep answers well organised. Use short paragraphs and code blocks for code.";
export const CLAUDE_ARTIFACT_RULE =
  "When the answer is a web page, small app, game, animation or graphic, put it in one self-contained html or svg code block.";

export const CHAT_CLONES: ChatCloneSpec[] = [
  {
    id: "chatgpt",
    name: "ChatGPT-style chat",
    about: "A ChatGPT-style assistant with Instant, Think longer and web search modes and five GPTs.",
    title: "What can I help with?",
    starters: ["Plan a three-day trip to Lisbon", "Explain how vaccines train the immune system", "Write a polite follow-up email", "Help me debug a Python error"],
    selectors: [
      {
        id: "mode",
        label: "Mode",
        options: [{ label: "Instant" }, { label: "Think longer", instruction: THINKING }, { label: "Search the web", instruction: SEARCH, search: true }],
      },
      {
        id: "gpt",
        label: "GPT",
        options: [
          { label: "ChatGPT" },
          { label: "Data analyst", instruction: "You are a careful data analyst who explains numbers plainly." },
          { label: "Writing coach", instruction: "You are a writing coach who improves clarity and tone." },
          { label: "Code helper", instruction: "You are a patient programming helper who writes working code." },
          { label: "Travel planner", instruction: "You are a practical travel planner with day-by-day plans." },
        ],
      },
    ],
  },
  {
    id: "claude",
    name: "Claude-style chat",
    about: "A Claude-style assistant with writing styles and extended thinking.",
    title: "How can I help you today?",
    starters: ["Draft a project update for my team", "Make a small browser game", "Summarise the key ideas of stoicism", "Review this paragraph for clarity"],
    selectors: [
      {
        id: "style",
        label: "Style",
        options: [
          { label: "Normal" },
          { label: "Concise", instruction: "Answer briefly and directly." },
          { label: "Explanatory", instruction: "Explain step by step, with the reasons." },
          { label: "Formal", instruction: "Write in a formal, professional tone." },
          { label: "Learning", instruction: "Teach: ask a guiding question and build understanding." },
        ],
      },
      { id: "thinking", label: "Thinking", options: [{ label: "Standard thinking" }, { label: "Extended thinking", instruction: THINKING }] },
    ],
  },
  {
    id: "gemini",
    name: "Gemini-style chat",
    about: "A Gemini-style assistant with Fast, Thinking and Deep Research modes and five Gems (storybook author, coding partner, brainstormer, career guide, learning coach).",
    title: "Hello, where should we start?",
    starters: ["Write a bedtime story about a brave snail", "Brainstorm names for a bakery", "Help me prepare for a job interview", "Explain recursion with an example"],
    selectors: [
      {
        id: "mode",
        label: "Mode",
        options: [{ label: "Fast" }, { label: "Thinking", instruction: THINKING }, { label: "Deep Research", instruction: SEARCH, search: true }],
      },
      {
        id: "gem",
        label: "Gem",
        options: [
          { label: "No Gem" },
          { label: "Storybook author", instruction: "You are a storybook author who writes warm illustrated-style stories." },
          { label: "Coding partner", instruction: "You are a coding partner who writes and explains code." },
          { label: "Brainstormer", instruction: "You are a brainstormer who offers many varied ideas." },
          { label: "Career guide", instruction: "You are a career guide who gives practical next steps." },
          { label: "Learning coach", instruction: "You are a learning coach who checks understanding as you go." },
        ],
      },
    ],
  },
  {
    id: "grok",
    name: "Grok-style chat",
    about: "A Grok-style assistant with Fun, Think and DeepSearch modes.",
    title: "What do you want to know?",
    starters: ["What's happening in space exploration?", "Roast my weekend plans", "Explain black holes simply", "Give me a hot take on pineapple pizza"],
    selectors: [
      {
        id: "mode",
        label: "Mode",
        options: [
          { label: "Regular" },
          { label: "Fun", instruction: "Be witty and playful while staying accurate." },
          { label: "Think", instruction: THINKING },
          { label: "DeepSearch", instruction: SEARCH, search: true },
        ],
      },
    ],
  },
  {
    id: "deepseek",
    name: "DeepSeek-style chat",
    about: "A DeepSeek-style assistant with DeepThink and Search.",
    title: "Hi, I'm here to help.",
    starters: ["Solve this maths puzzle step by step", "Compare Rust and Go", "Summarise the French Revolution", "Write a regex for email addresses"],
    selectors: [
      {
        id: "mode",
        label: "Mode",
        options: [
          { label: "Standard" },
          { label: "DeepThink", instruction: THINKING },
          { label: "Search", instruction: SEARCH, search: true },
          { label: "DeepThink + Search", instruction: `${THINKING} ${SEARCH}`, search: true },
        ],
      },
    ],
  },
];

/** The companion commands typed into a chat: "//velto" summons, "//veltopersona" opens the personas. */
export function companionCommand(text: string): "summon" | "persona" | null {
  const typed = text.trim().toLowerCase();
  if (typed === "//velto") return "summon";
  if (typed === "//veltopersona") return "persona";
  return null;
}

export function systemPrompt(spec: ChatCloneSpec, chosen: Record<string, number>, extra: string[] = []): { prompt: string; search: boolean } {
  const parts = [BASE_SYSTEM_PROMPT];
  let search = false;
  for (const selector of spec.selectors) {
    const option = selector.options[chosen[selector.id] ?? 0] ?? selector.options[0];
    if (option.instruction) parts.push(option.instruction);
    if (option.search) search = true;
  }
  if (spec.id === "claude") parts.push(CLAUDE_ARTIFACT_RULE);
  return { prompt: [...parts, ...extra].join(" "), search };
}
