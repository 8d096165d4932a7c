export function ComfyuiSection() {
  return null;
}
