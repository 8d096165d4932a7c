// The "ComfyUI node packs" section: the packs of ComfyUI's custom_nodes
// folder, installing one from a git link, updating and removing packs, one
// operation at a time with its live log, and restarting ComfyUI afterwards.
import { useCallback, useEffect, useState } from "react";
import { listNodePacks, installPackFromLink, removePack, updatePack, PACK_TRUST_WARNING, type NodePack, type NodePackList } from "../../comfy/node_packs";
import { useNodePackLog } from "../../comfy/node_pack_log";
import { validateRepoLink } from "../../comfy/pack_link";
import { restartComfyUI } from "../../comfy/restart";
import { thrownText } from "../../comfy/thrown_text";
import { Modal, ModalActions, ModalButton } from "../../ui/Modal";
import { CloudModeLine } from "./comfy/CloudModeLine";
import { PackRow } from "./comfy/PackRow";
import { installedText, removedText, RESTART_FAILED_TEXT, RESTARTED_TEXT, updatedText } from "./comfy/pack_texts";
import { BUTTON_CLASS, INPUT_CLASS } from "./storage/FolderField";

const SHORT_LOG_LINES = 8;
export const EXAMPLE_REPO = "https://github.com/owner/ComfyUI-SomePack";

type Outcome = { text: string; tone: "ok" | "error"; offerRestart: boolean };

function PackLog({ lines }: { lines: string[] }) {
  const [all, setAll] = useState(false);
  if (lines.length === 0) return null;
  const shown = all ? lines : lines.slice(-SHORT_LOG_LINES);
  return (
    <div className="space-y-1">
      <pre className="max-h-60 overflow-auto whitespace-pre-wrap break-all rounded bg-black/20 p-2 font-mono text-[11px]" data-kh-pack-log="">
        {shown.join("\n")}
      </pre>
      {lines.length > SHORT_LOG_LINES && (
        <button type="button" className="text-xs underline" onClick={() => setAll((was) => !was)}>
          {all ? "Show the last lines only" : `Show the full log (${lines.length} lines)`}
        </button>
      )}
    </div>
  );
}

export function ComfyNodePacksSection() {
  const [list, setList] = useState<NodePackList | null>(null);
  const [link, setLink] = useState("");
  const [linkReason, setLinkReason] = useState<string | null>(null);
  const [confirmLink, setConfirmLink] = useState<{ url: string; folder: string } | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const log = useNodePackLog();

  const refresh = useCallback(async () => setList(await listNodePacks()), []);
  useEffect(() => {
    void refresh();
  }, [refresh]);

  // Runs one operation with its label and the live log, then lists again.
  const operate = async (label: string, work: () => Promise<Omit<Outcome, "tone">>, followLog = true) => {
    setBusy(label);
    setOutcome(null);
    if (followLog) await log.start();
    try {
      setOutcome({ ...(await work()), tone: "ok" });
    } catch (error) {
      setOutcome({ text: thrownText(error), tone: "error", offerRestart: false });
    } finally {
      if (followLog) await log.stop();
      setBusy(null);
      await refresh();
    }
  };

  const askInstall = () => {
    const checked = validateRepoLink(link);
    if (!checked.ok) {
      setLinkReason(checked.reason);
      return;
    }
    setLinkReason(null);
    setConfirmLink({ url: checked.url, folder: checked.folder });
  };

  const install = (folder: string) =>
    operate(`Installing ${folder}…`, async () => {
      const name = await installPackFromLink(link);
      setLink("");
      return { text: installedText(name), offerRestart: true };
    });
  const update = (pack: NodePack) =>
    operate(`Updating ${pack.name}…`, async () => {
      await updatePack(pack);
      return { text: updatedText(pack.name), offerRestart: true };
    });
  const remove = (pack: NodePack) =>
    operate(`Moving ${pack.name} to the trash…`, async () => {
      const restarted = await removePack(pack);
      return { text: removedText(pack.name, restarted, pack.enabled), offerRestart: pack.enabled && !restarted };
    });
  const restart = () =>
    operate(
      "Restarting ComfyUI…",
      async () => {
        await restartComfyUI(RESTART_FAILED_TEXT);
        return { text: RESTARTED_TEXT, offerRestart: false };
      },
      false,
    );

  if (!list) return <p className="text-xs opacity-70">Checking...</p>;
  if (!list.available) {
    return (
      <div className="space-y-2">
        <CloudModeLine />
        <div className="flex items-start gap-2">
          <p className="flex-1 whitespace-pre-wrap text-xs text-amber-400" data-kh-packs-unavailable="">
            {list.reason}
          </p>
          <RefreshButton disabled={busy !== null} onClick={() => void refresh()} />
        </div>
      </div>
    );
  }

  return (
    <div className="space-y-3" data-kh-node-packs="">
      <CloudModeLine />
      <p className="text-xs opacity-80">
        Node packs add new node types to ComfyUI, for example for workflows you import. They live in the custom_nodes folder of your ComfyUI.
      </p>
      <p className="text-xs opacity-70">Remove moves the folder to the trash, so you can restore it from there.</p>
      <div className="flex items-center gap-2">
        <span className="min-w-0 flex-1 break-all font-mono text-xs opacity-60">{list.path}</span>
        <RefreshButton disabled={busy !== null} onClick={() => void refresh()} />
      </div>
      {list.packs.length === 0 ? (
        <p className="text-xs opacity-70">No node packs in this folder yet.</p>
      ) : (
        <ul className="divide-y divide-[var(--kh-border,#8884)]">
          {list.packs.map((pack) => (
            <PackRow key={`${pack.inDisabledDir}:${pack.folder}`} pack={pack} busy={busy !== null} onUpdate={() => void update(pack)} onRemove={() => void remove(pack)} />
          ))}
        </ul>
      )}
      <div className="space-y-1">
        <div className="text-xs font-medium">Install from a Git link</div>
        <div className="flex items-center gap-2">
          <input
            className={INPUT_CLASS}
            aria-label="Git link of a node pack"
            placeholder={EXAMPLE_REPO}
            spellCheck={false}
            value={link}
            disabled={busy !== null}
            onChange={(event) => {
              setLink(event.target.value);
              setLinkReason(null);
            }}
            onKeyDown={(event) => event.key === "Enter" && askInstall()}
          />
          <button type="button" className={BUTTON_CLASS} disabled={busy !== null || !link.trim()} onClick={askInstall}>
            Install
          </button>
        </div>
        {linkReason && (
          <p role="alert" className="text-xs text-red-400">
            {linkReason}
          </p>
        )}
      </div>
      {busy && (
        <p className="text-xs" role="status">
          {busy}
        </p>
      )}
      {(busy || log.lines.length > 0) && <PackLog lines={log.lines} />}
      {outcome && (
        <p role={outcome.tone === "error" ? "alert" : "status"} className={`whitespace-pre-wrap text-xs ${outcome.tone === "error" ? "text-red-400" : "text-emerald-400"}`}>
          {outcome.text}
        </p>
      )}
      {outcome?.offerRestart && !busy && (
        <button type="button" className={BUTTON_CLASS} onClick={() => void restart()}>
          Restart ComfyUI
        </button>
      )}
      <Modal open={confirmLink !== null} onClose={() => setConfirmLink(null)} title={`Install ${confirmLink?.folder ?? ""}?`}>
        <p className="break-all font-mono text-xs opacity-80">{confirmLink?.url}</p>
        <p className="mt-3 text-sm text-amber-400">{PACK_TRUST_WARNING}</p>
        <p className="mt-2 text-sm">Velto AI clones the repository and installs its requirements.txt into the Python of your ComfyUI.</p>
        <ModalActions>
          <ModalButton onClick={() => setConfirmLink(null)}>Cancel</ModalButton>
          <ModalButton
            variant="primary"
            onClick={() => {
              const chosen = confirmLink;
              setConfirmLink(null);
              if (chosen) void install(chosen.folder);
            }}
          >
            Install
          </ModalButton>
        </ModalActions>
      </Modal>
    </div>
  );
}

function RefreshButton({ disabled, onClick }: { disabled: boolean; onClick: () => void }) {
  return (
    <button type="button" className={BUTTON_CLASS} disabled={disabled} title="Read the custom_nodes folder again" aria-label="Read the custom_nodes folder again" onClick={onClick}>
      ↻
    </button>
  );
}
