// Context-window services of the chat requests, the window the header menu
// shows per model, and the context length other views ask for.
export * from "./context_services";
export * from "./context_backend";
export * from "./context_resolution";
export * from "./model_context_length";
export * from "./context_reload";
