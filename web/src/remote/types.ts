// Records exchanged with the backend's remote-access commands.

// The four switches of what a paired device may do; all off until turned on.
export interface RemotePermissions {
  filesystem: boolean;
  downloads: boolean;
  process_control: boolean;
  shell: boolean;
}

export interface RemoteDevice {
  id: string;
  ip?: string;
  user_agent?: string;
  [key: string]: unknown;
}

// Arguments of `start_remote_server` and `restart_remote_server`.
export interface RemoteServerArgs {
  model?: string;
  backendKind: "ollama" | "openai";
  backendBase?: string;
  backendKey?: string;
  systemPrompt?: string;
}

export function noPermissions(): RemotePermissions {
  return { filesystem: false, downloads: false, process_control: false, shell: false };
}

// Each switch is on only when the value says exactly true.
export function normalizePermissions(value: unknown): RemotePermissions {
  const record = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  return {
    filesystem: record.filesystem === true,
    downloads: record.downloads === true,
    process_control: record.process_control === true,
    shell: record.shell === true,
  };
}
