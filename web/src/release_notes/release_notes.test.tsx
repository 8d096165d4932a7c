// The show rule, the text forms, the built-in list and the dialog's actions.
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BUILT_IN_PITCH_FIGURES } from "../site/site_config";
import { useCloudAccountStore } from "../stores/cloud_account_store";
import { useSettingsStore } from "../stores/settings_store";
import { useUiStore } from "../stores/ui_store";
import { cloudBlock, lineText, noteFor, releaseNotes } from "./notes";
import { ReleaseNotesDialog } from "./ReleaseNotesDialog";
import { RELEASE_NOTES_KEY, shouldShowNotes, useReleaseNotesStore } from "./release_notes_store";
import { Wordmark } from "./Wordmark";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mounted: { root: Root; host: HTMLElement }[] = [];
function render(element: ReactElement) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  act(() => root.render(element));
  mounted.push({ root, host });
  return {
    container: host,
    rerender: (next: ReactElement) => act(() => root.render(next)),
    unmount: () => act(() => root.unmount()),
  };
}
const hasText = (text: string) => document.body.textContent!.includes(text);
function click(text: string) {
  const button = [...document.querySelectorAll("button")].find((b) => b.textContent === text);
  if (!button) throw new Error(`no button "${text}"`);
  act(() => button.click());
}

afterEach(() => {
  for (const { root, host } of mounted.splice(0)) {
    act(() => root.unmount());
    host.remove();
  }
});

beforeEach(() => {
  localStorage.clear();
  useReleaseNotesStore.setState({ lastNotesVersion: null, reopened: false });
});

describe("show rule", () => {
  it.each([
    { current: "3.0.7", seen: "3.0.6", enabled: true, shows: true },
    { current: "3.0.7", seen: null, enabled: true, shows: true },
    { current: "3.0.7", seen: "3.0.7", enabled: true, shows: false },
    { current: "3.0.7", seen: "3.0.6", enabled: false, shows: false },
    // A version without a note never shows, whatever was seen.
    { current: "3.0.11", seen: "3.0.6", enabled: true, shows: false },
    { current: "3.0.11", seen: null, enabled: true, shows: false },
  ])("running $current, seen $seen, enabled $enabled → $shows", ({ current, seen, enabled, shows }) => {
    expect(shouldShowNotes(current, seen, enabled)).toBe(shows);
  });

  it("markNotesSeen stops the notes and is the only thing persisted", () => {
    useReleaseNotesStore.setState({ lastNotesVersion: "3.0.6" });
    expect(shouldShowNotes("3.0.7", useReleaseNotesStore.getState().lastNotesVersion, true)).toBe(true);
    useReleaseNotesStore.getState().reopen();
    useReleaseNotesStore.getState().markNotesSeen("3.0.7");
    expect(useReleaseNotesStore.getState()).toMatchObject({ lastNotesVersion: "3.0.7", reopened: false });
    expect(shouldShowNotes("3.0.7", useReleaseNotesStore.getState().lastNotesVersion, true)).toBe(false);
    expect(JSON.parse(localStorage.getItem(RELEASE_NOTES_KEY)!).state).toEqual({ lastNotesVersion: "3.0.7" });
  });
});

describe("notes and text forms", () => {
  it("holds fifteen notes, newest first", () => {
    expect(releaseNotes().map((n) => n.version)).toEqual([
      "3.0.7", "3.0.6", "3.0.5", "3.0.4", "3.0.3", "3.0.2", "3.0.1", "3.0.0",
      "2.6.9", "2.6.8", "2.6.7", "2.6.6", "2.6.5", "2.6.4", "2.6.3",
    ]);
    expect(noteFor("3.0.11")).toBeNull();
    expect(releaseNotes().filter((n) => n.cloud).map((n) => n.version)).toEqual(["3.0.0"]);
  });

  it.each([
    { line: "Plain.", form: "text" as const, text: "Plain." },
    { line: "Plain.", form: "heading" as const, text: "Plain." },
    { line: { title: "Terminal", detail: "Press Ctrl+`." }, form: "text" as const, text: "Press Ctrl+`." },
    { line: { title: "Terminal", detail: "Press Ctrl+`." }, form: "heading" as const, text: "Terminal: Press Ctrl+`." },
  ])("$form form of $line", ({ line, form, text }) => {
    expect(lineText(line, form)).toBe(text);
  });

  it("computes the cloud block from the site's figures with thousands separators", () => {
    const block = cloudBlock({ ...BUILT_IN_PITCH_FIGURES, flashDailyTokens: 1234567, measuredChatModels: 3 });
    expect(block.lines.join("\n")).toContain("1,234,567 free tokens");
    expect(block.measured).toBe("We measured 3 chat models before listing them.");
  });

  it("renders the wordmark with or without its inner part", () => {
    const { container, rerender } = render(<Wordmark className="big" />);
    expect(container.innerHTML).toBe('<span class="velto-wordmark big">VELTO<span class="velto-wordmark-ai"> AI</span></span>');
    rerender(<Wordmark withAi={false} />);
    expect(container.innerHTML).toBe('<span class="velto-wordmark">VELTO</span>');
  });
});

describe("dialog", () => {
  it("shows an unseen note once and again after reopen", () => {
    useReleaseNotesStore.setState({ lastNotesVersion: "3.0.6" });
    render(<ReleaseNotesDialog version="3.0.7" />);
    expect(hasText(noteFor("3.0.7")!.headline)).toBe(true);
    click("Got it");
    expect(hasText(noteFor("3.0.7")!.headline)).toBe(false);
    expect(useReleaseNotesStore.getState().lastNotesVersion).toBe("3.0.7");
    act(() => useReleaseNotesStore.getState().reopen());
    expect(hasText(noteFor("3.0.7")!.headline)).toBe(true);
  });

  it("Turn on Cloud switches mode with access, else opens the cloud gate", () => {
    const cases = [
      { access: false, mode: "local", gate: true },
      { access: true, mode: "cloud", gate: false },
    ];
    for (const c of cases) {
      useSettingsStore.getState().updateSettings({ appMode: "local" });
      useUiStore.setState({ cloudGateOpen: false });
      useCloudAccountStore.setState(
        c.access ? { status: "signed-in", user: { id: "u" } as never, accessGranted: true } : { status: "signed-out", user: null, accessGranted: false },
      );
      useReleaseNotesStore.setState({ lastNotesVersion: null, reopened: false });
      const { unmount } = render(<ReleaseNotesDialog version="3.0.0" />);
      click("Turn on Cloud");
      expect(useSettingsStore.getState().settings.appMode).toBe(c.mode);
      expect(useUiStore.getState().cloudGateOpen).toBe(c.gate);
      unmount();
    }
  });
});
