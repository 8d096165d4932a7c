// The Models view ("the Model Manager"): what is installed, by category, and
// the built-in catalogues to get new models from. Other views open it on a
// tab, a category and a model to find (`openModelManagerAt`).
import { Gauge, RefreshCw } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { getGpuMemoryGb } from "../backends/ollama/machine";
import { useUiStore } from "../stores/ui_store";
import { useSettingsStore } from "../stores/settings_store";
import { StatusLine } from "../ui/StatusLine";
import { formatBytes } from "../ui/format";
import { CATEGORIES, type CategoryId } from "./categories";
import { getNewCatalogue, itemMatches, type GetNewItem } from "./catalogue";
import { useModelManagerFocus } from "./focus";
import { GetNewCard } from "./GetNewCard";
import { InstalledRow } from "./InstalledRow";
import { countByCategory, entriesOf, matchesSearch, totalBytes, type InstalledEntry } from "./installed";
import type { SourceProblem } from "./load_installed";
import { landingCategory } from "./landing";
import type { ManagerTab } from "./target";
import { useGrowingList } from "./grow_list";
import { useInstalled } from "./use_installed";

const NO_ITEMS: GetNewItem[] = [];

function installedNames(entries: readonly InstalledEntry[]): Set<string> {
  return new Set(entries.map((entry) => entry.fileName.toLowerCase()));
}

function isInstalled(item: GetNewItem, names: ReadonlySet<string>): boolean {
  if (item.kind === "gguf") return names.has(item.model.filename.toLowerCase());
  if (item.kind === "voice") return names.has(item.voice.toLowerCase());
  return item.files.length > 0 && item.files.every((file) => names.has(file.filename.toLowerCase()));
}

function ProblemLine({ problem, onRetry }: { problem: SourceProblem; onRetry: () => void }) {
  const openSettingsAt = useUiStore((s) => s.openSettingsAt);
  return (
    <div data-kh-models-problem="" className="mb-3 flex flex-wrap items-center gap-2 rounded-md border border-amber-500/30 px-3 py-2 text-xs">
      <span className="flex-1" role="alert">
        {problem.text}
      </span>
      <button type="button" className="kh-control text-xs" onClick={onRetry}>
        Refresh
      </button>
      {problem.action === "pick-folder" && (
        <button type="button" className="kh-control text-xs" onClick={() => openSettingsAt("storage")}>
          Pick another folder
        </button>
      )}
      {problem.action === "start-comfyui" && (
        <button type="button" className="kh-control text-xs" onClick={() => openSettingsAt({ tab: "backends", section: "comfyui" })}>
          Open ComfyUI settings
        </button>
      )}
    </div>
  );
}

export function ModelManagerView() {
  const installed = useInstalled();
  const [tab, setTab] = useState<ManagerTab>("installed");
  const request = useModelManagerFocus((s) => s.request);
  // The catalogue is read only when Get new shows or a request needs it.
  const [catalogueWanted, setCatalogueWanted] = useState(false);
  const catalogue = useMemo(() => (catalogueWanted || tab === "new" || request ? getNewCatalogue() : NO_ITEMS), [catalogueWanted, tab, request]);
  const [category, setCategory] = useState<CategoryId>("chat");
  const [search, setSearch] = useState("");
  const [found, setFound] = useState("");
  const [cardGb, setCardGb] = useState<number | null>(null);
  const appMode = useSettingsStore((s) => s.settings.appMode);

  useEffect(() => {
    let live = true;
    void getGpuMemoryGb().then((gb) => live && setCardGb(gb > 0 ? gb : null));
    return () => {
      live = false;
    };
  }, []);

  // A request from another view: its tab, its category and the model to find.
  useEffect(() => {
    if (!request) return;
    const taken = useModelManagerFocus.getState().take();
    if (!taken) return;
    setCatalogueWanted(true);
    setTab(taken.tab);
    setCategory(landingCategory(taken, installed.entries, catalogue));
    setSearch(taken.find);
    setFound(taken.find);
  }, [request, installed.entries, catalogue]);

  const names = useMemo(() => installedNames(installed.entries), [installed.entries]);
  const counts = useMemo(() => {
    if (tab === "installed") return countByCategory(installed.entries);
    const byCategory = countByCategory([]);
    for (const item of catalogue) byCategory[item.category] += 1;
    return byCategory;
  }, [tab, installed.entries, catalogue]);

  const rows = useMemo(() => entriesOf(installed.entries, category, search), [installed.entries, category, search]);
  const items = useMemo(() => catalogue.filter((item) => item.category === category && itemMatches(item, search)), [catalogue, category, search]);
  const problems = installed.problems.filter((p) => p.categories.length === 0 || p.categories.includes(category));
  // The rows of the model asked for: those named exactly so, else those its words match.
  const isFound = useMemo(() => {
    if (!found) return () => false;
    const wanted = found.trim().toLowerCase();
    const exact = (names: readonly string[]) => names.some((name) => name.toLowerCase() === wanted);
    const namesOf = (x: InstalledEntry | GetNewItem) => ("names" in x ? [x.title, ...x.names] : [x.label, x.fileName]);
    const anyExact = tab === "installed" ? rows.some((entry) => exact(namesOf(entry))) : items.some((item) => exact(namesOf(item)));
    return (x: InstalledEntry | GetNewItem) => (anyExact ? exact(namesOf(x)) : "names" in x ? itemMatches(x, found) : matchesSearch(x, found));
  }, [found, tab, rows, items]);
  const foundIndex = found ? rows.findIndex((entry) => isFound(entry)) : -1;
  const { shown, endRef } = useGrowingList(rows.length, `${tab}/${category}/${search}`, foundIndex + 1);

  // Bring the model that was asked for into view once it is listed.
  useEffect(() => {
    if (!found) return;
    document.querySelector("[data-kh-view='ModelManager'] [data-kh-found]")?.scrollIntoView({ block: "nearest" });
  }, [found, rows.length, items.length, tab, category]);

  // Moving on from a model that was asked for drops its search.
  const leaveFound = () => {
    if (found && search === found) setSearch("");
    setFound("");
  };
  const chooseTab = (next: ManagerTab) => {
    setTab(next);
    leaveFound();
  };

  return (
    <div data-kh-view="ModelManager" data-kh-tab={tab} data-kh-category={category} className="flex h-full flex-col overflow-hidden p-6">
      <div className="mb-4 flex flex-wrap items-center gap-2">
        <h1 className="mr-2 text-lg font-semibold">Models</h1>
        <div role="tablist" aria-label="Models" className="mr-auto flex gap-1">
          {(["installed", "new"] as const).map((id) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              data-active={tab === id ? "true" : undefined}
              className={`kh-control text-xs ${tab === id ? "font-medium" : ""}`}
              onClick={() => chooseTab(id)}
            >
              {id === "installed" ? "Installed" : "Get new"}
            </button>
          ))}
        </div>
        <input
          type="search"
          aria-label="Search models"
          placeholder="Search models"
          className="w-56 rounded-md border border-white/10 bg-transparent px-2 py-1 text-xs"
          value={search}
          onChange={(e) => {
            setSearch(e.target.value);
            setFound("");
          }}
        />
        <button type="button" className="kh-control kh-control--icon" aria-label="Refresh" title="Read the model folders again" onClick={installed.refresh}>
          <RefreshCw size={14} />
        </button>
        <button type="button" className="kh-control text-xs" title="Measure the installed chat models" onClick={() => useUiStore.getState().setView("benchmark")}>
          <Gauge size={12} className="mr-1 inline" />
          Benchmark
        </button>
      </div>

      {appMode === "cloud" && (
        <StatusLine className="mb-3" message="This list shows the models on this machine. Cloud models are picked in the chat's model picker." />
      )}

      <div className="flex min-h-0 flex-1 gap-4">
        <nav aria-label="Model categories" className="flex w-40 shrink-0 flex-col gap-1">
          {CATEGORIES.map((c) => (
            <button
              key={c.id}
              type="button"
              data-kh-category-button={c.id}
              aria-current={category === c.id ? "true" : undefined}
              data-active={category === c.id ? "true" : undefined}
              className={`kh-control flex justify-between text-xs ${category === c.id ? "font-medium" : ""}`}
              onClick={() => {
                setCategory(c.id);
                leaveFound();
              }}
            >
              <span>{c.label}</span>
              <span className="text-neutral-400">{counts[c.id]}</span>
            </button>
          ))}
        </nav>

        <section aria-label={tab === "installed" ? "Installed models" : "Get new models"} className="min-w-0 flex-1 overflow-y-auto">
          {tab === "installed" && problems.map((p) => <ProblemLine key={p.text} problem={p} onRetry={installed.refresh} />)}
          {tab === "installed" ? (
            installed.loading && rows.length === 0 ? (
              <p className="text-xs text-neutral-400">Reading the model folders…</p>
            ) : rows.length === 0 ? (
              <p className="text-xs text-neutral-400">
                {search ? `Nothing installed matches "${search}".` : "No models of this kind are installed. Get one under Get new."}
              </p>
            ) : (
              <>
                <p className="mb-2 text-xs text-neutral-400" data-kh-list-count="">{`${rows.length} ${rows.length === 1 ? "model" : "models"}, ${formatBytes(totalBytes(rows))}`}</p>
                <ul className="space-y-1" data-kh-installed-list="">
                  {rows.slice(0, shown).map((entry) => (
                    <InstalledRow key={entry.id} entry={entry} highlighted={isFound(entry)} />
                  ))}
                  {shown < rows.length && <li ref={endRef} aria-hidden="true" className="h-8" />}
                </ul>
              </>
            )
          ) : items.length === 0 ? (
            <p className="text-xs text-neutral-400">{`"${search}" is not in the built-in catalogue, so it cannot be downloaded here. Check the spelling, or look under another category.`}</p>
          ) : (
            <ul className="space-y-2" data-kh-get-new-list="">
              {items.map((item) => (
                <GetNewCard key={item.id} item={item} installed={isInstalled(item, names)} cardGb={cardGb} highlighted={isFound(item)} />
              ))}
            </ul>
          )}
        </section>
      </div>
    </div>
  );
}
