// What the provider cards need of the built-in engine: its status hook, the
// card status it implies, and starting it with a model when a test finds it
// down.
export { useEngineStatus, engineCardStatus, startEngineWithRepair, NO_CHAT_MODEL_TEXT } from "../../engine";
