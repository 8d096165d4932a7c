// The "Model Storage" section: where the engine's models live, the download
// limit, LM Studio's and Ollama's own stores and, in the desktop shell, the
// folder of the voice engine and Velto AI's own Python.
import { isDesktopShell, isMacOS } from "../../bridge/shell";
import { HelpLine } from "../controls";
import { DownloadLimitField } from "./storage/DownloadLimitField";
import { EngineFolderBlock } from "./storage/EngineFolderBlock";
import { LmStudioFolder } from "./storage/LmStudioFolder";
import { OllamaImportBlock } from "./storage/OllamaImportBlock";
import { RuntimeFolderBlock } from "./storage/RuntimeFolderBlock";

export function ModelStorageSection({ mac = isMacOS() }: { mac?: boolean } = {}) {
  return (
    <div className="space-y-4">
      <HelpLine topic="storage" />
      <EngineFolderBlock mac={mac} />
      <DownloadLimitField />
      <LmStudioFolder />
      {isDesktopShell() && <RuntimeFolderBlock />}
      <OllamaImportBlock />
    </div>
  );
}
