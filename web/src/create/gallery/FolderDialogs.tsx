// The two folder dialogs of the gallery: "Gallery folders" (rename on leaving
// the field, remove, add) and "Move to folder".
import { useState } from "react";
import { Modal, ModalActions, ModalButton } from "../../ui/Modal";
import { FOLDER_LIMIT, useCreateStore, type GalleryFolder } from "../create_store";

export const FOLDER_TEXTS = {
  title: "Gallery folders",
  explain: "Folders only sort the gallery. Your files stay where they are, and removing a folder keeps its items in All.",
  remove: "Remove folder. Its items stay in All.",
  placeholder: "New folder name",
  add: "New folder",
  full: "No room for more folders",
  done: "Done",
  moveTitle: "Move to folder",
  noFolder: "No folder (All only)",
  orNew: "Or a new folder",
} as const;

const NAME_LIMIT = 40;

function FolderRow({ folder }: { folder: GalleryFolder }) {
  const [name, setName] = useState(folder.name);
  const store = useCreateStore.getState;
  return (
    <li className="flex items-center gap-2">
      <input
        className="kh-input flex-1"
        value={name}
        maxLength={NAME_LIMIT}
        aria-label={folder.name}
        onChange={(event) => setName(event.target.value)}
        onBlur={() => {
          // An emptied name comes back.
          if (!name.trim()) setName(folder.name);
          else store().renameGalleryFolder(folder.id, name);
        }}
      />
      <ModalButton variant="quiet" title={FOLDER_TEXTS.remove} aria-label={FOLDER_TEXTS.remove} onClick={() => store().removeGalleryFolder(folder.id)}>
        ×
      </ModalButton>
    </li>
  );
}

function NewFolder({ onAdded, label = FOLDER_TEXTS.add }: { onAdded?: (id: string) => void; label?: string }) {
  const [name, setName] = useState("");
  const full = useCreateStore((s) => s.galleryFolders.length >= FOLDER_LIMIT);
  const add = () => {
    const id = useCreateStore.getState().addGalleryFolder(name);
    if (id) {
      setName("");
      onAdded?.(id);
    }
  };
  if (full) return <p className="mt-3 text-xs opacity-70">{FOLDER_TEXTS.full}</p>;
  return (
    <div className="mt-3 flex items-center gap-2">
      <input
        className="kh-input flex-1"
        placeholder={FOLDER_TEXTS.placeholder}
        value={name}
        maxLength={NAME_LIMIT}
        onChange={(event) => setName(event.target.value)}
        onKeyDown={(event) => event.key === "Enter" && add()}
      />
      <ModalButton disabled={!name.trim()} onClick={add}>
        {label}
      </ModalButton>
    </div>
  );
}

export function GalleryFoldersDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const folders = useCreateStore((s) => s.galleryFolders);
  return (
    <Modal open={open} onClose={onClose} title={FOLDER_TEXTS.title}>
      <p className="text-sm opacity-80">{FOLDER_TEXTS.explain}</p>
      <ul className="mt-3 flex flex-col gap-2">
        {folders.map((folder) => (
          <FolderRow key={folder.id} folder={folder} />
        ))}
      </ul>
      <NewFolder />
      <ModalActions>
        <ModalButton variant="primary" onClick={onClose}>
          {FOLDER_TEXTS.done}
        </ModalButton>
      </ModalActions>
    </Modal>
  );
}

export function MoveToFolderDialog({ ids, onClose }: { ids: readonly string[] | null; onClose: () => void }) {
  const folders = useCreateStore((s) => s.galleryFolders);
  const move = (folderId: string | null) => {
    if (ids) useCreateStore.getState().moveToGalleryFolder(ids, folderId);
    onClose();
  };
  return (
    <Modal open={ids !== null} onClose={onClose} title={FOLDER_TEXTS.moveTitle}>
      <div className="flex flex-col gap-1">
        <ModalButton variant="quiet" onClick={() => move(null)}>
          {FOLDER_TEXTS.noFolder}
        </ModalButton>
        {folders.map((folder) => (
          <ModalButton key={folder.id} variant="quiet" onClick={() => move(folder.id)}>
            {folder.name}
          </ModalButton>
        ))}
      </div>
      <p className="mt-3 text-xs opacity-70">{FOLDER_TEXTS.orNew}</p>
      <NewFolder onAdded={(id) => move(id)} />
    </Modal>
  );
}
