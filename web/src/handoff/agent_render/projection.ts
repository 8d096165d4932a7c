// How long a render will take, projected from ComfyUI's step progress: the
// pace since the first sample, known once the value moved by three steps.
// A value lower than the last one (the next sampler of the graph started)
// starts the projection afresh.
export const PROJECTION_MIN_STEPS = 3;

export class ProgressProjection {
  private first: { time: number; value: number } | null = null;
  private latest: { time: number; value: number; max: number } | null = null;

  add(time: number, value: unknown, max: unknown): void {
    if (typeof value !== "number" || !Number.isFinite(value)) return;
    const maximum = typeof max === "number" && Number.isFinite(max) ? max : 0;
    if (!this.first || (this.latest && value < this.latest.value)) this.first = { time, value };
    this.latest = { time, value, max: maximum };
  }

  /** The whole render's projected time in ms, or null while unknown. */
  totalMs(): number | null {
    if (!this.first || !this.latest) return null;
    const advanced = this.latest.value - this.first.value;
    if (advanced < PROJECTION_MIN_STEPS || !(this.latest.max > 0)) return null;
    return ((this.latest.time - this.first.time) / advanced) * this.latest.max;
  }

  /** The projected time still to go in ms, or null while unknown. */
  remainingMs(): number | null {
    const total = this.totalMs();
    if (total === null || !this.latest || !(this.latest.max > 0)) return null;
    const done = Math.min(1, Math.max(0, this.latest.value / this.latest.max));
    return total * (1 - done);
  }
}
