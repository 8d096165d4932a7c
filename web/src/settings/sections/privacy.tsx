// The "Privacy" section: what stays on this computer, what the program sends
// by itself, and where the data lives.
import { useEffect, useState } from "react";
import { useAppMode } from "../../app/shell/use_shell_state";
import { backendCall } from "../../bridge/backend";
import { isDesktopShell, isMacOS, isWindows } from "../../bridge/shell";

export type PrivacyPlatform = "windows" | "mac" | "linux";

const MAC_DATA_FALLBACK = "~/Library/Application Support/velto-ai";

/** The data folder, and the folder of downloaded chat models and the chat backup, as the user knows them. */
export function privacyFolders(platform: PrivacyPlatform, logDir?: string | null): { data: string; models: string } {
  if (platform === "windows") return { data: "%LOCALAPPDATA%\\velto-ai", models: "%APPDATA%\\Velto AI" };
  if (platform === "mac") {
    const trimmed = (logDir ?? "").replace(/\/+$/, "");
    const parent = trimmed.endsWith("/logs") ? trimmed.slice(0, -"/logs".length) : "";
    return { data: parent || MAC_DATA_FALLBACK, models: "Velto AI/models" };
  }
  return { data: "~/.local/share/velto-ai", models: "~/.local/share/Velto AI/models" };
}

function thisPlatform(): PrivacyPlatform {
  if (isMacOS()) return "mac";
  if (isWindows()) return "windows";
  return "linux";
}

// On a Mac the data folder is where the log folder lives.
function useLogDir(platform: PrivacyPlatform): string | null {
  const [dir, setDir] = useState<string | null>(null);
  useEffect(() => {
    if (platform !== "mac" || !isDesktopShell()) return;
    let live = true;
    backendCall("log_file_path").then(
      (answer) => live && setDir(answer.dir),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [platform]);
  return dir;
}

/**
 * Every request the interface makes without being asked, to a server outside
 * this computer. A new one belongs here, or the statement above it is untrue.
 */
export const AUTOMATIC_REQUESTS: readonly string[] = [
  "the update check, a few seconds after start and at most every six hours (only in builds that have an update server)",
  "the current Velto Cloud prices and figures from the Velto AI site, once at start",
  "the pet's wardrobe catalogue, when the pet first shows and again each time the pet page comes back into view while you are signed in",
  "the list of maker tools, each time you open the Maker Tools section",
  "the count of Cloud-switch presses",
  "while you are signed in: the account check every five minutes, and the pet's look and needs, at most once a minute while the pet page is open",
];

function Folder({ path }: { path: string }) {
  return <code className="t-mono rounded bg-white/5 px-1">{path}</code>;
}

export function PrivacySection() {
  const platform = thisPlatform();
  const folders = privacyFolders(platform, useLogDir(platform));
  const cloud = useAppMode() === "cloud";
  const where = (
    <>
      Your chats, settings and logs are in <Folder path={folders.data} />; downloaded chat models and the chat backup are in{" "}
      <Folder path={folders.models} />.
    </>
  );
  if (cloud) {
    return (
      <>
        <p>
          <strong>Cloud mode is active.</strong> Your messages, and the images and videos you ask for, go to the Velto Cloud to be answered and
          rendered there.
        </p>
        <p>
          <strong>Local mode runs on your machine.</strong> Switch back with the Cloud switch in the header and your chats stay on this computer.{" "}
          {where}
        </p>
      </>
    );
  }
  return (
    <>
      <p>
        <strong>Local by default.</strong> Unless you pick a cloud provider, chats, documents and models stay on this computer. Velto AI sends only this by itself:
      </p>
      <ul className="list-disc space-y-0.5 pl-5" data-testid="privacy-automatic-requests">
        {AUTOMATIC_REQUESTS.map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      <p>
        <strong>You own your data.</strong> {where}
      </p>
    </>
  );
}
