// Downloads: the speed-limit sync, the download store and the node-pack installs.
export { parseDownloadLimit, startDownloadLimitSync } from "./download_limit";
export {
  DOWNLOADS_KEY,
  bundleSummary,
  downloadModelFiles,
  hasActiveTransfers,
  isActiveDownload,
  modelDownloadProgress,
  startModelDownload,
  stopModelDownload,
  useDownloadStore,
  type DownloadEntry,
  type DownloadMeta,
  type DownloadStatus,
} from "./download_store";
export {
  installNodePacks,
  missingNodePacks,
  type InstallNodePacksOptions,
  type NodePackInstallFailure,
  type NodePackInstallOutcome,
} from "./node_pack_installs";
