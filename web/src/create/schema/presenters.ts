// The presenters of the cloud's talking-avatar service: a name, its photo
// slug and a gender mark. The photos are "<slug>.webp" files in one asset
// folder of the interface. The table ships empty until the service's list
// and pictures are supplied; an "avatar" field then shows a plain drop-down.
import PRESENTER_DATA from "./presenters.json";

export interface Presenter {
  name: string;
  slug: string;
  gender: "f" | "m";
}

export const PRESENTER_PHOTO_FOLDER = "/presenters";

let table: readonly Presenter[] = PRESENTER_DATA as Presenter[];
let byName = indexOf(table);

function indexOf(rows: readonly Presenter[]): Map<string, Presenter> {
  return new Map(rows.map((row) => [row.name, row]));
}

/** For tests: a small presenter table in place of the shipped one (none restores it). */
export function setPresenterTableForTests(rows?: readonly Presenter[]): void {
  table = rows ?? (PRESENTER_DATA as Presenter[]);
  byName = indexOf(table);
}

/** The name trimmed, lower-cased, each run of white space made one "-". */
export function presenterSlug(name: string): string {
  return name.trim().toLowerCase().replace(/\s+/g, "-");
}

/** The photo's address, or null when the name is not in the table. */
export function presenterPhoto(name: string): string | null {
  const row = byName.get(name) ?? byName.get(name.trim());
  return row ? `${PRESENTER_PHOTO_FOLDER}/${row.slug}.webp` : null;
}

/** The first word of the name: the picker groups its rows by it. */
export function presenterGroup(name: string): string {
  return name.trim().split(/\s+/)[0] ?? "";
}
