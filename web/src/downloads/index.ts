// Downloads: the speed-limit sync and the download store.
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
