// The page's navigation: a column with the tabs and the selected tab's
// section links on wide windows, a sticky row of tabs on narrow ones.
import { ArrowLeft } from "lucide-react";
import { useUiStore } from "../../stores/ui_store";
import { sectionAnchor } from "../controls";
import { SETTINGS_TABS, type SettingsTabId } from "./tabs";

export function scrollToSection(title: string): void {
  document.getElementById(sectionAnchor(title))?.scrollIntoView({ behavior: "smooth", block: "start" });
}

function TabButton({ id, label, selected, choose, wide }: { id: SettingsTabId; label: string; selected: boolean; choose: (tab: SettingsTabId) => void; wide: boolean }) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={selected}
      data-kh-settings-tab={id}
      onClick={() => choose(id)}
      className={`${wide ? "w-full text-left" : "shrink-0"} rounded-md px-3 py-1.5 text-sm ${
        selected ? "bg-white/10 font-semibold" : "opacity-75 hover:bg-white/5 hover:opacity-100"
      }`}
    >
      {label}
    </button>
  );
}

export function WideNav({ tab, choose, sectionTitles }: { tab: SettingsTabId; choose: (tab: SettingsTabId) => void; sectionTitles: string[] }) {
  return (
    <nav aria-label="Settings" data-kh-settings-nav="wide" className="sticky top-0 w-[200px] shrink-0 self-start space-y-3 p-4">
      <button type="button" className="kh-control" onClick={() => useUiStore.getState().setView("chat")}>
        <ArrowLeft size={14} aria-hidden="true" />
        Back to chat
      </button>
      <h1 className="t-display">Settings</h1>
      <div role="tablist" aria-orientation="vertical" className="space-y-1">
        {SETTINGS_TABS.map((entry) => (
          <div key={entry.id}>
            <TabButton id={entry.id} label={entry.label} selected={entry.id === tab} choose={choose} wide />
            {entry.id === tab && sectionTitles.length > 0 && (
              <ul className="mb-2 ml-3 mt-1 space-y-0.5 border-l border-white/10 pl-2 text-xs">
                {sectionTitles.map((title) => (
                  <li key={title}>
                    <a
                      href={`#${sectionAnchor(title)}`}
                      className="block truncate py-0.5 opacity-70 hover:opacity-100"
                      onClick={(event) => {
                        event.preventDefault();
                        scrollToSection(title);
                      }}
                    >
                      {title}
                    </a>
                  </li>
                ))}
              </ul>
            )}
          </div>
        ))}
      </div>
    </nav>
  );
}

export function NarrowNav({ tab, choose }: { tab: SettingsTabId; choose: (tab: SettingsTabId) => void }) {
  return (
    <div data-kh-settings-nav="narrow" className="sticky top-0 z-10 space-y-2 bg-[var(--color-kh-canvas,#141414)] px-4 pb-2 pt-4">
      <h1 className="t-display">Settings</h1>
      <div role="tablist" aria-orientation="horizontal" className="flex gap-1 overflow-x-auto">
        {SETTINGS_TABS.map((entry) => (
          <TabButton key={entry.id} id={entry.id} label={entry.label} selected={entry.id === tab} choose={choose} wide={false} />
        ))}
      </div>
    </div>
  );
}
