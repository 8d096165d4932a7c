// The one line a ComfyUI section starts with in cloud mode.
import { useAppMode } from "../../../app/shell/use_shell_state";
import { SITE_BASE_URL } from "../../../site/site_config";

const siteName = (): string => {
  try {
    return new URL(SITE_BASE_URL).host;
  } catch {
    return SITE_BASE_URL;
  }
};

export function CloudModeLine() {
  if (useAppMode() !== "cloud") return null;
  return (
    <p className="text-xs opacity-70" data-kh-cloud-note="">
      Local mode only. Cloud renders run on {siteName()} and never use ComfyUI.
    </p>
  );
}
