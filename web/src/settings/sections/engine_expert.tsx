// The "Velto Engine (expert)" section.
export function EngineExpertSection() {
  return null;
}
