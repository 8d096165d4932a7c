// The link a text gets when it sends the user to the Model Manager: it opens
// the Models view on the tab and category the text means, with the model it
// names found. Texts that name no such place get nothing. `before` runs first
// (the onboarding's finish hands over to the application before the view can
// open).
import { openModelManagerAt } from "./focus";
import { modelManagerTarget } from "./target";

export function ModelManagerLink({
  text,
  className = "",
  before,
}: {
  text: unknown;
  className?: string;
  before?: () => Promise<void> | void;
}) {
  const target = typeof text === "string" ? modelManagerTarget(text) : null;
  if (!target) return null;
  const open = async () => {
    if (before) await before();
    openModelManagerAt(target);
  };
  return (
    <button type="button" data-kh-model-manager-link="" className={`shrink-0 underline ${className}`} onClick={() => void open()}>
      Open the Model Manager
    </button>
  );
}
