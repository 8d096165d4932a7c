// The text added to the system prompt for models of the hosted cloud
// service. There is none in this version; the send pipeline already calls it
// so that a text can be set here without touching the pipeline.
export function cloudAddendum(): string {
  return "";
}
