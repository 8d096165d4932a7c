// The model chooser every Clone app shares: the free cloud models by their
// short name, the choice remembered under the app's key.
import { h } from "../page/dom";
import { modelLabel, type CloudChat } from "./cloud_chat";

export function modelChooser(chat: CloudChat, storage: Storage, key: string): HTMLSelectElement {
  const pick = h("select", { "aria-label": "Model" }) as HTMLSelectElement;
  void chat.listModels().then(
    (ids) => {
      const saved = storage.getItem(key);
      pick.replaceChildren(...ids.map((id) => h("option", { value: id, selected: id === saved }, modelLabel(id))));
    },
    (error: Error) => pick.replaceChildren(h("option", { value: "" }, error.message.slice(0, 60))),
  );
  pick.addEventListener("change", () => storage.setItem(key, pick.value));
  return pick;
}
