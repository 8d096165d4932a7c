// Ready tool servers the user can pick to fill the plug-in form. Picking one
// only fills the form: the command stays on screen until the user saves it.
export interface CatalogueEntry {
  id: string;
  name: string;
  description: string;
  command: "npx" | "uvx";
  args: string;
  source: string;
  note?: string;
  cwd?: string;
}

const SERVERS = "https://github.com/modelcontextprotocol/servers/tree/main/src";

export const PLUGIN_CATALOGUE: readonly CatalogueEntry[] = [
  { id: "fetch", name: "Web page reader", description: "Fetches a web page and turns it into clean text the model can read.", command: "uvx", args: "mcp-server-fetch", source: `${SERVERS}/fetch` },
  { id: "search", name: "Web search (DuckDuckGo)", description: "Lets the model search the web with no account or key.", command: "uvx", args: "duckduckgo-mcp-server", source: "https://github.com/nickclyde/duckduckgo-mcp-server" },
  { id: "memory", name: "Memory", description: "A small knowledge graph so the model remembers people, projects and facts between chats.", command: "npx", args: "-y @modelcontextprotocol/server-memory", source: `${SERVERS}/memory` },
  { id: "thinking", name: "Sequential thinking", description: "Helps the model work through hard problems in steps and revise its reasoning.", command: "npx", args: "-y @modelcontextprotocol/server-sequential-thinking", source: `${SERVERS}/sequentialthinking` },
  { id: "docs", name: "Library docs (Context7)", description: "Pulls up-to-date documentation and code examples for programming libraries.", command: "npx", args: "-y @upstash/context7-mcp", source: "https://github.com/upstash/context7" },
  { id: "browser", name: "Browser control (Playwright)", description: "Lets the model open pages, click, fill forms and take page snapshots in a real browser.", command: "npx", args: "@playwright/mcp@latest", source: "https://github.com/microsoft/playwright-mcp" },
  { id: "files", name: "Files", description: "Read and write files inside one folder you choose.", command: "npx", args: "-y @modelcontextprotocol/server-filesystem <folder>", source: `${SERVERS}/filesystem`, note: "Replace <folder> with the folder you want to share." },
  { id: "git", name: "Git", description: "Read history, diffs and branches of a repository.", command: "uvx", args: "mcp-server-git --repository <repo folder>", source: `${SERVERS}/git`, note: "Replace <repo folder> with the repository path." },
  { id: "time", name: "Time and time zones", description: "Current time and time zone conversions.", command: "uvx", args: "mcp-server-time", source: `${SERVERS}/time` },
  { id: "devtools", name: "Chrome DevTools (Google)", description: "Lets the model inspect, debug and measure the speed of a live web page in Chrome.", command: "npx", args: "-y chrome-devtools-mcp@latest", source: "https://github.com/ChromeDevTools/chrome-devtools-mcp" },
  { id: "repomix", name: "Repo packer (Repomix)", description: "Packs a whole code project into one clean file so the model can read it at once.", command: "npx", args: "-y repomix --mcp", source: "https://github.com/yamadashy/repomix" },
  { id: "markitdown", name: "Document reader (MarkItDown)", description: "Turns PDF, Word, Excel, PowerPoint, images and audio into text the model can read.", command: "uvx", args: "markitdown-mcp", source: "https://github.com/microsoft/markitdown" },
  { id: "arxiv", name: "Research papers (arXiv)", description: "Search and read scientific papers from arXiv. Great for students and researchers.", command: "uvx", args: "arxiv-mcp-server", source: "https://github.com/blazickjp/arxiv-mcp-server" },
  { id: "wikipedia", name: "Wikipedia", description: "Search Wikipedia and read articles and summaries, in many languages.", command: "uvx", args: "wikipedia-mcp", source: "https://github.com/Rudra-ravi/wikipedia-mcp" },
  { id: "excel", name: "Excel spreadsheets", description: "Create and edit Excel files with formulas, tables and charts, no Excel needed.", command: "uvx", args: "excel-mcp-server stdio", source: "https://github.com/haris-musa/excel-mcp-server" },
  { id: "youtube", name: "YouTube transcripts", description: "Gets the transcript of a YouTube video so the model can summarise it.", command: "npx", args: "-y @kimtaeyoon83/mcp-server-youtube-transcript", source: "https://github.com/kimtaeyoon83/mcp-server-youtube-transcript" },
  { id: "blender", name: "Blender 3D", description: "Lets the model build and edit 3D scenes in Blender.", command: "uvx", args: "blender-mcp", source: "https://github.com/ahujasid/blender-mcp" },
  {
    id: "gamemaker",
    name: "GameMaker (gms-mcp)",
    description: "Lets the model read and edit a GameMaker Studio project directly: rooms, objects, scripts and GML code.",
    command: "uvx",
    args: "gms-mcp",
    source: "https://github.com/search?q=gms-mcp&type=repositories",
    cwd: "<GameMaker project folder, containing the .yyp file>",
    note: "Set the working folder below to your GameMaker project (the one with the .yyp file). Needs GameMaker itself installed to build/run; close the project in the GameMaker IDE before connecting.",
  },
];
