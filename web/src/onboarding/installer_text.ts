// Failure texts of install jobs and other steps: a lead sentence, then what
// the installer last said or the error's details.

function lastLine(logs: readonly string[]): string {
  for (let i = logs.length - 1; i >= 0; i -= 1) {
    const line = logs[i].trim();
    if (line) return line;
  }
  return "";
}

export function withInstallerOutput(lead: string, logs: readonly string[] = []): string {
  const last = lastLine(logs);
  if (!last) return lead;
  // An installer that already wrote the whole sentence is not repeated.
  if (last.startsWith(lead)) return last;
  return `${lead}\n\nLast output from the installer:\n${last}`;
}

export function withDetails(lead: string, detail: string | null | undefined): string {
  const text = (detail ?? "").trim();
  if (!text) return lead;
  if (text.startsWith(lead)) return text;
  return `${lead}\n\nDetails:\n${text}`;
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error ?? "");
}
