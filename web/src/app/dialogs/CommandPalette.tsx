// The command palette (Ctrl+K): every action of the shell, searchable.
import { Search } from "lucide-react";
import { useMemo, useState, type KeyboardEvent } from "react";
import { isDesktopShell } from "../../bridge/shell";
import { Modal } from "../../ui/Modal";
import { exportActiveChat, focusChatInput, goTo, newConversation, openCompare, quitApp, showShortcuts, toggleTheme } from "../actions";
import { CLOUD_PROVIDER_ID, bareModelName, providerOfRow } from "../logic/mode_rules";
import { filterPalette, paletteEntries, type PaletteEntry, type PaletteModel } from "../logic/palette";
import { models as modelPort, type ShellModelRow } from "../ports";
import { useUiStore } from "../../stores/ui_store";
import { useAppMode, useShellModels } from "../shell/use_shell_state";

function paletteModel(row: ShellModelRow): PaletteModel {
  return {
    name: row.name,
    label: row.displayName || row.model || bareModelName(row.name),
    cloud: providerOfRow(row) === CLOUD_PROVIDER_ID,
    mark: row.unrestricted ? "unrestricted" : row.unfiltered ? "unfiltered" : undefined,
  };
}

function PaletteBody({ onClose }: { onClose: () => void }) {
  const mode = useAppMode();
  const shellModels = useShellModels();
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const entries = useMemo(
    () =>
      paletteEntries(
        {
          mode,
          inShell: isDesktopShell(),
          models: shellModels.models.filter((row) => row.type !== "image" && row.type !== "video").map(paletteModel),
          activeModel: shellModels.activeModel,
          query,
        },
        {
          newConversation: () => newConversation(),
          focusChatInput,
          exportChat: () => void exportActiveChat(),
          goTo,
          openCompare,
          toggleSidebar: () => useUiStore.getState().toggleSidebar(),
          toggleTheme,
          useModel: (name) => modelPort()?.setActiveModel(name),
          showShortcuts,
          quit: quitApp,
        },
      ),
    [mode, shellModels, query],
  );
  const shown = useMemo(() => filterPalette(entries, query), [entries, query]);
  const current = Math.min(highlight, Math.max(0, shown.length - 1));

  const run = (entry: PaletteEntry | undefined) => {
    if (!entry) return;
    onClose();
    setTimeout(entry.run, 0);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const count = shown.length;
    if (event.key === "ArrowDown" && count) setHighlight((current + 1) % count);
    else if (event.key === "ArrowUp" && count) setHighlight((current - 1 + count) % count);
    else if (event.key === "Home") setHighlight(0);
    else if (event.key === "End") setHighlight(Math.max(0, count - 1));
    else if (event.key === "Enter") run(shown[current]);
    else return;
    event.preventDefault();
  };

  const showGroups = !query.trim();
  return (
    <div data-kh-command-palette className="flex flex-col" onKeyDown={onKeyDown}>
      <div className="flex items-center gap-2 border-b border-white/10 px-3 py-2">
        <Search size={14} className="opacity-60" />
        <input
          data-autofocus
          aria-label="Search actions…"
          placeholder="Search actions…"
          className="flex-1 bg-transparent text-sm outline-none"
          value={query}
          onChange={(event) => {
            setQuery(event.target.value);
            setHighlight(0);
          }}
        />
      </div>
      <div role="listbox" aria-label="Actions" className="max-h-80 overflow-y-auto p-1">
        {shown.length === 0 && <p className="px-3 py-4 text-sm opacity-70">No matching action</p>}
        {shown.map((entry, index) => (
          <div key={entry.id}>
            {showGroups && (index === 0 || shown[index - 1].group !== entry.group) && (
              <div className="t-label px-3 pb-1 pt-2 opacity-70">{entry.group}</div>
            )}
            <button
              type="button"
              role="option"
              aria-selected={index === current}
              data-kh-palette-entry={entry.id}
              className={`flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-left text-sm ${index === current ? "bg-white/10" : ""}`}
              onMouseEnter={() => setHighlight(index)}
              onClick={() => run(entry)}
            >
              <span className="flex-1">{entry.label}</span>
              {entry.mark && <span className="text-xs opacity-70">{entry.mark}</span>}
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}

export function CommandPalette({ open, onClose }: { open: boolean; onClose: () => void }) {
  return (
    <Modal open={open} onClose={onClose} ariaLabel="Command palette" hideHeader panelPad="p-0" maxWidth="max-w-xl">
      {open && <PaletteBody onClose={onClose} />}
    </Modal>
  );
}
