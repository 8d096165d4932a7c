// The Studio page's entry: everything lives in src/studio/.
import { cloneTab } from "../src/studio/apps/clone_tab";
import { StudioPage } from "../src/studio/page/studio_page";

const clone = cloneTab();
(window as unknown as { VeltoApps: unknown }).VeltoApps = clone.registry;
void new StudioPage(document.getElementById("studio")!, localStorage, clone).start();
