export function ComfyNodePacksSection() {
  return null;
}
