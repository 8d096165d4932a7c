// Veltites: the user's cloud bots, their scheduled jobs and their inbox.
export { VeltitesView, openVeltiteChat } from "./VeltitesView";
export * from "./model";
