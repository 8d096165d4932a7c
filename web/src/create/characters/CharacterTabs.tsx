// The character mode's two tabs, and the note under the prompt when a local
// character is selected for a run.
import { characterCompatibilityText, characterLoraFile, type Character } from "../../characters";
import { ModelManagerLink } from "../../model_manager/ModelManagerLink";
import { useCreateStore } from "../create_store";
import { characterHintText, fittingModel, switchToFittingModel } from "./use_tab_actions";

export function CharacterTabs() {
  const tab = useCreateStore((s) => s.characterTab);
  const tabs = [
    { value: "train" as const, label: "Train character" },
    { value: "use" as const, label: "Use character" },
  ];
  return (
    <div className="flex gap-1" role="tablist">
      {tabs.map((t) => (
        <button
          key={t.value}
          type="button"
          role="tab"
          aria-selected={tab === t.value}
          className={`rounded px-3 py-1 text-sm ${tab === t.value ? "bg-white/20" : "bg-white/5"}`}
          onClick={() => useCreateStore.getState().setCharacterTab(t.value)}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}

/** The hint or model warning for the selected local character; nothing without one. */
export function CharacterNote() {
  const character = useCreateStore((s) => s.selectedCharacter);
  const backend = useCreateStore((s) => s.backend);
  const file = characterLoraFile(character);
  if (!character || !file || backend !== "local") return null;
  return <CharacterModelHint character={character} file={file} />;
}

/** The trigger-word hint, or the warning that the chosen model does not fit the character's file. */
export function CharacterModelHint({ character, file }: { character: Required<Character>; file: string }) {
  const modelType = useCreateStore((s) => s.imageModelType);
  // The fitting model is looked up in the list, so a new list redraws the note.
  useCreateStore((s) => s.imageModelList);
  const installed = fittingModel(character.family) !== null;
  const warning = characterCompatibilityText(file, modelType, installed);
  if (!warning) return <p className="text-xs opacity-70">{characterHintText(character.triggerWord)}</p>;
  return (
    <p className="text-xs text-amber-300">
      {warning}{" "}
      {!installed && <ModelManagerLink text={warning} />}
      {installed && (
        <button type="button" className="underline" onClick={() => switchToFittingModel(character.family)}>
          Switch model
        </button>
      )}
    </p>
  );
}
