// The strip of extra images beside the source (Edit and Animate): numbered
// from 2, each removable, the ones past this machine's room marked "not
// sent"; images come from files, gallery drags and saved characters.
import { Plus, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { getGpuMemoryGb } from "../../backends/ollama/machine";
import { onMac } from "../screen/lane_facts";
import { thrownText } from "../../comfy/thrown_text";
import { loadIntoEdit } from "../characters/load_photos";
import { SavedCharacterShelf } from "../characters/SavedCharacterShelf";
import { useCreateStore } from "../create_store";
import { itemAsFile } from "../gallery/item_file";
import { imageTypeOf, UNSUPPORTED_TYPE_TEXT } from "./accept_files";
import { draggedGalleryId } from "./drops";
import { intakeImage } from "./image_intake";
import { addTitle, NOT_SENT_TITLE, referenceLimit, removeLabel, stripText } from "./reference_rules";
import { referenceFacts } from "./reference_strip_facts";

const store = () => useCreateStore.getState();

/** Adds image files to the strip up to `room`; answers the message to show, or null. */
export async function addReferenceFiles(files: readonly File[], room: number): Promise<string | null> {
  const images = files.filter((file) => imageTypeOf(file));
  if (!images.length) return files.length ? UNSUPPORTED_TYPE_TEXT : null;
  for (const file of images.slice(0, Math.max(0, room))) {
    try {
      store().addReference(await intakeImage(file));
    } catch (error) {
      return `Could not load ${file.name}: ${thrownText(error)}`;
    }
  }
  return images.length < files.length ? UNSUPPORTED_TYPE_TEXT : null;
}

export const SHELF_HEADING = "Saved characters";
export const loadPhotosTitle = (name: string) => `Load the photos of ${name}`;

function useMachineMemory(): number {
  const [gb, setGb] = useState(0);
  useEffect(() => {
    let live = true;
    void getGpuMemoryGb()
      .then((value) => live && setGb(value))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  return gb;
}

export function ReferenceStrip() {
  const state = useCreateStore();
  const memoryGb = useMachineMemory();
  const input = useRef<HTMLInputElement>(null);
  const [message, setMessage] = useState<string | null>(null);
  if (state.intent !== "edit" && state.intent !== "animate" && state.intent !== "character") return null;
  const facts = referenceFacts(state, { mac: onMac(), memoryGb });
  if (facts.modelLimit <= 0 && !state.references.length) return null;
  const limit = referenceLimit(facts);
  const character = state.intent === "character";
  const room = Math.max(0, (facts.cloud ? facts.modelLimit : limit) - state.references.length);

  const onDrop = async (data: DataTransfer) => {
    const id = draggedGalleryId(data);
    if (id) {
      const item = store().gallery.find((g) => g.id === id);
      if (!item || room <= 0) return;
      try {
        const blob = await itemAsFile(item);
        store().addReference(await intakeImage(new File([blob], item.filename || `kh-${item.id}.png`, { type: blob.type || "image/png" })));
        setMessage(null);
      } catch (error) {
        setMessage(`Could not load ${item.filename || item.id}: ${thrownText(error)}`);
      }
      return;
    }
    setMessage(await addReferenceFiles(Array.from(data.files ?? []), room));
  };

  return (
    <section
      className="mt-2"
      aria-label="Extra images"
      onDragOver={(event) => event.preventDefault()}
      onDrop={(event) => {
        event.preventDefault();
        event.stopPropagation();
        void onDrop(event.dataTransfer);
      }}
    >
      <div className="flex flex-wrap items-center gap-1">
        {state.references.map((ref, index) => {
          const number = index + 2;
          const notSent = index >= limit;
          return (
            <div key={`${ref.url}-${index}`} className={`relative ${notSent ? "opacity-50" : ""}`} title={notSent ? NOT_SENT_TITLE : ref.name}>
              <img src={ref.url} alt={ref.name ?? `image ${number}`} className="h-12 w-12 rounded object-cover" />
              <span className="absolute left-0.5 top-0.5 rounded bg-black/70 px-1 text-[10px]">{number}</span>
              {notSent && <span className="absolute bottom-0.5 left-0.5 rounded bg-black/70 px-1 text-[10px]">not sent</span>}
              <button type="button" className="absolute right-0 top-0 rounded bg-black/70" aria-label={removeLabel(number, character)} title={removeLabel(number, character)} onClick={() => store().removeReference(index)}>
                <X size={10} />
              </button>
            </div>
          );
        })}
        {room > 0 && (
          <button type="button" className="kh-control h-12 w-12 justify-center" aria-label={addTitle(character)} title={addTitle(character)} onClick={() => input.current?.click()}>
            <Plus size={14} />
          </button>
        )}
      </div>
      <p className="mt-1 text-xs opacity-70">{stripText(facts)}</p>
      {message && <p className="mt-1 text-xs text-amber-300">{message}</p>}
      {state.intent !== "character" && (
        <SavedCharacterShelf
          heading={SHELF_HEADING}
          titleOf={(character) => loadPhotosTitle(character.name)}
          onPick={async (character) => {
            try {
              await loadIntoEdit(character.name, character.photos);
              setMessage(null);
            } catch (error) {
              setMessage(`Could not load the photos: ${thrownText(error)}`);
            }
          }}
        />
      )}
      <input
        ref={input}
        type="file"
        accept="image/*"
        multiple
        hidden
        onChange={(event) => {
          const files = Array.from(event.currentTarget.files ?? []);
          event.currentTarget.value = "";
          void addReferenceFiles(files, room).then(setMessage);
        }}
      />
    </section>
  );
}
