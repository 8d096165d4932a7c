// The cloud lane's part of the panel: how many images a run makes, and a
// studio model's own options drawn from its option schema.
import { studioModel, studioOptionFields, studioSchema } from "../../cloud/catalogue/studio";
import { promptNote } from "../../cloud/presets";
import { classicRunCredits, intentKindOp, modelDisplayLabel, studioCreditsOrDefault, studioOptionValue } from "../../cloud/roles";
import type { CreateState } from "../create_store";
import { SchemaControl, isNarrowField, type SchemaEntry } from "../SchemaControl";
import { Slider } from "./controls";
import { cloudModelId } from "./panel_rules";

/** The price of one image on the cloud lane, when the catalogue knows it. */
export function cloudUnitCredits(state: CreateState): number | undefined {
  const id = cloudModelId(state);
  if (!id) return undefined;
  try {
    if (studioModel(id)) return studioCreditsOrDefault(id, state.cloudStudioOptions);
    const { kind, op } = intentKindOp(state.intent);
    return classicRunCredits(kind, id, op);
  } catch {
    return undefined;
  }
}

export function imageCountText(count: number, unit: number | undefined): string {
  if (count <= 1 || unit === undefined) return String(count);
  return `${count}, ${(unit * count).toLocaleString("en-US")} credits in all`;
}

export function CloudImageCount({ state }: { state: CreateState }) {
  const unit = cloudUnitCredits(state);
  return (
    <div className="py-2">
      <Slider label="Images" min={1} max={4} value={state.cloudImageCount} format={(v) => imageCountText(v, unit)} onChange={(v) => state.setCloudImageCount(v)} />
    </div>
  );
}

function titleFor(name: string, fields: readonly string[], kind: string): string | undefined {
  if (kind !== "audio") return undefined;
  const hasStyle = fields.some((f) => /style|tags|genre/i.test(f));
  const hasLyrics = fields.some((f) => /lyric/i.test(f));
  if (!hasStyle || !hasLyrics) return undefined;
  if (/lyric/i.test(name)) return "Lyrics";
  if (/style|tags|genre/i.test(name)) return "Style";
  return undefined;
}

export function StudioOptions({ state, id }: { state: CreateState; id: string }) {
  const model = studioModel(id);
  if (!model) return null;
  const fields = studioOptionFields(id);
  const schema = studioSchema(id);
  const note = promptNote(id);
  return (
    <section className="flex flex-col gap-3 py-2" aria-label="Model settings">
      <h3 className="text-sm font-semibold">{modelDisplayLabel(id)}</h3>
      {note && <p className="text-xs text-neutral-400">{note}</p>}
      {fields.length === 0 ? (
        <p className="text-xs text-neutral-400">This model has no extra settings.</p>
      ) : (
        <div className="grid grid-cols-2 gap-3">
          {fields.map((name) => {
            const entry = schema.properties[name] as SchemaEntry;
            return (
              <div key={name} className={isNarrowField(entry) ? "col-span-1" : "col-span-2"}>
                <SchemaControl
                  name={name}
                  schema={entry}
                  title={titleFor(name, fields, model.kind)}
                  value={studioOptionValue(id, state.cloudStudioOptions, name)}
                  disabled={state.isGenerating}
                  onChange={(value) => {
                    const next = { ...state.cloudStudioOptions };
                    if (value === undefined) delete next[name];
                    else next[name] = value;
                    state.setCloudStudioOptions(next);
                  }}
                />
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}
