// The "Providers" section.
export function ProvidersSection() {
  return null;
}
