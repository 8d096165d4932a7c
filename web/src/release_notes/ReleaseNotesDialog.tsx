// The release notes of the running version: shown once after an update, or
// again when the user reopens them.
import { Modal, ModalActions, ModalButton } from "../ui/Modal";
import { useSettingsStore } from "../stores/settings_store";
import { useUiStore } from "../stores/ui_store";
import { hasCloudAccess, useCloudAccountStore } from "../stores/cloud_account_store";
import { APP_VERSION } from "../version";
import { lineText, noteFor, type ReleaseNote } from "./notes";
import { shouldShowNotes, useReleaseNotesStore } from "./release_notes_store";
import { Wordmark } from "./Wordmark";

// Cloud mode when the account may use it, else the cloud gate.
export function turnOnCloud(): void {
  if (hasCloudAccess(useCloudAccountStore.getState())) {
    useSettingsStore.getState().updateSettings({ appMode: "cloud" });
  } else {
    useUiStore.getState().setCloudGateOpen(true);
  }
}

export function ReleaseNotesView({ note, onClose }: { note: ReleaseNote; onClose: () => void }) {
  const cloudMode = useSettingsStore((state) => state.settings.appMode === "cloud");
  return (
    <Modal open onClose={onClose} title={<><Wordmark /> {`v${note.version}`}</>} maxWidth="max-w-lg">
      <div data-kh-release-notes className="space-y-3 text-sm text-neutral-200">
        <p className="font-medium text-neutral-100">{note.headline}</p>
        <ul className="list-disc space-y-1 pl-5">
          {note.lines.map((line, i) => (
            <li key={i}>{lineText(line, "heading")}</li>
          ))}
        </ul>
        {note.details?.map((group) => (
          <div key={group.title}>
            <div className="text-xs font-semibold uppercase tracking-wide text-neutral-400">{group.title}</div>
            <ul className="mt-1 list-disc space-y-0.5 pl-5 text-neutral-300">
              {group.items.map((item, i) => (
                <li key={i}>{lineText(item)}</li>
              ))}
            </ul>
          </div>
        ))}
        {note.cloud && (
          <div className="rounded-md border border-white/10 p-3">
            <ul className="space-y-1">
              {note.cloud.lines.map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
            <p className="mt-2 text-xs text-neutral-400">{note.cloud.measured}</p>
            <p className="mt-1 text-xs text-neutral-400">{note.cloud.note}</p>
          </div>
        )}
      </div>
      <ModalActions>
        {!cloudMode && (
          <ModalButton
            onClick={() => {
              onClose();
              turnOnCloud();
            }}
          >
            Turn on Cloud
          </ModalButton>
        )}
        <ModalButton variant="primary" onClick={onClose}>
          Got it
        </ModalButton>
      </ModalActions>
    </Modal>
  );
}

// The shell's dialog: this version's note when it is unseen or reopened.
export function ReleaseNotesDialog({ version = APP_VERSION }: { version?: string }) {
  const lastSeen = useReleaseNotesStore((state) => state.lastNotesVersion);
  const reopened = useReleaseNotesStore((state) => state.reopened);
  const note = noteFor(version);
  if (!note || !(reopened || shouldShowNotes(version, lastSeen, true))) return null;
  return <ReleaseNotesView note={note} onClose={() => useReleaseNotesStore.getState().markNotesSeen(version)} />;
}
