// The Clone tab: a searchable shelf of apps in collapsible groups, and the app
// host with "Back".
import { h, safeLink } from "../page/dom";
import { AppRegistry, GROUPS, OTHER_GROUP, repoPage } from "./registry";

export const SHELF_NOTE = "Apps that run right here in Velto AI. Nothing to install, nothing to host.";

export function drawShelf(registry: AppRegistry, into: HTMLElement, storage: Storage): void {
  const apps = registry.list();
  const groups = [...GROUPS, OTHER_GROUP].filter((g) => apps.some((a) => a.group === g));
  const host = h("div", { className: "app-host", hidden: true });
  const shelf = h("div", { className: "shelf" });
  const search = h("input", { type: "search", placeholder: `Search ${apps.length} tools`, "aria-label": `Search ${apps.length} tools` }) as HTMLInputElement;

  const openApp = (id: string, name: string) => {
    const body = h("div", { className: "app-body" });
    host.replaceChildren(
      h(
        "div",
        { className: "app-head" },
        h(
          "button",
          {
            type: "button",
            onclick: () => {
              registry.close();
              host.hidden = true;
              shelf.hidden = false;
              host.replaceChildren();
            },
          },
          "Back",
        ),
        h("h3", {}, name),
      ),
      body,
    );
    if (registry.open(id, body)) {
      shelf.hidden = true;
      host.hidden = false;
    }
  };

  const draw = () => {
    const needle = search.value.trim().toLowerCase();
    const boxes = groups.map((group, index) => {
      const members = apps.filter(
        (a) => a.group === group && (!needle || `${a.name}\n${a.about}\n${a.group}`.toLowerCase().includes(needle)),
      );
      if (!members.length) return null;
      const remembered = storage.getItem(`velto-apps-open-${group}`);
      const open = needle ? true : remembered === null ? index === 0 : remembered === "1";
      const box = h(
        "details",
        { className: "group", open },
        h("summary", {}, `${group} (${members.length})`),
        h(
          "div",
          { className: "cards" },
          ...members.map((app) => {
            const page = repoPage(app.repo);
            return h(
              "article",
              { className: "card", "data-app": app.id },
              h("h4", {}, app.name),
              h("p", {}, app.about),
              page ? h("p", { className: "based" }, "Based on ", safeLink(page, app.repo!)) : null,
              h("button", { type: "button", onclick: () => openApp(app.id, app.name) }, "Open"),
            );
          }),
        ),
      );
      box.addEventListener("toggle", () => {
        if (!needle) storage.setItem(`velto-apps-open-${group}`, (box as HTMLDetailsElement).open ? "1" : "0");
      });
      return box;
    });
    shelf.replaceChildren(h("p", { className: "note" }, SHELF_NOTE), search, ...boxes.filter((b): b is HTMLDetailsElement => !!b));
  };
  search.addEventListener("input", () => {
    const at = search.selectionStart;
    draw();
    search.focus();
    if (at !== null) search.setSelectionRange(at, at);
  });
  draw();
  into.replaceChildren(shelf, host);
}
