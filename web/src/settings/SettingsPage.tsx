// The Settings page: four tabs, each a column of collapsible sections with
// the reset block at its foot.
import { useEffect, useRef, useState } from "react";
import { useAppMode } from "../app/shell/use_shell_state";
import { isMacOS } from "../bridge/shell";
import { useComfyInstallStore } from "../comfy/install_store";
import { FEATURE_FLAGS } from "../chat/send/prompts";
import { useProviderStore } from "../providers/provider_store";
import { useUiStore } from "../stores/ui_store";
import { SectionBox } from "./controls";
import { ResetBlock } from "./frame/ResetBlock";
import { tabSections, type SectionConditions } from "./frame/section_table";
import { NarrowNav, scrollToSection, WideNav } from "./frame/SettingsNav";
import { FOCUS_SCROLL_MS, readFocus, readStoredTab, SCROLLED_SECTIONS, storeTab, type SettingsFocus, type SettingsTabId } from "./frame/tabs";
import { useWideLayout } from "./frame/use_wide_layout";

// The focus request is taken once, when the page opens.
function useOpeningFocus(): SettingsFocus | null {
  const [focus] = useState(() => readFocus(useUiStore.getState().settingsFocus));
  useEffect(() => {
    if (useUiStore.getState().settingsFocus !== null) useUiStore.setState({ settingsFocus: null });
  }, []);
  useEffect(() => {
    const title = focus?.section ? SCROLLED_SECTIONS[focus.section] : undefined;
    if (!title) return;
    const timer = setTimeout(() => scrollToSection(title), FOCUS_SCROLL_MS);
    return () => clearTimeout(timer);
  }, [focus]);
  return focus;
}

export function SettingsPage() {
  const focus = useOpeningFocus();
  const [tab, setTab] = useState<SettingsTabId>(() => focus?.tab ?? readStoredTab());
  const root = useRef<HTMLDivElement>(null);
  const wide = useWideLayout(root);
  const managedEngine = useProviderStore((state) => !!state.providers.openai?.enabled && !!state.providers.openai?.managed);
  const cloudMode = useAppMode() === "cloud";
  const comfyInstallRunning = useComfyInstallStore((state) => state.phase !== "idle" && state.phase !== "error");

  const conditions: SectionConditions = {
    mac: isMacOS(),
    managedEngine,
    agentMode: FEATURE_FLAGS.AGENT_MODE,
    agentWorkflows: FEATURE_FLAGS.AGENT_WORKFLOWS,
    cloudMode,
    focusSection: focus?.section,
    comfyInstallRunning,
  };
  const sections = tabSections(tab, conditions);

  const choose = (next: SettingsTabId) => {
    setTab(next);
    storeTab(next);
  };

  return (
    <div ref={root} data-kh-view="SettingsPage" data-kh-layout={wide ? "wide" : "narrow"} className="h-full overflow-y-auto">
      <div className={wide ? "flex min-h-full" : ""}>
        {wide ? <WideNav tab={tab} choose={choose} sectionTitles={sections.map((entry) => entry.title)} /> : <NarrowNav tab={tab} choose={choose} />}
        <div role="tabpanel" data-kh-settings-panel={tab} className="w-full max-w-[640px] space-y-3 p-4">
          {sections.map((entry) => (
            <SectionBox key={`${tab}:${entry.title}`} title={entry.title} defaultOpen={entry.defaultOpen}>
              {entry.body()}
            </SectionBox>
          ))}
          <ResetBlock tab={tab} />
        </div>
      </div>
    </div>
  );
}
