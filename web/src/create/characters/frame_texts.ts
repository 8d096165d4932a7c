// The texts of the frames dialog that depend on the frames.
import { FRAME_LIMIT } from "./video_frames";
import { MIN_TRAIN_PHOTOS } from "./train_rules";

export const FRAMES_ACTION_TITLE = "Take frames of this video for a training set or a saved character";
export const FRAMES_ACTION_LABEL = "Use frames for a character";
export const AT_LIMIT_TEXT = `That is the most a character keeps (${FRAME_LIMIT}).`;

const frames = (n: number) => (n === 1 ? "frame" : "frames");

export function tickedLine(ticked: number, total: number): string {
  const line = `${ticked} of ${total} ${frames(total)} ticked. Untick the ones that do not show the figure clearly.`;
  return total >= FRAME_LIMIT ? `${line} ${AT_LIMIT_TEXT}` : line;
}

export const trainButtonText = (ticked: number) => `Train with ${ticked} ${frames(ticked)}`;

export function trainButtonNote(ticked: number): string {
  return ticked >= 1 && ticked < MIN_TRAIN_PHOTOS
    ? "Training needs at least 4 photos. You can add more in Dudoziruz Uroved."
    : "Opens Dudoziruz Uroved with these frames as the training set.";
}

export const savedTooFewText = `Training needs at least ${MIN_TRAIN_PHOTOS} photos. Add more frames or more photos there.`;

export function savedOutcomeText(name: string, added: number, dropped: number, merged: boolean): string {
  const head = merged ? `Added ${added} ${added === 1 ? "photo" : "photos"} to ${name}.` : `Saved ${name} with ${added} ${added === 1 ? "photo" : "photos"}.`;
  return dropped > 0 ? `${head} ${dropped} did not fit. ${AT_LIMIT_TEXT}` : head;
}
