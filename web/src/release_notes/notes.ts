// The release notes built into the interface, newest first, and the text
// forms of their lines.
import { PITCH_FIGURES, type PitchFigures } from "../site/site_config";

export interface NoteItem {
  title: string;
  detail: string;
}
export type NoteLine = string | NoteItem;

export interface NoteGroup {
  title: string;
  items: NoteLine[];
}

export interface CloudBlock {
  lines: string[];
  measured: string;
  note: string;
}

export interface ReleaseNote {
  version: string;
  headline: string;
  lines: NoteLine[];
  details?: NoteGroup[];
  cloud?: CloudBlock;
}

const grouped = (n: number) => n.toLocaleString("en-US");

// The 3.0.0 note's cloud block, from the maker site's figures.
export function cloudBlock(f: PitchFigures = PITCH_FIGURES): CloudBlock {
  return {
    lines: [
      `${grouped(f.chatModels)} chat models in the catalogue, ${grouped(f.unfilteredChatModels)} of them without a content filter.`,
      `${grouped(f.flashModels)} Flash models with up to ${grouped(f.flashDailyTokens)} free tokens a day.`,
      `${grouped(f.openVideoModels)} open video and ${grouped(f.openImageModels)} open image models on our GPUs.`,
    ],
    measured: `We measured ${grouped(f.measuredChatModels)} chat models before listing them.`,
    note: "Cloud mode is optional: everything local keeps working without an account.",
  };
}

export function releaseNotes(figures: PitchFigures = PITCH_FIGURES): ReleaseNote[] {
  return [
    {
      version: "3.0.7",
      headline: "Steadier downloads and a calmer start.",
      lines: [
        { title: "Downloads", detail: "Paused model downloads resume where they stopped, even after a restart." },
        "The first window appears sooner on slow disks.",
      ],
      details: [{ title: "Fixes", items: ["Bundles of several files show one row in the downloads menu.", "The terminal keeps its folder after clear."] }],
    },
    {
      version: "3.0.6",
      headline: "A terminal in the coding surface.",
      lines: [
        { title: "Terminal", detail: "Press Ctrl+` for a real terminal beside your project." },
        "MCP tool servers start with npx or uvx.",
      ],
    },
    {
      version: "3.0.5",
      headline: "Phone chats on your desktop.",
      lines: ["Chats from the phone page appear in your conversations.", "Coding chats from the phone get a conversation of their own."],
    },
    {
      version: "3.0.4",
      headline: "Faster model switching.",
      lines: ["Switching between local models no longer reloads the engine twice.", "The model picker remembers your last cloud model."],
    },
    {
      version: "3.0.3",
      headline: "Document chat improvements.",
      lines: [{ title: "Documents", detail: "Large PDFs are indexed in the background with progress." }, "Answers name the pages they used."],
    },
    {
      version: "3.0.2",
      headline: "Fixes for the first week of 3.0.",
      lines: ["Restored chats keep their attachments.", "The update notifier no longer shows a version you dismissed."],
    },
    {
      version: "3.0.1",
      headline: "Small fixes after the big release.",
      lines: ["Onboarding remembers the engine you picked.", "Image generation reports a missing model clearly."],
    },
    {
      version: "3.0.0",
      headline: "Velto AI 3.0: local first, cloud when you want it.",
      lines: [
        { title: "New shell", detail: "One window for chat, create, voice and settings." },
        { title: "Agent", detail: "The coding agent works in your project folder with your approval." },
        "Backups of every store, restored on start.",
      ],
      details: [
        {
          title: "Under the hood",
          items: ["A new backend with one process table for every child.", { title: "Updates", detail: "Signed updates, checked before they install." }],
        },
      ],
      cloud: cloudBlock(figures),
    },
    { version: "2.6.9", headline: "Last touches before 3.0.", lines: ["Chat export keeps code blocks intact."] },
    { version: "2.6.8", headline: "Voice input fixes.", lines: ["Push-to-talk stops cleanly when the window loses focus."] },
    { version: "2.6.7", headline: "ComfyUI folders.", lines: ["Use an existing ComfyUI models folder without copying."] },
    { version: "2.6.6", headline: "Quieter logs.", lines: ["Secrets never reach the log file."] },
    { version: "2.6.5", headline: "LM Studio support.", lines: ["Models served by LM Studio appear in the picker."] },
    { version: "2.6.4", headline: "Chat search.", lines: ["Search every conversation from the sidebar."] },
    { version: "2.6.3", headline: "Stability.", lines: ["Long chats scroll smoothly again."] },
  ];
}

export function noteFor(version: string, notes: ReleaseNote[] = releaseNotes()): ReleaseNote | null {
  return notes.find((note) => note.version === version) ?? null;
}

// A line's text: plain texts as they are; a record as its detail ("text"
// form) or as its title, a colon and its detail ("heading" form).
export function lineText(line: NoteLine, form: "text" | "heading" = "text"): string {
  if (typeof line === "string") return line;
  return form === "heading" ? `${line.title}: ${line.detail}` : line.detail;
}
