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
};

export type Harness = typeof harness;

(window as unknown as { __veltoE2E: Harness }).__veltoE2E = harness;
