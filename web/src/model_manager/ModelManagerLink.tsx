// The link a text gets when it sends the user to the Model Manager: it opens
// the Models view on the tab and category the text means, with the model it
// names found. Texts that name no such place get nothing.
import { openModelManagerAt } from "./focus";
import { modelManagerTarget } from "./target";

export function ModelManagerLink({ text, className = "" }: { text: unknown; className?: string }) {
  const target = typeof text === "string" ? modelManagerTarget(text) : null;
  if (!target) return null;
  return (
    <button
      type="button"
      data-kh-model-manager-link=""
      className={`shrink-0 underline ${className}`}
      onClick={() => openModelManagerAt(target)}
    >
      Open the Model Manager
    </button>
  );
}
