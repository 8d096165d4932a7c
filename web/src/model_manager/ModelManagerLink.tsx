// The link a text gets when it sends the user to the Model Manager: it opens
// the Models view on the tab and category the text means, with the model it
// names found. Texts that name no such place get nothing. `open` replaces the
// plain opening where the view cannot open at once (the onboarding's finish
// hands over to the application first).
import { openModelManagerAt } from "./focus";
import { modelManagerTarget, type ManagerTarget } from "./target";

export function ModelManagerLink({
  text,
  className = "",
  open = openModelManagerAt,
}: {
  text: unknown;
  className?: string;
  open?: (target: ManagerTarget) => Promise<void> | void;
}) {
  const target = typeof text === "string" ? modelManagerTarget(text) : null;
  if (!target) return null;
  return (
    <button type="button" data-kh-model-manager-link="" className={`shrink-0 underline ${className}`} onClick={() => void open(target)}>
      Open the Model Manager
    </button>
  );
}
