// Context-window services of the chat requests.
export * from "./context_services";
