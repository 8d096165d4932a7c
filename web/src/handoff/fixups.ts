// The fix-up runner: a workflow build that fails for want of model files or
// a newer ComfyUI asks the user, downloads or updates, and builds again. Each
// fix-up is offered once per run (the update once, each set of files once),
// and the build runs at most `tries` + 1 times. A failure it cannot fix is
// raised unchanged.

export interface MissingFile {
  downloadFilename: string;
  downloadUrl?: string;
  subfolder?: string;
  sizeGB?: number;
}

/** What the builders raise when a workflow cannot be built as things stand. */
export interface WorkflowUnavailable extends Error {
  missing?: MissingFile[];
  needsComfyUpdate?: boolean;
  declined?: boolean;
}

export interface FixupQuestion {
  title: string;
  detail: string;
  confirm: string;
}

/** ComfyUI runs on another machine; files are saved here under `root` for copying. */
export interface RemoteComfyTarget {
  host: string;
  root: string;
}

export interface FixupDependencies {
  /** Shows the question and answers the user's choice. */
  ask(question: FixupQuestion): Promise<boolean>;
  /** Downloads the files; with a remote target only into its local folder. */
  download(files: MissingFile[], remote: RemoteComfyTarget | null): Promise<void>;
  remote(): Promise<RemoteComfyTarget | null>;
  updateComfy(): Promise<void>;
  refresh(): Promise<void>;
}

export const UPDATE_QUESTION: FixupQuestion = {
  title: "ComfyUI needs an update",
  detail:
    "This model needs a newer ComfyUI than the one installed. Velto AI updates it (git pull plus its Python packages), restarts it, then starts the render. Takes a few minutes.",
  confirm: "Update ComfyUI and render",
};

function isWorkflowUnavailable(error: unknown): error is WorkflowUnavailable {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "WorkflowUnavailableError";
}

/** The missing files that can be fetched: those with an address and a folder. */
export function downloadableFiles(error: WorkflowUnavailable): MissingFile[] {
  const missing = Array.isArray(error.missing) ? error.missing : [];
  return missing.filter((file) => file && typeof file.downloadFilename === "string" && file.downloadFilename && file.downloadUrl && file.subfolder);
}

export function isFixableWorkflowError(error: unknown): error is WorkflowUnavailable {
  return isWorkflowUnavailable(error) && (error.needsComfyUpdate === true || downloadableFiles(error).length > 0);
}

/** The user turned the fix-up down. */
export function isDeclinedFixup(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { declined?: unknown }).declined === true;
}

function declined(error: WorkflowUnavailable): WorkflowUnavailable {
  error.declined = true;
  return error;
}

/** "3.2 GB" from 1 GB up, else whole megabytes, at least 1 ("512 MB"). */
export function fixupSizeText(gb: number): string {
  if (gb >= 1) return `${gb.toFixed(1)} GB`;
  return `${Math.max(1, Math.round(gb * 1024))} MB`;
}

export function downloadQuestion(files: readonly MissingFile[], remote: RemoteComfyTarget | null): FixupQuestion {
  const count = files.length;
  const title = count === 1 ? "One more file is needed" : `${count} more files are needed`;
  const total = files.reduce((sum, file) => sum + (typeof file.sizeGB === "number" && file.sizeGB > 0 ? file.sizeGB : 0), 0);
  const size = total > 0 ? fixupSizeText(total) : "";
  const names = files.map((file) => file.downloadFilename).join(", ");
  const needs = `This model needs ${names}${size ? ` (${size})` : ""}.`;
  const it = count === 1 ? "it" : "them";
  if (remote) {
    return {
      title,
      detail: `${needs} Your ComfyUI runs on ${remote.host}, so Velto AI downloads ${it} to this computer, into ${remote.root}, in ComfyUI's folder layout. Copy ${it} over to that machine afterwards.`,
      confirm: size ? `Download ${size}` : "Download",
    };
  }
  return {
    title,
    detail: `${needs} Velto AI downloads ${it} into your ComfyUI models folder, then starts the render.`,
    confirm: size ? `Download ${size} and render` : "Download and render",
  };
}

export function remoteCopyText(files: readonly MissingFile[], remote: RemoteComfyTarget): string {
  const list = files.map((file) => `${file.subfolder}/${file.downloadFilename}`).join(", ");
  return `Downloaded to ${remote.root}. Your ComfyUI runs on ${remote.host}: copy ${list} into the models folder of ComfyUI on that machine, then hit Create again.`;
}

export function remoteUpdateText(remote: RemoteComfyTarget): string {
  return `This model needs a newer ComfyUI than the one on ${remote.host}. Update ComfyUI on that machine, restart it, then hit Create again.`;
}

export async function runWithFixups<T>(build: () => Promise<T>, deps: FixupDependencies, tries = 3): Promise<T> {
  let updated = false;
  const fixedSets = new Set<string>();
  for (let attempt = 0; ; attempt++) {
    try {
      return await build();
    } catch (error) {
      if (!isFixableWorkflowError(error) || attempt >= tries) throw error;
      const remote = await deps.remote();
      if (error.needsComfyUpdate === true) {
        if (remote) throw new Error(remoteUpdateText(remote));
        if (updated) throw error;
        if (!(await deps.ask(UPDATE_QUESTION))) throw declined(error);
        updated = true;
        await deps.updateComfy();
      } else {
        const files = downloadableFiles(error);
        const set = files.map((file) => file.downloadFilename).sort().join("|");
        if (fixedSets.has(set)) throw error;
        fixedSets.add(set);
        if (!(await deps.ask(downloadQuestion(files, remote)))) throw declined(error);
        await deps.download(files, remote);
        if (remote) throw new Error(remoteCopyText(files, remote));
      }
      await deps.refresh();
    }
  }
}
