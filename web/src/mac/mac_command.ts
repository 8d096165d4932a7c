// The one caller of the Mac engine commands (image, music, video, training,
// LoRAs): every command gets its values in one argument named `args`, and
// outside the desktop app none is sent.
import { backendCall, isDesktopShell } from "../bridge/backend";
import type { CommandAnswer, CommandArgs, CommandName } from "../bridge/commands";

export const MAC_DESKTOP_APP_TEXT =
  "Local image and video generation on a Mac needs the Velto AI desktop app. Open this in the installed app to use it.";

/** The values a Mac command reads from its `args` argument. */
export type MacValues<K extends CommandName> = CommandArgs<K> extends { args?: infer V } ? V : never;

type UntypedCall = (name: CommandName, args: unknown) => Promise<unknown>;

/** Calls a Mac command with {args: values}; outside the desktop app it throws the desktop-app text. */
export async function callMacCommand<K extends CommandName>(name: K, values?: MacValues<K>): Promise<CommandAnswer<K>> {
  if (!isDesktopShell()) throw new Error(MAC_DESKTOP_APP_TEXT);
  return (await (backendCall as UntypedCall)(name, { args: values ?? {} })) as CommandAnswer<K>;
}
