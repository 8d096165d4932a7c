// The "Import from other chatbots" section.
export function ChatImportSection() {
  return null;
}
