// The mind-map maker: the model writes an outline, drawn here as SVG.
import { h } from "../page/dom";
import { BOX_H, BOX_W, MIND_MAP_REFUSED, layout, parseOutline } from "../tools/mind_map";
import type { AppServices } from "./chat_app";
import { NO_MODEL } from "./cloud_chat";
import { modelChooser } from "./model_chooser";
import type { CloneApp } from "./registry";

const SVG = "http://www.w3.org/2000/svg";

function svgEl(tag: string, attrs: Record<string, string | number>): SVGElement {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

/** The outline drawn as an SVG picture; labels are text nodes, never markup. */
export function mindMapSvg(outline: string): SVGSVGElement | null {
  const root = parseOutline(outline);
  if (!root) return null;
  const { nodes, width, height } = layout(root);
  const svg = svgEl("svg", { xmlns: SVG, width, height, viewBox: `0 0 ${width} ${height}` }) as SVGSVGElement;
  for (const node of nodes) {
    if (node.parent === null) continue;
    const parent = nodes[node.parent];
    const x1 = parent.x + BOX_W;
    const y1 = parent.y + BOX_H / 2;
    const x2 = node.x;
    const y2 = node.y + BOX_H / 2;
    const mid = (x1 + x2) / 2;
    svg.append(svgEl("path", { d: `M${x1},${y1} C${mid},${y1} ${mid},${y2} ${x2},${y2}`, fill: "none", stroke: `hsl(${node.hue ?? 0},60%,55%)`, "stroke-width": 2 }));
  }
  for (const node of nodes) {
    const isRoot = node.parent === null;
    const group = svgEl("g", {});
    const title = svgEl("title", {});
    title.textContent = node.text;
    group.append(
      title,
      svgEl("rect", { x: node.x, y: node.y, width: BOX_W, height: BOX_H, rx: 8, fill: isRoot ? "#d9363e" : `hsl(${node.hue ?? 0},70%,${node.depth === 1 ? 85 : 93}%)` }),
    );
    const label = svgEl("text", { x: node.x + BOX_W / 2, y: node.y + BOX_H / 2 + 4, "text-anchor": "middle", "font-size": 12, fill: isRoot ? "#fff" : "#222" });
    label.textContent = node.label;
    group.append(label);
    svg.append(group);
  }
  return svg;
}

export function mindMapApp(s: AppServices): CloneApp {
  return {
    id: "mindmap",
    name: "Mind map maker",
    about: "Turn a topic or your notes into a mind map you can save as a picture.",
    group: "Research and notes",
    open(into, ctx) {
      const topic = h("textarea", { rows: 5, maxlength: 6000, "aria-label": "Topic or notes" }) as HTMLTextAreaElement;
      const depth = h("select", { "aria-label": "Depth" }, h("option", { value: "2" }, "2 levels"), h("option", { value: "3" }, "3 levels")) as HTMLSelectElement;
      const model = modelChooser(s.chat, s.storage, "velto-tool-model");
      const status = h("p", { className: "status", role: "status" });
      const view = h("div", { className: "mind-map" });
      const actions = h("div", { className: "actions" });
      const go = h("button", { type: "button", className: "generate" }, "Make the map");
      go.addEventListener("click", async () => {
        if (!topic.value.trim()) return void (status.textContent = 'Fill in "Topic or notes" first.');
        if (!model.value) return void (status.textContent = NO_MODEL);
        status.textContent = "Working...";
        view.replaceChildren();
        actions.replaceChildren();
        try {
          const levels = depth.value === "3" ? "three levels: some sub-points get short children indented by four spaces" : "two levels";
          const outline = await s.chat.single(
            model.value,
            [
              {
                role: "system",
                content: `Answer with a markdown outline only: "# Central topic", then 4 to 7 branches as "- Branch", each with 2 to 4 sub-points indented by two spaces; ${levels}. No other text.`,
              },
              { role: "user", content: topic.value },
            ],
            ctx.signal,
          );
          const svg = mindMapSvg(outline);
          if (!svg) return void (status.textContent = MIND_MAP_REFUSED);
          status.textContent = "";
          view.replaceChildren(svg);
          const download = () => {
            const link = document.createElement("a");
            link.href = URL.createObjectURL(new Blob([new XMLSerializer().serializeToString(svg)], { type: "image/svg+xml" }));
            link.download = "mind-map.svg";
            link.click();
            setTimeout(() => URL.revokeObjectURL(link.href), 1000);
          };
          actions.replaceChildren(
            h("button", { type: "button", onclick: () => void navigator.clipboard?.writeText(outline) }, "Copy outline"),
            h("button", { type: "button", onclick: download }, "Download picture (SVG)"),
          );
        } catch (error) {
          if (!ctx.signal.aborted) status.textContent = error instanceof Error ? error.message : String(error);
        }
      });
      into.append(topic, h("div", { className: "key-row" }, depth, model, go), status, view, actions);
    },
  };
}
