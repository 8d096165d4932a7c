// The texts of the music mode: placeholders, which text fields a model has,
// the length control, and the help lines under the prompt.
import { cloudModelById } from "../../cloud/catalogue/selection";
import { studioModel, studioSchema } from "../../cloud/catalogue/studio";

export const MUSIC_STYLE_PLACEHOLDER = "Describe the track. Genre, mood, tempo, instruments…";
export const MUSIC_LYRICS_PLACEHOLDER = "Write the lyrics. [Verse] and [Chorus] markers help the model sing them…";

/** What the music texts read of a cloud model. */
export type MusicModelInfo =
  | { studio: false; lyrics: boolean }
  | { studio: true; promptField: string; stringOptions: readonly string[]; duration: { minimum: number; maximum: number; divisor: number; field: string } | null };

export interface MusicFields {
  main: "style" | "lyrics";
  second: "style" | "lyrics" | null;
  /** The studio option that holds the second field; null for a plain lyrics field. */
  option: string | null;
}

export function musicModelInfo(id: string): MusicModelInfo {
  const studio = studioModel(id);
  if (!studio) return { studio: false, lyrics: cloudModelById(id)?.lyrics === true };
  let properties: Record<string, { type?: string; minimum?: number; maximum?: number }> = {};
  try {
    properties = studioSchema(id).properties;
  } catch {
    properties = {};
  }
  const promptField = studio.promptField ?? "prompt";
  const stringOptions = Object.entries(properties)
    .filter(([name, prop]) => name !== promptField && prop.type === "string")
    .map(([name]) => name);
  const durationField = studio.price.durationField ?? "duration";
  const durationProp = properties[durationField];
  const bounded = durationProp && typeof durationProp.minimum === "number" && typeof durationProp.maximum === "number";
  return {
    studio: true,
    promptField,
    stringOptions,
    duration: bounded ? { minimum: durationProp.minimum!, maximum: durationProp.maximum!, divisor: studio.price.unitDivisor ?? 1, field: durationField } : null,
  };
}

export function musicFields(info: MusicModelInfo): MusicFields {
  if (!info.studio) return { main: "style", second: info.lyrics ? "lyrics" : null, option: null };
  if (info.promptField === "lyrics") {
    const option = ["style", "prompt"].find((name) => info.stringOptions.includes(name)) ?? null;
    return { main: "lyrics", second: option ? "style" : null, option };
  }
  return info.stringOptions.includes("lyrics") ? { main: "style", second: "lyrics", option: "lyrics" } : { main: "style", second: null, option: null };
}

/** The prompt rewrite is not offered when the main field holds the lyrics. */
export function musicRewriteOffered(fields: MusicFields): boolean {
  return fields.main !== "lyrics";
}

export interface MusicLength {
  min: number;
  max: number;
  step: number;
  /** The studio option the length is written to; null for the store's own length. */
  option: string | null;
}

export const DEFAULT_MUSIC_LENGTH: MusicLength = { min: 5, max: 240, step: 5, option: null };

/** The length control of a model; null when the model decides the length itself. */
export function musicLength(info: MusicModelInfo | null): MusicLength | null {
  if (!info || !info.studio) return DEFAULT_MUSIC_LENGTH;
  if (!info.duration) return null;
  const { minimum, maximum, divisor, field } = info.duration;
  const min = Math.ceil(minimum / divisor / 5) * 5;
  const max = Math.floor(maximum / divisor / 5) * 5;
  return max >= min ? { min, max, step: 5, option: field } : null;
}

const STYLE_TAGS = "The prompt sets the style: comma-separated tags like slow jazz, smoky female vocals, upright bass.";

export function musicHelpLines(lane: "local" | "cloud", info: MusicModelInfo | null): string[] {
  const lines = ["Make it sing your words"];
  if (lane === "local" || !info) {
    lines.push(
      STYLE_TAGS,
      "Structure your lines with [Verse], [Chorus] and [Bridge] markers so the model sings them. Plain lines get wrapped in a [Verse] for you.",
      "Leave the lyrics box empty for an instrumental track, and write in the language you want sung.",
      "The length slider sets the track length, up to 4 minutes. Local runs cost nothing but time.",
    );
    return lines;
  }
  const fields = musicFields(info);
  if (fields.main === "style") {
    lines.push(STYLE_TAGS);
    if (fields.second === "lyrics") {
      lines.push("Open Lyrics to write your own words. Structure them with [Verse], [Chorus] and [Bridge] markers and write in the language you want sung.");
      if (fields.option === null) lines.push("Plain lines get wrapped in a [Verse] for you. Leave the lyrics box empty for an instrumental track.");
    } else {
      lines.push("This model writes its own lyrics from the prompt.");
    }
  } else {
    lines.push(
      "The prompt takes your lyrics, and the model sings them as written. Structure them with [Verse], [Chorus] and [Bridge] markers and write in the language you want sung.",
    );
    if (fields.second === "style") {
      lines.push("Open Style to set genre, mood and voice: comma-separated tags like slow jazz, smoky female vocals, upright bass.");
    }
  }
  const length = musicLength(info);
  if (!length) lines.push("This model decides the length of the track itself.");
  else if (length.option === null) lines.push("The length slider bills per second, tracks can run up to 4 minutes.");
  else lines.push(`The length slider sets how long the track runs, up to ${Math.floor(length.max / 60)} minutes.`);
  return lines;
}
