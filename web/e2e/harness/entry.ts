// Test-only bundle: the interface's own modules, put on the window of a page
// the real host serves, so browser tests drive stores, attachments and the run
// registry against the real backend. Built by the tests; never shipped.
import { installRunStopHandlers, stopAllWork } from "../../src/runs/stop_work";
import { useConnectionNoticeStore, useRunStore } from "../../src/runs/run_store";
import { useSettingsStore } from "../../src/stores/settings_store";
import { backupStores } from "../../src/stores/store_backup";
import { idbStorage } from "../../src/stores/idb_storage";
import { prepareImage } from "../../src/attachments/image_prepare";
import { isReference, resolveImageData, storeImage } from "../../src/attachments/references";
import { migrateConversations } from "../../src/attachments/migration";
import { localFetchStream } from "../../src/bridge/backend";
import { saveBytesAs } from "../../src/create/save_bytes";
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { HtmlPreview } from "../../src/chat/view/CodingSurface";
import {
  MCPExternalClient,
  connectedExternalClients,
  disconnectAllExternalServers,
  isStartableMcpCommand,
} from "../../src/mcp/mcp_client";

// Renders the coding surface's HTML preview frame for `html` into `container`
// (a node of the real host page); answers the function that unmounts it.
function mountHtmlPreview(container: HTMLElement, html: string): () => void {
  const root = createRoot(container);
  root.render(createElement(HtmlPreview, { html }));
  return () => root.unmount();
}

import { DownloadsMenu } from "../../src/downloads/DownloadsMenu";
import { downloadModelFiles, useDownloadStore } from "../../src/downloads/download_store";
import { pullModel } from "../../src/models/pulls";

// Renders the header's downloads menu into `container` (its drop-down opens leftwards).
function mountDownloadsMenu(container: HTMLElement): () => void {
  const root = createRoot(container);
  root.render(createElement(DownloadsMenu));
  return () => root.unmount();
}

import { Terminal } from "@xterm/xterm";
import { TERMINAL_OPTIONS } from "../../src/terminal/full_terminal_logic";

// A terminal emulator with the panel's settings, opened in `container`.
function openTerminal(container: HTMLElement): Terminal {
  const term = new Terminal(TERMINAL_OPTIONS);
  term.open(container);
  return term;
}

import { ComfyWebSocketClient } from "../../src/comfy/ws";

import { PresetWorkshop } from "../../src/create/workshop/PresetWorkshop";
import { CREATE_PRESETS } from "../../src/cloud/presets";
import { refreshCatalog, useCloudCatalogStore } from "../../src/cloud/catalogue";
import { useCreateStore } from "../../src/create/create_store";

// The preset workshop of `presetId` in `container`, with its real cloud calls.
function mountPresetWorkshop(container: HTMLElement, presetId: string): () => void {
  const preset = CREATE_PRESETS.find((item) => item.id === presetId);
  if (!preset) throw new Error(`no preset ${presetId}`);
  const root = createRoot(container);
  root.render(createElement(PresetWorkshop, { preset, onClose: () => undefined }));
  return () => root.unmount();
}

const harness = {
  useSettingsStore,
  backupStores,
  idbStorage,
  prepareImage,
  storeImage,
  resolveImageData,
  isReference,
  migrateConversations,
  useRunStore,
  useConnectionNoticeStore,
  installRunStopHandlers,
  stopAllWork,
  localFetchStream,
  mountHtmlPreview,
  MCPExternalClient,
  connectedExternalClients,
  disconnectAllExternalServers,
  isStartableMcpCommand,
  openTerminal,
  mountDownloadsMenu,
  downloadModelFiles,
  useDownloadStore,
  pullModel,
  ComfyWebSocketClient,
  mountPresetWorkshop,
  refreshCatalog,
  useCloudCatalogStore,
  useCreateStore,
  saveBytesAs,
};

export type Harness = typeof harness;

(window as unknown as { __veltoE2E: Harness }).__veltoE2E = harness;
