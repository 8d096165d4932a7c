// The mind map: a markdown outline parsed into a tree and laid out as SVG.
export interface MapNode {
  text: string;
  children: MapNode[];
}

export const MIND_MAP_REFUSED = "The answer did not contain a mind map outline. Try again.";

/** The outline as a tree, or null when it has no items (a heading alone is refused). */
export function parseOutline(outline: string): MapNode | null {
  let root: MapNode | null = null;
  const stack: Array<{ depth: number; node: MapNode }> = [];
  let items = 0;
  for (const raw of outline.split(/\r?\n/)) {
    if (!raw.trim()) continue;
    const heading = /^\s*#+\s+(.*)$/.exec(raw);
    if (heading && !root) {
      root = { text: heading[1].trim(), children: [] };
      continue;
    }
    const item = /^(\s*)(?:[-*+]|\d+[.)])\s+(.*)$/.exec(raw);
    if (!item) continue;
    root ??= { text: "Mind map", children: [] };
    const depth = Math.floor(item[1].replace(/\t/g, "  ").length / 2);
    const node: MapNode = { text: item[2].replace(/\*\*/g, "").trim(), children: [] };
    while (stack.length && stack[stack.length - 1].depth >= depth) stack.pop();
    (stack.length ? stack[stack.length - 1].node : root).children.push(node);
    stack.push({ depth, node });
    items += 1;
  }
  return root && items ? root : null;
}

export const COLUMN = 190;
export const ROW = 34;
export const PAD = 16;
export const BOX_W = 166;
export const BOX_H = 26;

export interface PlacedNode {
  text: string;
  label: string;
  x: number;
  y: number;
  depth: number;
  hue: number | null;
  parent: number | null;
}

function leaves(node: MapNode): number {
  return node.children.length ? node.children.reduce((sum, child) => sum + leaves(child), 0) : 1;
}

function depthOf(node: MapNode): number {
  return 1 + Math.max(0, ...node.children.map(depthOf));
}

export function cutLabel(text: string): string {
  return text.length > 24 ? `${text.slice(0, 23)}…` : text;
}

/** Places each node: a column per depth, a row per leaf, parents centred on their children. */
export function layout(root: MapNode): { nodes: PlacedNode[]; width: number; height: number } {
  const nodes: PlacedNode[] = [];
  let nextLeaf = 0;
  const place = (node: MapNode, depth: number, hue: number | null, parent: number | null): number => {
    const index = nodes.length;
    nodes.push({ text: node.text, label: cutLabel(node.text), x: PAD + depth * COLUMN, y: 0, depth, hue, parent });
    if (!node.children.length) {
      nodes[index].y = PAD + nextLeaf * ROW;
      nextLeaf += 1;
    } else {
      const ys = node.children.map((child, i) => nodes[place(child, depth + 1, depth === 0 ? (i * 57 + 8) % 360 : hue, index)].y);
      nodes[index].y = (ys[0] + ys[ys.length - 1]) / 2;
    }
    return index;
  };
  place(root, 0, null, null);
  return { nodes, width: PAD * 2 + (depthOf(root) - 1) * COLUMN + BOX_W, height: PAD * 2 + (leaves(root) - 1) * ROW + BOX_H };
}
