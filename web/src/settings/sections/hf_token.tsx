// The "Hugging Face token" section.
export function HfTokenSection() {
  return null;
}
