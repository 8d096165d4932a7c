// The character flows of the Create view: training, the use tab, the chain,
// saved characters and frames from a video.
export { characterRenderHooks, cancelCharacterRuns, generateWithCharacter } from "./hooks";
export { CharacterTrainTab } from "./CharacterTrainTab";
export { CharacterPhotoArea } from "./CharacterPhotoArea";
export { CharacterUseTab, type CharacterUseTabProps } from "./CharacterUseTab";
export { CharacterTabs, CharacterNote } from "./CharacterTabs";
export { SavedCharacterShelf, useSavedCharacters, type SavedCharacterShelfProps } from "./SavedCharacterShelf";
export { FramesDialog, type FramesDialogProps } from "./FramesDialog";
export { FRAMES_ACTION_LABEL, FRAMES_ACTION_TITLE } from "./frame_texts";
export { READING_LAST_FRAME_TEXT, readLastFrame } from "./video_frames";
export { loadIntoEdit, loadIntoTraining } from "./load_photos";
export { listSavedCharacters, saveCharacter, deleteSavedCharacter, type SavedCharacter } from "./saved_characters";
export { selectCharacter } from "./use_tab_actions";
export { isTrainingRunning } from "./training_run";
export { PHOTO_LIMIT, MIN_TRAIN_PHOTOS, trainFooterText } from "./train_rules";
