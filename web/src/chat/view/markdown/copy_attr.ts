// The attribute that marks a code block's copy button; shared by the renderer
// and the view, which must not load the renderer just for this name.
export const COPY_CODE_ATTR = "data-copy-code";
