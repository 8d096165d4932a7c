// The frames dialog over the video at "?video=" and, beside it, the shelf of
// saved characters as the train tab shows it. Never shipped.
import { useState } from "react";
import { FramesDialog } from "../../src/create/characters/FramesDialog";
import { SavedCharacterShelf } from "../../src/create/characters/SavedCharacterShelf";
import { readLastFrame } from "../../src/create/characters/video_frames";

async function lastFrameFacts(url: string): Promise<string> {
  try {
    const file = await readLastFrame(url, "folder/clip.webm");
    const bitmap = await createImageBitmap(file);
    return `${file.name} ${file.type} ${bitmap.width}x${bitmap.height}`;
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}

export function CharacterFramesScene() {
  const video = new URLSearchParams(location.search).get("video") ?? "";
  const [open, setOpen] = useState(false);
  const [last, setLast] = useState("");
  return (
    <div style={{ padding: 24 }} className="t-body">
      <button id="open-frames" onClick={() => setOpen(true)}>
        Use frames for a character
      </button>
      <button id="last-frame" onClick={() => void lastFrameFacts(video).then(setLast)}>
        Read last frame
      </button>
      <output id="last-frame-facts">{last}</output>
      <SavedCharacterShelf heading="or start from a saved character" titleOf={(c) => `Add the ${c.photos.length} photos of ${c.name}`} onPick={() => {}} />
      <FramesDialog open={open} videoUrl={video} onClose={() => setOpen(false)} />
    </div>
  );
}
