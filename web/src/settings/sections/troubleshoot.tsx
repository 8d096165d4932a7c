// The "Troubleshoot" section.
export function TroubleshootSection() {
  return null;
}
