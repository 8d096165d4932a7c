// One row per tool category with its risk dot and the three level buttons.
import { Camera, Cpu, Folder, Globe, Image, Terminal, Video, Workflow, type LucideIcon } from "lucide-react";
import { usePermissionStore } from "../../../agent/permission_store";
import type { PermissionLevel, ToolCategory } from "../../../agent/types";
import { useComputerUseStore } from "../../../computer/computer_store";

type Risk = "low" | "medium" | "high";

export const PERMISSION_ROWS: readonly { key: ToolCategory; label: string; description: string; risk: Risk; icon: LucideIcon }[] = [
  { key: "web", label: "Web Access", description: "Search & fetch web pages", risk: "low", icon: Globe },
  { key: "system", label: "System Info", description: "OS info, process list", risk: "low", icon: Cpu },
  {
    key: "filesystem",
    label: "Filesystem",
    description: "Read, write, search files in the chat's working folder. Reading there never asks",
    risk: "medium",
    icon: Folder,
  },
  { key: "image", label: "Image Generation", description: "Generate images", risk: "medium", icon: Image },
  { key: "video", label: "Video Generation", description: "Generate video", risk: "medium", icon: Video },
  { key: "workflow", label: "Workflows", description: "Execute saved agent workflows", risk: "medium", icon: Workflow },
  { key: "terminal", label: "Terminal / Shell", description: "Execute commands, run code", risk: "high", icon: Terminal },
  { key: "desktop", label: "Desktop Control", description: "Screenshots. Blocked also switches computer control off", risk: "high", icon: Camera },
];

const RISK_DOT: Record<Risk, string> = { low: "bg-green-500", medium: "bg-red-300", high: "bg-red-600" };

const LEVELS: readonly { level: PermissionLevel; label: string; on: string }[] = [
  { level: "blocked", label: "Blocked", on: "bg-red-600 text-white" },
  { level: "confirm", label: "Ask First", on: "bg-blue-600 text-white" },
  { level: "auto", label: "Auto", on: "bg-green-600 text-white" },
];

export function PermissionRows() {
  const levels = usePermissionStore((state) => state.globalPermissions);
  const setLevel = usePermissionStore((state) => state.setGlobalPermission);
  const choose = (category: ToolCategory, level: PermissionLevel) => {
    setLevel(category, level);
    if (category === "desktop" && level === "blocked") useComputerUseStore.getState().setEnabled(false);
  };
  return (
    <ul className="space-y-2">
      {PERMISSION_ROWS.map((row) => {
        const Icon = row.icon;
        return (
          <li key={row.key} data-permission-row={row.key} className="flex items-center gap-3">
            <span aria-hidden="true" data-risk={row.risk} className={`h-2 w-2 shrink-0 rounded-full ${RISK_DOT[row.risk]}`} />
            <Icon aria-hidden="true" className="h-4 w-4 shrink-0 opacity-70" />
            <span className="min-w-0 flex-1">
              <span className="block font-medium">{row.label}</span>
              <span className="block text-xs opacity-70">{row.description}</span>
            </span>
            <span className="flex shrink-0 gap-1" role="group" aria-label={row.label}>
              {LEVELS.map((choice) => (
                <button
                  key={choice.level}
                  type="button"
                  aria-pressed={levels[row.key] === choice.level}
                  className={`rounded px-2 py-0.5 text-xs ${levels[row.key] === choice.level ? choice.on : "opacity-70 hover:opacity-100"}`}
                  onClick={() => choose(row.key, choice.level)}
                >
                  {choice.label}
                </button>
              ))}
            </span>
          </li>
        );
      })}
    </ul>
  );
}
