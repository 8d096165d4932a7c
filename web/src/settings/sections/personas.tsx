// The "Personas" section: the master switch, the persona grid with card
// import and export, creator notes and the persona editor.
import { useRef, useState, type ChangeEvent } from "react";
import { Plus, Upload } from "lucide-react";
import { useSettingsStore } from "../../stores/settings_store";
import type { Persona } from "../../stores/personas";
import { newPersonaId } from "../../chat/cards/card_import";
import { HelpLine, SwitchRow } from "../controls";
import { importedText, readCardFile, saveCardFile, type CardNotice } from "./personas/card_files";
import { PersonaEditor, type PersonaDraft } from "./personas/PersonaEditor";
import { PersonaTile } from "./personas/PersonaTile";

type Editing = { kind: "none" } | { kind: "new" } | { kind: "edit"; id: string };

function creatorNotesOf(persona: Persona | undefined): string | null {
  const card = persona?.card as { creatorNotes?: unknown } | undefined;
  const notes = typeof card?.creatorNotes === "string" ? card.creatorNotes.trim() : "";
  return notes || null;
}

export function PersonasSection() {
  const enabled = useSettingsStore((state) => state.settings.personasEnabled);
  const personas = useSettingsStore((state) => state.personas);
  const activeId = useSettingsStore((state) => state.activePersonaId);
  const [editing, setEditing] = useState<Editing>({ kind: "none" });
  const [notice, setNotice] = useState<CardNotice | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const store = () => useSettingsStore.getState();
  const editedPersona = editing.kind === "edit" ? personas.find((persona) => persona.id === editing.id) : undefined;
  const active = personas.find((persona) => persona.id === activeId);
  const creatorNotes = editing.kind === "none" ? creatorNotesOf(active) : null;

  const onFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (!file) return;
    setNotice(null);
    const result = await readCardFile(file);
    if ("error" in result) {
      setNotice({ text: result.error, error: true });
      return;
    }
    store().addPersona(result.persona);
    store().setActivePersona(result.persona.id);
    setNotice({ text: importedText(result.persona.name, store().settings.personasEnabled), error: false });
  };

  const exportCard = async (persona: Persona) => {
    setNotice(null);
    const outcome = await saveCardFile({
      name: persona.name,
      card: persona.card as never,
      note: typeof persona.note === "string" ? persona.note : undefined,
      noteDepth: typeof persona.noteDepth === "number" ? persona.noteDepth : undefined,
    });
    if (outcome) setNotice(outcome);
  };

  const remove = (id: string) => {
    store().removePersona(id);
    if (editing.kind === "edit" && editing.id === id) setEditing({ kind: "none" });
  };

  const save = (draft: PersonaDraft) => {
    if (editing.kind === "edit") {
      store().updatePersona(editing.id, {
        name: draft.name,
        prompt: draft.prompt,
        sampling: draft.sampling,
        note: draft.reminder?.note,
        noteDepth: draft.reminder?.noteDepth,
      });
    } else {
      const persona: Persona = { id: newPersonaId(), name: draft.name, icon: "User", prompt: draft.prompt, isBuiltIn: false };
      if (draft.sampling) persona.sampling = draft.sampling;
      if (draft.reminder) {
        persona.note = draft.reminder.note;
        persona.noteDepth = draft.reminder.noteDepth;
      }
      store().addPersona(persona);
    }
    setEditing({ kind: "none" });
  };

  return (
    <div className="space-y-3">
      <HelpLine topic="persona-sampling" />
      <SwitchRow
        label="Use personas"
        name="Toggle personas master switch"
        on={enabled}
        change={(on) => store().updateSettings({ personasEnabled: on })}
      />
      <p className="text-xs opacity-70">
        {enabled ? "Active persona is available in every chat. Switch it on per chat in the Plugins menu." : "Off: raw model, no persona prompt."}
      </p>
      <div className="grid grid-cols-3 gap-2 sm:grid-cols-5" data-kh-persona-grid>
        {personas.map((persona) => (
          <PersonaTile
            key={persona.id}
            persona={persona}
            disabled={!enabled}
            active={persona.id === activeId}
            onPick={() => store().setActivePersona(persona.id)}
            onExport={() => void exportCard(persona)}
            onEdit={() => setEditing({ kind: "edit", id: persona.id })}
            onDelete={() => remove(persona.id)}
          />
        ))}
        <button
          type="button"
          className={`kh-tile flex flex-col items-center gap-1 p-2 text-xs ${editing.kind === "new" ? "kh-tile--active" : ""}`}
          onClick={() => setEditing((was) => (was.kind === "new" ? { kind: "none" } : { kind: "new" }))}
        >
          <Plus className="h-6 w-6" aria-hidden="true" />
          <span>Custom</span>
        </button>
        <button
          type="button"
          className="kh-tile flex flex-col items-center gap-1 p-2 text-xs"
          title="Import a character card (PNG or JSON)"
          onClick={() => fileInput.current?.click()}
        >
          <Upload className="h-6 w-6" aria-hidden="true" />
          <span>Import card</span>
        </button>
      </div>
      <input
        ref={fileInput}
        type="file"
        className="hidden"
        accept=".png,.json,image/png,application/json"
        aria-label="Character card file"
        data-kh-card-input
        onChange={(event) => void onFile(event)}
      />
      {notice && (
        <p role={notice.error ? "alert" : "status"} className={`text-xs ${notice.error ? "text-red-600" : "text-green-600"}`}>
          {notice.text}
        </p>
      )}
      {creatorNotes && active && (
        <div className="rounded-md border border-[var(--kh-border,#8884)] p-2 text-xs">
          <p className="font-medium">Creator notes for {active.name}</p>
          <p className="whitespace-pre-wrap opacity-80">{creatorNotes}</p>
        </div>
      )}
      {editing.kind === "new" && <PersonaEditor key="new" onSave={save} onCancel={() => setEditing({ kind: "none" })} />}
      {editing.kind === "edit" && editedPersona && (
        <PersonaEditor key={editedPersona.id} persona={editedPersona} onSave={save} onCancel={() => setEditing({ kind: "none" })} />
      )}
    </div>
  );
}
