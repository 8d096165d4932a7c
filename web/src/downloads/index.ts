// Downloads: the speed-limit sync.
export { parseDownloadLimit, startDownloadLimitSync } from "./download_limit";
