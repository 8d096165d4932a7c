// The "Plugins" section: outside tool servers (MCP) picked from the catalogue
// or typed in, connected, edited and removed.
import { Loader2, Pencil, Plug, Power, Trash2 } from "lucide-react";
import { useState } from "react";
import { openExternal } from "../../bridge/backend";
import { errorMessage } from "../../errors/provider_errors";
import { connectServer, disconnectServer, removeServer } from "../../mcp/mcp_connections";
import { useMcpStore, type McpServerEntry } from "../../mcp/mcp_store";
import { PLUGIN_CATALOGUE } from "./agent/plugin_catalogue";
import { EMPTY_DRAFT, draftIsComplete, draftOfEntry, draftOfServer, offeredEntries, serverFields, type PluginDraft } from "./agent/plugin_form";
import { INPUT_CLASS } from "./storage/FolderField";

const NOTE = "text-xs opacity-70";

function newServerId(): string {
  return `mcp-${crypto.randomUUID()}`;
}

export function PluginsSection() {
  const servers = useMcpStore((state) => state.servers);
  const connected = useMcpStore((state) => state.connectedServers);
  const tools = useMcpStore((state) => state.serverTools);
  const [connecting, setConnecting] = useState<Record<string, boolean>>({});
  const [message, setMessage] = useState<string | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const [draft, setDraft] = useState<PluginDraft>(EMPTY_DRAFT);

  const offered = offeredEntries(PLUGIN_CATALOGUE, servers);

  const connect = async (server: McpServerEntry) => {
    setMessage(null);
    setConnecting((was) => ({ ...was, [server.id]: true }));
    try {
      await connectServer(server.id);
    } catch (failure) {
      setMessage(errorMessage(failure));
    } finally {
      setConnecting((was) => ({ ...was, [server.id]: false }));
    }
  };

  const closeForm = () => {
    setFormOpen(false);
    setEditing(null);
    setDraft(EMPTY_DRAFT);
  };

  const save = async () => {
    if (!draftIsComplete(draft)) return;
    const fields = serverFields(draft);
    const id = editing;
    closeForm();
    if (id) {
      if (useMcpStore.getState().connectedServers.includes(id)) await disconnectServer(id);
      useMcpStore.getState().updateServer(id, fields);
    } else {
      useMcpStore.getState().addServer({ id: newServerId(), ...fields, enabled: true });
    }
  };

  const field = (key: keyof PluginDraft, label: string) => (
    <input className={INPUT_CLASS} aria-label={label} placeholder={label} value={draft[key]} onChange={(event) => setDraft({ ...draft, [key]: event.target.value })} />
  );

  return (
    <>
      {offered.length > 0 && (
        <div className="space-y-2" data-plugin-catalogue>
          <p className="font-medium">Plugins: pick one to add</p>
          <p className={NOTE}>Need Node.js (npx) or uv (uvx) installed. Pick one to fill in the form, then save and connect it.</p>
          <ul className="space-y-1">
            {offered.map((entry) => (
              <li key={entry.id} data-catalogue-entry={entry.id} className="flex items-start gap-2">
                <span className="min-w-0 flex-1">
                  <span className="block font-medium">{entry.name}</span>
                  <span className="block text-xs opacity-70">{entry.description}</span>
                  <button type="button" className="text-xs underline opacity-70" onClick={() => void openExternal(entry.source)}>
                    Source on GitHub
                  </button>
                </span>
                <button
                  type="button"
                  className="kh-tonal"
                  aria-label={`Add ${entry.name}`}
                  onClick={() => {
                    setEditing(null);
                    setDraft(draftOfEntry(entry));
                    setFormOpen(true);
                    setMessage(entry.note ?? null);
                  }}
                >
                  Add
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
      <p className={NOTE}>Connect external MCP servers to extend Agent capabilities with community tools.</p>
      {message && (
        <p className="text-xs" role="status" data-plugin-message>
          {message}
        </p>
      )}
      <ul className="space-y-2">
        {servers.map((server) => {
          const isConnected = connected.includes(server.id);
          const busy = connecting[server.id] === true;
          const list = isConnected ? tools[server.id] ?? [] : [];
          return (
            <li key={server.id} data-mcp-server={server.id} className="rounded-md border border-white/10 p-2">
              <div className="flex items-center gap-2">
                <span aria-hidden="true" data-connected={isConnected} className={`h-2 w-2 shrink-0 rounded-full ${isConnected ? "bg-green-500" : "bg-gray-400"}`} />
                <span className="min-w-0 flex-1">
                  <span className="block font-medium">{server.name}</span>
                  <span className="block truncate font-mono text-xs opacity-60">{[server.command, ...server.args].join(" ")}</span>
                </span>
                {isConnected && list.length > 0 && <span className="text-xs opacity-70">{list.length} tools</span>}
                {isConnected ? (
                  <button type="button" title="Disconnect" aria-label="Disconnect" onClick={() => void disconnectServer(server.id)}>
                    <Power className="h-4 w-4" />
                  </button>
                ) : (
                  <button type="button" title="Connect" aria-label="Connect" disabled={busy} onClick={() => void connect(server)}>
                    {busy ? <Loader2 className="h-4 w-4 animate-spin" /> : <Plug className="h-4 w-4" />}
                  </button>
                )}
                <button
                  type="button"
                  title="Edit server"
                  aria-label="Edit server"
                  onClick={() => {
                    setEditing(server.id);
                    setDraft(draftOfServer(server));
                    setFormOpen(true);
                  }}
                >
                  <Pencil className="h-4 w-4" />
                </button>
                <button type="button" title="Remove server" aria-label="Remove server" onClick={() => void removeServer(server.id)}>
                  <Trash2 className="h-4 w-4" />
                </button>
              </div>
              {list.length > 0 && (
                <ul className="mt-2 space-y-0.5 pl-4 text-xs" data-server-tools>
                  {list.map((tool) => (
                    <li key={tool.name}>
                      <span className="font-mono">{tool.name}</span>
                      {tool.description && <span className="opacity-70"> — {tool.description}</span>}
                    </li>
                  ))}
                </ul>
              )}
            </li>
          );
        })}
      </ul>
      {formOpen ? (
        <form
          className="space-y-2 rounded-md border border-white/10 p-2"
          data-plugin-form
          onSubmit={(event) => {
            event.preventDefault();
            void save();
          }}
        >
          {field("name", "Server name")}
          {field("command", "Command (only npx or uvx)")}
          {field("args", "Args (e.g. -y @modelcontextprotocol/server-filesystem /path)")}
          {field("cwd", "Working folder (optional — e.g. a GameMaker project's folder)")}
          <div className="flex gap-2">
            <button type="submit" className="kh-tonal" disabled={!draftIsComplete(draft)}>
              {editing ? "Save Changes" : "Add Server"}
            </button>
            <button type="button" className="kh-tonal" onClick={closeForm}>
              Cancel
            </button>
          </div>
        </form>
      ) : (
        <button
          type="button"
          className="kh-tonal"
          onClick={() => {
            setEditing(null);
            setDraft(EMPTY_DRAFT);
            setFormOpen(true);
          }}
        >
          Add MCP Server
        </button>
      )}
    </>
  );
}
