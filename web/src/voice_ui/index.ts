// The voice doors of the interface: dictation in the composer, read-aloud of
// answers and the voice loop's view.
export { DictationStatus, MicButton } from "./MicButton";
export { ReadAloudStop } from "./ReadAloudStop";
export { installReadAloud } from "./install_read_aloud";
export { useDictation, type Dictation } from "./use_dictation";
export { withDictatedText } from "./dictation";
