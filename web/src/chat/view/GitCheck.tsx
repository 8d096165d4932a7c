// The coding surface's Git check: when git does not answer, a note with
// "Install Git" (on Linux the package manager's command to copy, elsewhere
// the download page) and "Re-check after installing Git".
import { useCallback, useEffect, useState } from "react";
import { backendCall, openExternal } from "../../bridge/backend";
import { logger } from "../../bridge/logger";
import { isLinux } from "../../bridge/shell";
import { CopyText } from "../../ui/CopyText";
import { EXPLORER_TEXTS } from "./preview_rules";

export const LINUX_GIT_COMMAND = "sudo apt install git";
export const GIT_DOWNLOAD_PAGE = "https://git-scm.com/download/win";

type GitState = { checking: boolean; missing: boolean; downloadUrl: string; rechecked: boolean };

/** Reads `check_git_installed`'s answer: missing only when git did not answer at all. */
export function gitAnswer(answer: unknown): { missing: boolean; downloadUrl: string | null } {
  if (answer === false) return { missing: true, downloadUrl: null };
  const record = typeof answer === "object" && answer !== null ? (answer as { installed?: unknown; download_url?: unknown }) : null;
  const url = typeof record?.download_url === "string" && /^https:\/\//.test(record.download_url) ? record.download_url : null;
  return { missing: record?.installed === false, downloadUrl: url };
}

export function GitCheck() {
  const [state, setState] = useState<GitState>({ checking: false, missing: false, downloadUrl: GIT_DOWNLOAD_PAGE, rechecked: false });
  const [showHow, setShowHow] = useState(false);

  const check = useCallback((again: boolean) => {
    setState((previous) => ({ ...previous, checking: true }));
    backendCall("check_git_installed").then(
      (answer) => {
        const read = gitAnswer(answer);
        setState({ checking: false, missing: read.missing, downloadUrl: read.downloadUrl ?? GIT_DOWNLOAD_PAGE, rechecked: again });
      },
      (error) => {
        logger.warn("[coding] the Git check did not answer", { error });
        setState((previous) => ({ ...previous, checking: false }));
      },
    );
  }, []);

  useEffect(() => check(false), [check]);

  if (!state.missing) return null;
  const install = () => {
    if (isLinux()) setShowHow(true);
    else void openExternal(state.downloadUrl);
  };
  return (
    <div className="flex flex-col gap-1 border-b border-white/10 p-2 text-xs text-amber-300" data-testid="git-check">
      <p>{EXPLORER_TEXTS.gitMissing}</p>
      <div className="flex flex-wrap gap-2">
        <button type="button" className="kh-control rounded px-2 py-0.5" onClick={install}>
          {EXPLORER_TEXTS.installGit}
        </button>
        <button type="button" className="kh-control rounded px-2 py-0.5" disabled={state.checking} onClick={() => check(true)}>
          {EXPLORER_TEXTS.recheckGit}
        </button>
      </div>
      {state.rechecked && !state.checking && <p role="status">{EXPLORER_TEXTS.gitStillMissing}</p>}
      {showHow && (
        <div className="flex flex-col gap-1 text-neutral-200" data-testid="git-install-how">
          <p>{EXPLORER_TEXTS.linuxGitHow}</p>
          <div className="flex items-center gap-2">
            <code className="rounded bg-black/30 px-1.5 py-0.5">{LINUX_GIT_COMMAND}</code>
            <CopyText text={LINUX_GIT_COMMAND} />
          </div>
        </div>
      )}
    </div>
  );
}
