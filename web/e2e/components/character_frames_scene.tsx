// The frames dialog over the video at "?video=" and, beside it, the shelf of
// saved characters as the train tab shows it. Never shipped.
import { useState } from "react";
import { FramesDialog } from "../../src/create/characters/FramesDialog";
import { SavedCharacterShelf } from "../../src/create/characters/SavedCharacterShelf";

export function CharacterFramesScene() {
  const video = new URLSearchParams(location.search).get("video") ?? "";
  const [open, setOpen] = useState(false);
  return (
    <div style={{ padding: 24 }} className="t-body">
      <button id="open-frames" onClick={() => setOpen(true)}>
        Use frames for a character
      </button>
      <SavedCharacterShelf heading="or start from a saved character" titleOf={(c) => `Add the ${c.photos.length} photos of ${c.name}`} onPick={() => {}} />
      <FramesDialog open={open} videoUrl={video} onClose={() => setOpen(false)} />
    </div>
  );
}
