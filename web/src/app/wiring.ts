// Connects the shell to the stores other parts of the interface own.
import { startRemotePageTitleSync, useRemoteStore } from "../remote";
import { registerRemotePort } from "./ports";

registerRemotePort({
  refreshStatus: () => useRemoteStore.getState().refreshStatus(),
  startPageTitleSync: () => void startRemotePageTitleSync(),
});
