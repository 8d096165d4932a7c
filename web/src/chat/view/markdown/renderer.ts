// The markdown renderer (marked, KaTeX, highlight.js, DOMPurify) is half of
// the application chunk, so it is loaded the first time a message needs it,
// not before the window's first frame. Until then messages show as plain text.
type Render = (text: string) => string;

let render: Render | null = null;
let loading: Promise<void> | null = null;
const listeners = new Set<() => void>();

export function markdownRenderer(): Render | null {
  return render;
}

export function loadMarkdownRenderer(): Promise<void> {
  loading ??= import("./render").then(
    (module) => {
      render = module.renderMarkdown;
      listeners.forEach((listener) => listener());
    },
    (error: unknown) => {
      // A later message tries again.
      loading = null;
      throw error;
    },
  );
  return loading;
}

export function subscribeMarkdownRenderer(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
