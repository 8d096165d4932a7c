// Merge repair: a merged summary must not lose what the previous record
// held. Lost user requests always come back; lost open items come back
// unless the new turns plainly dealt with them; other lost lines come back
// when they carry an identifier the new record no longer mentions.
import { renderSummary, SECTIONS, type SectionKey, type SummaryRecord } from "./summary_record";

/** The lines of a section body, a fenced block counting as one unit. */
export function sectionUnits(body: string): string[] {
  const units: string[] = [];
  let fence: string[] | null = null;
  for (const line of body.split("\n")) {
    const fenceLine = /^\s*(```|~~~)/.test(line);
    if (fence) {
      fence.push(line);
      if (fenceLine) {
        units.push(fence.join("\n"));
        fence = null;
      }
      continue;
    }
    if (fenceLine) {
      fence = [line];
      continue;
    }
    if (line.trim()) units.push(line);
  }
  if (fence) units.push(fence.join("\n"));
  return units;
}

function normalized(text: string): string {
  return text.replace(/\s+/g, " ").trim().toLowerCase();
}

function stripBullet(text: string): string {
  return text.replace(/^\s*(?:[-*•]|\d+[.)])\s+/, "");
}

/** Backticked terms, words with a digit or a slash, and file names. */
export function identifiersOf(text: string): string[] {
  const found = new Set<string>();
  for (const match of text.matchAll(/`([^`\n]+)`/g)) found.add(match[1].trim());
  for (const word of text.replace(/`[^`\n]*`/g, " ").split(/\s+/)) {
    const clean = word.replace(/^[("'[{<]+|[)"'\]}>,;:!?.]+$/g, "");
    if (!clean) continue;
    if (/[0-9/\\]/.test(clean) || /^[\w.-]+\.[A-Za-z][A-Za-z0-9]{0,7}$/.test(clean)) found.add(clean);
  }
  return [...found];
}

function wordsOfFourLetters(text: string): string[] {
  return (text.toLowerCase().match(/\p{L}{4,}/gu) ?? []).filter((word, index, all) => all.indexOf(word) === index);
}

function lostFrom(oldUnits: string[], newBody: string): string[] {
  const present = normalized(newBody);
  return oldUnits.filter((unit) => !present.includes(normalized(stripBullet(unit))));
}

export interface RepairReport {
  record: SummaryRecord;
  restored: number;
}

export function repairMerge(previous: SummaryRecord, merged: SummaryRecord, newTranscript: string): RepairReport {
  const record: SummaryRecord = { ...merged };
  const transcript = newTranscript.toLowerCase();
  const mergedText = normalized(renderSummary(merged));
  let restored = 0;
  const restore = (key: SectionKey, units: string[]) => {
    if (units.length === 0) return;
    restored += units.length;
    record[key] = [record[key].trim(), ...units].filter(Boolean).join("\n");
  };
  for (const { key } of SECTIONS) {
    const lost = lostFrom(sectionUnits(previous[key]), merged[key]);
    if (key === "requests") {
      restore(key, lost);
    } else if (key === "open") {
      restore(
        key,
        lost.filter((unit) => {
          const words = wordsOfFourLetters(unit);
          if (words.length === 0) return true;
          const seen = words.filter((word) => transcript.includes(word)).length;
          return seen * 2 < words.length;
        }),
      );
    } else {
      restore(
        key,
        lost.filter((unit) => identifiersOf(unit).some((identifier) => !mergedText.includes(normalized(identifier)))),
      );
    }
  }
  return { record, restored };
}
