// The microphone drop-down with its hint and, before the window may use the
// microphone, the button that asks for it.
import { chooseMicrophone } from "../../../voice";
import { BUTTON_CLASS, INPUT_CLASS } from "../storage/FolderField";
import { useMicrophones } from "./use_microphones";

const CANNOT_ACCESS_TEXT = "This window cannot access a microphone.";
const NAMES_LATER_TEXT = " Your microphones are listed by name once this app may use the microphone.";

export function microphoneHint(options: {
  usable: boolean;
  usage: string;
  listed: number | null;
  absent: boolean;
  label: string;
}): string {
  if (!options.usable) return CANNOT_ACCESS_TEXT;
  if (options.absent && options.listed) {
    return `${options.usage} ${options.label || "The chosen microphone"} is not connected, so the system default is used until it is back.`;
  }
  if (options.listed === null || options.listed > 0) return options.usage;
  return options.usage + NAMES_LATER_TEXT;
}

export function MicrophoneBlock({ usage }: { usage: string }) {
  const { usable, list, resolution, micId, micLabel, ask, askError } = useMicrophones();
  const absent = resolution?.state === "absent";
  const listed = list?.length ?? null;
  const value = !resolution || resolution.state === "default" ? "" : resolution.state === "absent" ? micId : resolution.id;

  const choose = (id: string) => {
    if (!id) return chooseMicrophone("", "");
    const label = list?.find((mic) => mic.deviceId === id)?.label ?? (id === micId ? micLabel : "");
    chooseMicrophone(id, label);
  };

  return (
    <div className="space-y-1" data-kh-microphone>
      <label className="flex items-center justify-between gap-3">
        <span>Microphone</span>
        <select className={`${INPUT_CLASS} max-w-xs`} aria-label="Microphone" disabled={!usable} value={value} onChange={(event) => choose(event.target.value)}>
          <option value="">System default</option>
          {list?.map((mic) => (
            <option key={mic.deviceId} value={mic.deviceId}>
              {mic.label}
            </option>
          ))}
          {absent && micLabel && (
            <option value={micId}>
              {micLabel}
              {listed ? " (not connected)" : ""}
            </option>
          )}
        </select>
      </label>
      <p className="text-xs opacity-70">{microphoneHint({ usable, usage, listed, absent, label: micLabel })}</p>
      {usable && list !== null && list.length === 0 && (
        <button type="button" className={BUTTON_CLASS} onClick={() => void ask()}>
          Show my microphones
        </button>
      )}
      {askError && (
        <p role="alert" className="text-xs text-red-400">
          {askError}
        </p>
      )}
    </div>
  );
}
