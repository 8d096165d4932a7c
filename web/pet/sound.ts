// Short synthesised tones; the audio context starts on the first press.
type Wave = OscillatorType;
type Note = [freq: number, at: number, length: number, wave?: Wave, tremolo?: number];

const SOUNDS: Record<string, Note[]> = {
  boot: [[330, 0, 0.12], [440, 0.12, 0.12], [554, 0.24, 0.12], [660, 0.36, 0.2]],
  happy: [[660, 0, 0.08], [880, 0.08, 0.1]],
  love: [[523, 0, 0.12, "sine", 8], [784, 0.12, 0.2, "sine", 8]],
  boop: [[880, 0, 0.06, "square"]],
  surprise: [[500, 0, 0.05, "triangle"], [1000, 0.05, 0.1, "triangle"]],
  growl: [[90, 0, 0.35, "sawtooth", 30]],
  laugh: [[500, 0, 0.07, "square"], [420, 0.1, 0.07, "square"], [500, 0.2, 0.07, "square"], [380, 0.3, 0.1, "square"]],
  bonk: [[160, 0, 0.1, "square"]],
  yawn: [[440, 0, 0.5, "sine", 4]],
  whee: [[400, 0, 0.1, "triangle"], [700, 0.1, 0.1, "triangle"], [1000, 0.2, 0.15, "triangle"]],
  dizzy: [[600, 0, 0.4, "sine", 12]],
  glitch: [[1200, 0, 0.04, "square"], [300, 0.05, 0.04, "square"], [900, 0.1, 0.04, "square"]],
  chomp: [[200, 0, 0.05, "square"], [180, 0.1, 0.05, "square"]],
  burp: [[110, 0, 0.25, "sawtooth", 20]],
  stomach: [[70, 0, 0.4, "sawtooth", 10]],
  plop: [[300, 0, 0.08, "sine"]],
  clean: [[880, 0, 0.06], [1320, 0.06, 0.1]],
  dead: [[440, 0, 0.15, "triangle"], [330, 0.15, 0.15, "triangle"], [220, 0.3, 0.3, "triangle"]],
  coin: [[988, 0, 0.06, "square"], [1319, 0.06, 0.2, "square"]],
  equip: [[660, 0, 0.06, "triangle"], [990, 0.06, 0.1, "triangle"]],
  dance: [[523, 0, 0.1], [659, 0.12, 0.1], [784, 0.24, 0.1], [659, 0.36, 0.1]],
};

export class Sounds {
  enabled = true;
  private context: AudioContext | null = null;

  start(): void {
    if (this.context || typeof AudioContext === "undefined") return;
    try {
      this.context = new AudioContext();
    } catch {
      this.context = null;
    }
  }

  play(name: string): void {
    const notes = SOUNDS[name];
    const context = this.context;
    if (!this.enabled || !notes || !context) return;
    const now = context.currentTime;
    for (const [freq, at, length, wave = "sine", tremolo] of notes) {
      const oscillator = context.createOscillator();
      const gain = context.createGain();
      oscillator.type = wave;
      oscillator.frequency.value = freq;
      gain.gain.setValueAtTime(0.0001, now + at);
      gain.gain.exponentialRampToValueAtTime(0.12, now + at + 0.01);
      gain.gain.exponentialRampToValueAtTime(0.0001, now + at + length);
      if (tremolo) {
        const lfo = context.createOscillator();
        const depth = context.createGain();
        lfo.frequency.value = tremolo;
        depth.gain.value = freq * 0.05;
        lfo.connect(depth).connect(oscillator.frequency);
        lfo.start(now + at);
        lfo.stop(now + at + length);
      }
      oscillator.connect(gain).connect(context.destination);
      oscillator.start(now + at);
      oscillator.stop(now + at + length + 0.02);
    }
  }
}
