// The sidebar of the shell: the conversation lists and remote dispatch.
export { Sidebar } from "./Sidebar";
export { RemotePanel } from "./RemotePanel";
export * from "./sidebar_logic";
import { fillSlot } from "../app/shell/slots";
import { Sidebar } from "./Sidebar";

fillSlot("sidebar", Sidebar);
