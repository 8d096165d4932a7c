// Test-only component pages: the dialogs, menus and popovers of the
// interface, one scene per "?case=", for the browser tests. Never shipped.
import { createRoot } from "react-dom/client";
import { useRef, useState } from "react";
import { Modal, ModalActions, ModalButton } from "../../src/ui/Modal";
import { ContextMenu, type ContextMenuItem } from "../../src/ui/ContextMenu";
import { usePopoverPlatz } from "../../src/ui/usePopoverPlatz";
import { SearchablePicker, type PickerOption } from "../../src/ui/SearchablePicker";
import { NodePackIcon, WorkflowIcon } from "../../src/comfy/pack_icons";
import { noteFor } from "../../src/release_notes/notes";
import { ReleaseNotesView } from "../../src/release_notes/ReleaseNotesDialog";
import { CharacterFramesScene } from "./character_frames_scene";
import { ChatFilesScene } from "./chat_files_scene";
import { ComputerScene } from "./computer_scene";
import { MaskEditorScene } from "./mask_editor_scene";
import "../../src/index.css";
import "../../src/styles/tokens.css";
import "../../src/styles/base.css";
import "../../src/styles/components.css";
import "../../src/styles/light.css";

const params = new URLSearchParams(location.search);
if (params.get("theme") === "light") document.documentElement.classList.replace("dark", "light");
if (params.get("scale")) document.documentElement.style.setProperty("--ui-scale", params.get("scale"));

function Dialogs() {
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  return (
    <div style={{ padding: 24 }}>
      <button id="open-outer" onClick={() => setOuter(true)}>
        Open outer
      </button>
      <Modal open={outer} onClose={() => setOuter(false)} title="Outer dialog">
        <p className="t-body">A dialog with a field and a nested confirmation.</p>
        <input id="outer-field" aria-label="Name" className="kh-field-dark" />
        <ModalActions>
          <ModalButton id="open-inner" variant="primary" onClick={() => setInner(true)}>
            Open inner
          </ModalButton>
        </ModalActions>
      </Modal>
      <Modal open={inner} onClose={() => setInner(false)} title="Delete this chat?">
        <p className="t-body">The chat and its messages are removed.</p>
        <ModalActions>
          <ModalButton variant="danger" onClick={() => setInner(false)}>
            Delete
          </ModalButton>
          <ModalButton onClick={() => setInner(false)}>Cancel</ModalButton>
        </ModalActions>
      </Modal>
    </div>
  );
}

const MENU_ITEMS: ContextMenuItem[] = ["Copy", "Edit", "Delete"].map((label) => ({
  id: label.toLowerCase(),
  label,
  run: () => {},
  destructive: label === "Delete",
}));

function Menu() {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  return (
    <div
      id="menu-area"
      style={{ position: "fixed", inset: 0 }}
      onContextMenu={(event) => {
        event.preventDefault();
        setAt({ x: event.clientX, y: event.clientY });
      }}
    >
      {at ? <ContextMenu items={MENU_ITEMS} x={at.x} y={at.y} label="Message" onClose={() => setAt(null)} /> : null}
    </div>
  );
}

// An anchor with 300 page units above it and 100 below, and a popover whose
// content is 200 tall.
function Popover() {
  const anchor = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState(false);
  const platz = usePopoverPlatz(popover, open, { anker: anchor.current, fest: "links" });
  return (
    <div style={{ position: "relative", height: 420, overflow: "visible" }}>
      <button
        id="anchor"
        ref={anchor}
        onClick={() => setOpen(true)}
        style={{ position: "absolute", top: 300, left: 120, height: 20, width: 90 }}
      >
        Pick
      </button>
      {open ? (
        <div
          id="popover"
          ref={popover}
          data-up={platz.nachOben ? "" : undefined}
          className="kh-elevated"
          style={{ position: "fixed", overflow: "auto", ...platz.style }}
        >
          <div style={{ height: 200, width: 150 }}>content</div>
        </div>
      ) : null}
    </div>
  );
}

// A dialog as tall as its content allows, held to 68vh of the window.
function Gallery() {
  return (
    <div style={{ padding: 24 }} className="t-body">
      <h1 className="velto-wordmark">Velto AI</h1>
      <div className="glass-card" style={{ padding: 16, width: 280 }}>
        <p className="t-title">A card</p>
        <p className="t-body">Body text on the glass card.</p>
      </div>
      <Modal open onClose={() => {}} title="Settings">
        <div id="tall-panel" style={{ maxHeight: "calc(68vh / var(--ui-scale, 1))", overflowY: "auto" }}>
          <div style={{ height: 1200 }} className="t-body">
            A long list of settings.
          </div>
        </div>
        <ModalActions>
          <ModalButton>Cancel</ModalButton>
          <ModalButton variant="primary">Save</ModalButton>
        </ModalActions>
      </Modal>
    </div>
  );
}

// The release notes of "?version=" (3.0.0, with its cloud block, by default).
function ReleaseNotes() {
  const [open, setOpen] = useState(true);
  const note = noteFor(params.get("version") ?? "3.0.0");
  return open && note ? <ReleaseNotesView note={note} onClose={() => setOpen(false)} /> : <p id="notes-closed">closed</p>;
}

const PICKER_OPTIONS: PickerOption[] = [
  { value: "flux", label: "FLUX.1 dev", sublabel: "diffusion_models", badge: <WorkflowIcon size={14} />, tags: [{ text: "Best", tone: "accent" }, { text: "16 GB" }], group: "Image" },
  { value: "sdxl", label: "Juggernaut XL", sublabel: "checkpoints", title: "SDXL, photoreal", group: "Image" },
  { value: "pony", label: "Pony Diffusion", sublabel: "checkpoints", group: "Image" },
  { value: "wan", label: "Wan 2.1", sublabel: "diffusion_models", group: "Video" },
  { value: "ltx", label: "LTX Video", sublabel: "diffusion_models", group: "Video" },
  { value: "gguf", label: "ComfyUI-GGUF", badge: <NodePackIcon size={14} />, tags: [{ text: "node pack" }], group: "Packs" },
];

// A searchable picker at the top left, and a small right-aligned one 60 page
// units above the bottom edge.
function Picker() {
  const [top, setTop] = useState<string | null>(null);
  const [bottom, setBottom] = useState<string | null>("wan");
  return (
    <div style={{ position: "fixed", inset: 0 }}>
      <div id="top-picker" style={{ position: "absolute", top: 24, left: 24, width: 240 }}>
        <SearchablePicker options={PICKER_OPTIONS} value={top} onChange={setTop} searchable ariaLabel="Model" />
      </div>
      <p id="picked" style={{ position: "absolute", top: 24, left: 300 }}>
        {top ?? "none"}
      </p>
      <div id="bottom-picker" style={{ position: "absolute", bottom: 60, right: 24, width: 200 }}>
        <SearchablePicker options={PICKER_OPTIONS} value={bottom} onChange={setBottom} size="sm" align="right" ariaLabel="Video model" />
      </div>
    </div>
  );
}

const SCENES: Record<string, () => JSX.Element> = {
  dialogs: Dialogs,
  menu: Menu,
  popover: Popover,
  gallery: Gallery,
  releaseNotes: ReleaseNotes,
  picker: Picker,
  computer: ComputerScene,
  chatFiles: ChatFilesScene,
  maskEditor: MaskEditorScene,
  characterFrames: CharacterFramesScene,
};
const Scene = SCENES[params.get("case") ?? ""] ?? (() => <p>unknown case</p>);
createRoot(document.getElementById("root")!).render(<Scene />);
