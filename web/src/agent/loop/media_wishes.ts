// Which media a turn asked for, and how many media calls it may make.
const IMAGE_WORDS = /\b(bild|foto|image|picture|pic|draw|zeichne|male|grafik|illustration|render)\b/i;
const VIDEO_WORDS = /\b(video|clip|animate|film|gif|bewegt|motion|mp4|webm)\b/i;

export interface MediaWishes {
  image: boolean;
  video: boolean;
}

export function mediaWishes(text: string, hint?: "image" | "video"): MediaWishes {
  return { image: hint === "image" || IMAGE_WORDS.test(text), video: hint === "video" || VIDEO_WORDS.test(text) };
}

/** At most one image (none when only a video is wanted) and one video (only when wanted and not blocked). */
export function mediaAllowance(wishes: MediaWishes, videoBlocked: boolean): { image_generate: number; video_generate: number } {
  return {
    image_generate: wishes.video && !wishes.image ? 0 : 1,
    video_generate: wishes.video && !videoBlocked ? 1 : 0,
  };
}
