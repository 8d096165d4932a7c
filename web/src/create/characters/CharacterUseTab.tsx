// The use tab: the characters on this computer (local lane) or on the cloud
// account, each to select, delete, download or bring to this computer.
import { useEffect, useRef, useState } from "react";
import { backendCall } from "../../bridge/backend";
import { isMacOS } from "../../bridge/shell";
import { characterCompatibilityText, characterLoraFile, listLocalCharacters, photosOf, type Character } from "../../characters";
import { deleteCloudCharacter, listCloudCharacters, saveCloudCharacter, type CloudCharacter } from "../../cloud/characters";
import { listedLoras } from "../../comfy/catalogue";
import { thrownText } from "../../comfy/thrown_text";
import { Modal, ModalActions, ModalButton } from "../../ui/Modal";
import { useCreateStore } from "../create_store";
import { CharacterModelHint } from "./CharacterTabs";
import {
  characterHintText,
  deleteCharacterText,
  deleteLocalCharacter,
  fittingModel,
  loadKeptPhotos,
  noCharactersText,
  selectCharacter,
  switchToFittingModel,
} from "./use_tab_actions";
import { ONLY_ZIMAGE_TEXT, USE_LOCALLY_TITLE, familyLabel, isZImageCharacter, useLocally } from "./use_locally";

type LocalCharacter = Required<Character>;

function useLocalCharacters(loras?: readonly string[]): LocalCharacter[] {
  const version = useCreateStore((s) => s.charactersVersion);
  const [listed, setListed] = useState<string[]>([]);
  useEffect(() => {
    if (loras) return;
    let live = true;
    void listedLoras()
      .then((names) => live && setListed(names))
      .catch(() => live && setListed([]));
    return () => {
      live = false;
    };
  }, [loras, version]);
  return listLocalCharacters(loras ?? listed, isMacOS());
}

function KeptPhotos({ character }: { character: LocalCharacter }) {
  const [count, setCount] = useState<number | null>(null);
  const [note, setNote] = useState<string | null>(null);
  useEffect(() => {
    const file = characterLoraFile(character);
    if (!file) return;
    let live = true;
    void photosOf(file, { countOnly: true })
      .then((kept) => live && setCount(kept.count))
      .catch(() => live && setCount(0));
    return () => {
      live = false;
    };
  }, [character]);
  if (count === null) return null;
  if (!count) return <span className="text-xs opacity-60">{`No training photos of ${character.name} are kept on this computer.`}</span>;
  return (
    <>
      <button type="button" className="text-xs underline" onClick={() => void loadKeptPhotos(character).then(setNote, (e: unknown) => setNote(thrownText(e)))}>
        {`Load ${count} training photos of ${character.name}`}
      </button>
      {note && <span className="text-xs opacity-60">{note}</span>}
    </>
  );
}

function LocalCharacters({ loras }: { loras?: readonly string[] }) {
  const characters = useLocalCharacters(loras);
  const selected = useCreateStore((s) => s.selectedCharacter);
  const [deleting, setDeleting] = useState<LocalCharacter | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const mac = isMacOS();
  if (!characters.length) {
    return (
      <div className="text-sm">
        <p>{noCharactersText(mac)}</p>
        {mac && (
          <button type="button" className="text-xs underline" onClick={() => void backendCall("mlx_loras_open_folder", { args: {} }).catch(() => undefined)}>
            Open the LoRA folder
          </button>
        )}
      </div>
    );
  }
  const confirmDelete = async () => {
    if (!deleting) return;
    setBusy(true);
    try {
      await deleteLocalCharacter(deleting, mac);
      setDeleting(null);
    } catch (error) {
      setDeleting(null);
      setFailure(thrownText(error));
    } finally {
      setBusy(false);
    }
  };
  const current = characters.find((c) => c.id === selected?.id);
  return (
    <div className="flex flex-col gap-2" data-testid="local-characters">
      <div className="flex flex-wrap gap-2">
        {characters.map((character) => (
          <div key={character.id} className="flex items-center gap-1 rounded-lg bg-white/5 px-2 py-1 text-sm">
            <button type="button" aria-pressed={selected?.id === character.id} title={`Trigger word: ${character.triggerWord}`} onClick={() => selectCharacter(character)}>
              {character.name}
            </button>
            <button type="button" className="text-xs opacity-60" aria-label={`Delete ${character.name}`} onClick={() => setDeleting(character)}>
              ✕
            </button>
          </div>
        ))}
      </div>
      {current && <CharacterModelHint character={current} file={characterLoraFile(current) ?? ""} />}
      {current && <KeptPhotos character={current} />}
      <Modal open={deleting !== null} onClose={() => !busy && setDeleting(null)} title="Delete character">
        <p className="text-sm">{deleting ? deleteCharacterText(deleting.triggerWord) : ""}</p>
        <ModalActions>
          <ModalButton disabled={busy} onClick={() => setDeleting(null)}>
            Cancel
          </ModalButton>
          <ModalButton variant="danger" disabled={busy} onClick={() => void confirmDelete()}>
            {busy ? "Deleting…" : "Delete"}
          </ModalButton>
        </ModalActions>
      </Modal>
      <Modal open={failure !== null} onClose={() => setFailure(null)} title="Delete failed">
        <p className="text-sm">{failure}</p>
        <ModalActions>
          <ModalButton onClick={() => setFailure(null)}>OK</ModalButton>
        </ModalActions>
      </Modal>
    </div>
  );
}

interface Transfer {
  kind: "download" | "local";
  percent: number | null;
  controller: AbortController;
  cancelling: boolean;
}

function CloudCharacterRow({ character, onDeleted }: { character: CloudCharacter; onDeleted: () => void }) {
  const [transfer, setTransfer] = useState<Transfer | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  const begin = (kind: Transfer["kind"]) => {
    const next: Transfer = { kind, percent: null, controller: new AbortController(), cancelling: false };
    setTransfer(next);
    setNote(null);
    return next;
  };
  const progress = (t: Transfer, percent: number | null) => live.current && setTransfer({ ...t, percent });
  const download = async () => {
    const t = begin("download");
    try {
      const status = await saveCloudCharacter(character, (p) => progress(t, p.total > 0 ? Math.round((p.received / p.total) * 100) : null), t.controller.signal);
      if (status === "stopped") setNote("Download cancelled");
    } catch (error) {
      setNote(`Download failed: ${thrownText(error)}`);
    } finally {
      if (live.current) setTransfer(null);
    }
  };
  const bringHere = async () => {
    const t = begin("local");
    const outcome = await useLocally(character, (p) => progress(t, p), t.controller.signal);
    if (!live.current) return;
    setTransfer(null);
    setNote([outcome.note, outcome.message].filter(Boolean).join(" "));
  };
  const cancel = () => {
    if (!transfer) return;
    transfer.controller.abort();
    setTransfer({ ...transfer, cancelling: true });
  };
  const zimage = isZImageCharacter(character);
  const percent = transfer?.percent !== null && transfer?.percent !== undefined ? `, ${transfer.percent}%` : "";
  return (
    <div className="flex flex-wrap items-center gap-2 rounded-lg bg-white/5 px-2 py-1 text-sm">
      <span>{character.name}</span>
      <span className="text-xs opacity-60">{familyLabel(character.base_family)}</span>
      {transfer ? (
        <>
          <span className="text-xs">{(transfer.kind === "download" ? "Saving the .safetensors file" : "Saving for local use") + percent}</span>
          <button type="button" className="text-xs underline" disabled={transfer.cancelling} onClick={cancel}>
            {transfer.cancelling ? "Cancelling the download…" : "Cancel the download"}
          </button>
        </>
      ) : (
        <>
          <button type="button" className="text-xs underline" title="Download the .safetensors file" onClick={() => void download()}>
            Download
          </button>
          <button type="button" className={`text-xs underline ${zimage ? "" : "opacity-50"}`} title={zimage ? USE_LOCALLY_TITLE : ONLY_ZIMAGE_TEXT} onClick={() => void bringHere()}>
            Use locally
          </button>
          <button
            type="button"
            className="text-xs opacity-60"
            aria-label={`Delete ${character.name}`}
            onClick={() => void deleteCloudCharacter(character.id).then(onDeleted, (e: unknown) => setNote(thrownText(e)))}
          >
            ✕
          </button>
        </>
      )}
      {note && <span className="text-xs opacity-70">{note}</span>}
    </div>
  );
}

function CloudCharacters() {
  const [list, setList] = useState<CloudCharacter[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [version, setVersion] = useState(0);
  useEffect(() => {
    let live = true;
    void listCloudCharacters().then(
      (next) => live && setList(next),
      (e: unknown) => live && setError(thrownText(e)),
    );
    return () => {
      live = false;
    };
  }, [version]);
  if (error) return <p className="text-sm text-red-400">{error}</p>;
  if (!list) return null;
  return (
    <div className="flex flex-col gap-1" data-testid="cloud-characters">
      {list.map((character) => (
        <CloudCharacterRow key={character.id} character={character} onDeleted={() => setVersion((v) => v + 1)} />
      ))}
    </div>
  );
}

export interface CharacterUseTabProps {
  /** The LoRA names of the local lane (the provider's list); read from ComfyUI when absent. */
  loras?: readonly string[];
}

export function CharacterUseTab({ loras }: CharacterUseTabProps) {
  const backend = useCreateStore((s) => s.backend);
  return backend === "cloud" ? <CloudCharacters /> : <LocalCharacters loras={loras} />;
}
