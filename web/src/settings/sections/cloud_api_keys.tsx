// The "Cloud API Keys" section: using the plan's chat models from other tools.
import { openExternal } from "../../bridge/backend";
import { accountPageUrl } from "../../cloud/AccountPanel";
import { SITE_BASE_URL } from "../../site/site_config";

export function cloudInferenceBase(): string {
  return `${SITE_BASE_URL}/api/inference/v1`;
}

export function CloudApiKeysSection() {
  return (
    <>
      <p>
        The chat models of your plan also work from other OpenAI-compatible tools. Use{" "}
        <code className="t-mono select-all rounded bg-white/5 px-1">{cloudInferenceBase()}</code> as the base address and{" "}
        your key as the API key. A key spends plan tokens only; it can never read or change the account.
      </p>
      <button type="button" className="kh-control" onClick={() => void openExternal(accountPageUrl())}>
        Manage keys on your account page
      </button>
    </>
  );
}
