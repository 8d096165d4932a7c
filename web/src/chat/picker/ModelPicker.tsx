// The chat header's model picker: a trigger with the picked model and a list
// grouped, marked, searchable and driven by the keyboard.
import { ChevronDown, Search } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useUiStore } from "../../stores/ui_store";
import { modelsOfMode, refreshModelInventory, useModelStore, type ModelRecord } from "../../models";
import { enabledOrSwitchedOffIds, useProviderStore } from "../../providers";
import { useSettingsStore } from "../../stores/settings_store";
import { groupPickerModels, movePickerHighlight, type PickerGrouping } from "./picker_groups";
import { switchToModel, unloadAllFromPicker } from "./picker_switch";
import { PICKER_TEXTS, answeredByNote, filterPickerModels, modelMarks, type PickerChip } from "./picker_texts";
import { logger } from "../../bridge/logger";

const CHIPS: PickerChip[] = ["marked", "vision", "thinking", "free"];

export interface ModelPickerProps {
  /** A message waits for a model: the list opens with the note. */
  waitingSend?: boolean;
  /** The model that wrote the answers so far, when it is another one. */
  answeredBy?: string | null;
  /** The coding surface hides cloud models that cannot call tools. */
  codingSurface?: boolean;
  onPicked?: (name: string) => void;
}

function shownName(row: ModelRecord): string {
  return row.displayName ?? row.model ?? row.name;
}

function safeGrouping(rows: readonly ModelRecord[], slotHolder: string | null, entryNames: Map<string, string>): PickerGrouping | null {
  try {
    return groupPickerModels(rows, { slotHolder, entryNames });
  } catch (error) {
    logger.error("[ModelSelector] grouping the model list threw, falling back to a flat ungrouped list", { error });
    return null;
  }
}

export function ModelPicker({ waitingSend = false, answeredBy = null, codingSurface = false, onPicked }: ModelPickerProps) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [chips, setChips] = useState<PickerChip[]>([]);
  const [highlight, setHighlight] = useState(0);
  const [problem, setProblem] = useState<string | null>(null);
  const [groupRetry, setGroupRetry] = useState(0);
  const models = useModelStore((state) => state.models);
  const activeModel = useModelStore((state) => state.activeModel);
  const appMode = useSettingsStore((state) => state.settings.appMode);
  const entries = useProviderStore((state) => state.openaiEntries);
  const engineOptedOut = useProviderStore((state) => state.engineOptedOut);
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (waitingSend) setOpen(true);
  }, [waitingSend]);

  const cloudMode = appMode === "cloud";
  const modeRows = useMemo(() => modelsOfMode(models, cloudMode ? "cloud" : "local").filter((row) => row.type === "text"), [models, cloudMode]);
  const hiddenNoTools = codingSurface ? modeRows.filter((row) => row.provider === "re-durer" && row.supportsTools === false).length : 0;
  const visibleRows = codingSurface && hiddenNoTools ? modeRows.filter((row) => !(row.provider === "re-durer" && row.supportsTools === false)) : modeRows;
  const filtered = useMemo(() => filterPickerModels(visibleRows, query, chips), [visibleRows, query, chips]);
  const entryNames = useMemo(() => new Map(entries.map((entry) => [entry.entryId, entry.name])), [entries]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const grouping = useMemo(() => safeGrouping(filtered, activeModel, entryNames), [filtered, activeModel, entryNames, groupRetry]);
  const flat = grouping ? grouping.groups.flatMap((group) => group.models) : filtered;
  const active = models.find((row) => row.name === activeModel);
  const noBackend = enabledOrSwitchedOffIds().length === 0 && entries.every((entry) => !entry.enabled);

  const pick = async (row: ModelRecord) => {
    setOpen(false);
    setProblem(null);
    onPicked?.(row.name);
    const outcome = await switchToModel(row.name);
    if (outcome.problem) setProblem(outcome.problem);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      setOpen(false);
      return;
    }
    if (event.key === "Enter") {
      const row = flat[highlight];
      if (row) void pick(row);
      event.preventDefault();
      return;
    }
    const typing = event.target instanceof HTMLInputElement;
    const next = movePickerHighlight(highlight, event.key, flat.length, typing);
    if (next !== null) {
      setHighlight(next);
      event.preventDefault();
    }
  };

  const toggleChip = (chip: PickerChip) =>
    setChips((current) => (current.includes(chip) ? current.filter((entry) => entry !== chip) : [...current, chip]));

  const renderRow = (row: ModelRecord) => {
    const index = flat.indexOf(row);
    const marks = modelMarks(row);
    return (
      <button
        key={row.name}
        type="button"
        role="option"
        aria-selected={index === highlight}
        data-model={row.name}
        className={`flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm ${index === highlight ? "bg-white/10" : ""}`}
        onMouseEnter={() => setHighlight(index)}
        onClick={() => void pick(row)}
      >
        <span className="flex-1 truncate">{shownName(row)}</span>
        {marks.chatOnly && <span title={PICKER_TEXTS.chatOnlyTip} className="text-xs opacity-70">{PICKER_TEXTS.chatOnly}</span>}
        {marks.readsImages && <span className="text-xs opacity-70">{PICKER_TEXTS.readsImages}</span>}
        {marks.thinking && <span className="text-xs opacity-70">{marks.thinking}</span>}
        {marks.context && <span className="text-xs opacity-70">{marks.context}</span>}
        {marks.limitedCapacity && <span title={PICKER_TEXTS.limitedCapacityTip} className="text-xs opacity-70">{PICKER_TEXTS.limitedCapacity}</span>}
      </button>
    );
  };

  const emptyText = noBackend ? PICKER_TEXTS.noBackend : modeRows.length === 0 ? PICKER_TEXTS.noModels : PICKER_TEXTS.noMatch;

  return (
    <div className="relative" data-kh-model-picker>
      <button
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        className="flex items-center gap-1 rounded px-2 py-1 text-sm hover:bg-white/5"
        onClick={() => {
          // Opening the list reads it again: a backend whose address arrived
          // after the first listing shows its models.
          if (!open) void refreshModelInventory();
          setOpen((value) => !value);
        }}
      >
        {active ? shownName(active) : activeModel ?? PICKER_TEXTS.chooseModel}
        <ChevronDown size={14} />
      </button>
      {problem && (
        <p role="alert" className="mt-1 max-w-sm text-xs text-amber-400">
          {problem}
        </p>
      )}
      {open && (
        <div className="absolute z-40 mt-1 w-96 rounded-lg border border-white/10 bg-neutral-900 p-2 shadow-xl" onKeyDown={onKeyDown}>
          {waitingSend && <p className="mb-2 text-xs">{modeRows.length ? PICKER_TEXTS.sendWaits : PICKER_TEXTS.sendWaitsNoneListed}</p>}
          {answeredBy && answeredBy !== activeModel && <p className="mb-2 text-xs opacity-80">{answeredByNote(answeredBy)}</p>}
          {cloudMode && <p className="mb-2 text-xs opacity-80">{PICKER_TEXTS.cloudNote}</p>}
          {!cloudMode && engineOptedOut && (
            <p className="mb-2 text-xs">
              {PICKER_TEXTS.engineMissing}{" "}
              <button type="button" className="underline" onClick={() => useUiStore.getState().openSettingsAt("backends")}>
                {PICKER_TEXTS.openBackends}
              </button>
            </p>
          )}
          <label className="mb-2 flex items-center gap-1 rounded bg-white/5 px-2">
            <Search size={14} />
            <input
              autoFocus
              aria-label="Search models"
              placeholder="Search models"
              className="w-full bg-transparent py-1 text-sm outline-none"
              value={query}
              onChange={(event) => {
                setQuery(event.target.value);
                setHighlight(0);
              }}
            />
          </label>
          <div className="mb-2 flex gap-1">
            {CHIPS.map((chip) => (
              <button
                key={chip}
                type="button"
                aria-pressed={chips.includes(chip)}
                className={`rounded-full px-2 text-xs ${chips.includes(chip) ? "bg-white/20" : "bg-white/5"}`}
                onClick={() => toggleChip(chip)}
              >
                {chip}
              </button>
            ))}
          </div>
          {!grouping && (
            <p className="mb-2 text-xs">
              {PICKER_TEXTS.groupingFailed}{" "}
              <button type="button" className="underline" onClick={() => setGroupRetry((count) => count + 1)}>
                {PICKER_TEXTS.retry}
              </button>
            </p>
          )}
          <div ref={listRef} role="listbox" aria-label="Models" className="max-h-80 overflow-y-auto">
            {flat.length === 0 && <p className="p-2 text-sm opacity-80">{emptyText}</p>}
            {grouping
              ? grouping.groups.map((group) => (
                  <div key={group.heading} role="group" aria-label={group.heading}>
                    {grouping.showHeadings && <div className="px-2 pt-2 text-xs uppercase opacity-70">{group.heading}</div>}
                    {group.models.map(renderRow)}
                  </div>
                ))
              : filtered.map(renderRow)}
          </div>
          {hiddenNoTools > 0 && <p className="mt-1 text-xs opacity-70">{`${hiddenNoTools}${PICKER_TEXTS.hiddenNoTools}`}</p>}
          {!cloudMode && (
            <button
              type="button"
              className="mt-2 text-xs underline"
              onClick={async () => {
                const failure = await unloadAllFromPicker();
                if (failure) setProblem(failure);
              }}
            >
              {PICKER_TEXTS.unloadAll}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
