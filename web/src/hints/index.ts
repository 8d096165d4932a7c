export * from "./hint_store";
