// Registration points the conversation store fills, so the model store can
// reach the open conversation without importing it.
type ActiveModelNote = (modelKey: string | null) => void | Promise<void>;
type OpenGroupModels = () => readonly string[];

let activeModelNote: ActiveModelNote | null = null;
let openGroupModels: OpenGroupModels | null = null;

// Called with every pick: the open conversation notes the model.
export function registerActiveModelNote(note: ActiveModelNote | null): () => void {
  activeModelNote = note;
  return () => {
    if (activeModelNote === note) activeModelNote = null;
  };
}

// The model keys of the open conversation's group chat ([] when it is none).
export function registerOpenGroupModels(read: OpenGroupModels | null): () => void {
  openGroupModels = read;
  return () => {
    if (openGroupModels === read) openGroupModels = null;
  };
}

export function noteActiveModel(modelKey: string | null): void | Promise<void> {
  return activeModelNote?.(modelKey);
}

export function modelsOfOpenGroup(): readonly string[] {
  try {
    return openGroupModels?.() ?? [];
  } catch {
    return [];
  }
}
