// Draws one frame of a slide: the gradient, the optional picture with its
// slow zoom and veil, the fading centred texts and the progress bar.
import type { Slide } from "./video_spec";

const FONT_STACK = 'system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif';
const MAX_LINES = 5;

/** Word-wrapped lines within a width, at most five. */
function wrap(context: CanvasRenderingContext2D, text: string, width: number): string[] {
  const lines: string[] = [];
  let line = "";
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const joined = line ? `${line} ${word}` : word;
    if (line && context.measureText(joined).width > width) {
      lines.push(line);
      line = word;
    } else {
      line = joined;
    }
  }
  if (line) lines.push(line);
  return lines.slice(0, MAX_LINES);
}

/** The text's opacity at time t of a slide lasting `duration`: in over 0.4 s, out over 0.3 s. */
export function textFade(t: number, duration: number): number {
  return Math.max(0, Math.min(1, t / 0.4, (duration - t) / 0.3 + 0.001));
}

export function drawSlideFrame(
  context: CanvasRenderingContext2D,
  width: number,
  height: number,
  slide: Slide,
  t: number,
  image: CanvasImageSource & { width: number; height: number } | null,
): void {
  const progress = Math.min(1, t / slide.seconds);
  context.save();
  context.globalAlpha = 1;
  const gradient = context.createLinearGradient(0, 0, width, height);
  gradient.addColorStop(0, slide.bg);
  gradient.addColorStop(1, slide.bg2);
  context.fillStyle = gradient;
  context.fillRect(0, 0, width, height);

  const hasText = Boolean(slide.text || slide.sub);
  if (image && image.width && image.height) {
    const scale = Math.max(width / image.width, height / image.height) * (1 + 0.04 * progress);
    const drawWidth = image.width * scale;
    const drawHeight = image.height * scale;
    context.drawImage(image, (width - drawWidth) / 2, (height - drawHeight) / 2, drawWidth, drawHeight);
    if (hasText) {
      context.fillStyle = "rgba(0, 0, 0, 0.45)";
      context.fillRect(0, 0, width, height);
    }
  }

  if (hasText) {
    const fade = textFade(t, slide.seconds);
    const titleSize = height * 0.095;
    const subSize = height * 0.052;
    context.font = `800 ${titleSize}px ${FONT_STACK}`;
    const titleLines = wrap(context, slide.text, width * 0.84);
    context.font = `400 ${subSize}px ${FONT_STACK}`;
    const subLines = wrap(context, slide.sub, width * 0.8);
    const gap = titleLines.length && subLines.length ? titleSize / 2 : 0;
    const blockHeight = titleLines.length * titleSize * 1.2 + gap + subLines.length * subSize * 1.35;
    let y = (height - blockHeight) / 2 - 6 * progress;
    context.textAlign = "center";
    context.textBaseline = "top";
    context.fillStyle = slide.color;
    context.globalAlpha = fade;
    context.font = `800 ${titleSize}px ${FONT_STACK}`;
    for (const line of titleLines) {
      context.fillText(line, width / 2, y);
      y += titleSize * 1.2;
    }
    y += gap + 6 * progress;
    context.globalAlpha = fade * 0.9;
    context.font = `400 ${subSize}px ${FONT_STACK}`;
    for (const line of subLines) {
      context.fillText(line, width / 2, y);
      y += subSize * 1.35;
    }
  }

  context.globalAlpha = 1;
  const barHeight = height * 0.012;
  context.fillStyle = slide.accent;
  context.fillRect(0, height - barHeight, width * progress, barHeight);
  context.restore();
}
