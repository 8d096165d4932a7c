// The cloud lane's own texts: the checks before a job, the upload steps, the
// waiting words and the error sentences the Create view shows.
import { SITE_BASE_URL } from "../../site/site_config";

export const FLEET_NOT_LIVE_TEXT = "Cloud rendering is coming soon, the GPU fleet is not live yet.";
export const PROMPT_MISSING_TEXT = "Please enter a prompt.";
export const PICK_CHARACTER_TEXT = "Pick a character from your shelf first, or train one.";
export const CHARACTER_NO_MODEL_TEXT = "This character has no compatible generation model yet.";
export const TRAIN_TOO_FEW_TEXT = "Add at least 4 photos of your character (more is better, up to 30).";
export const TRAIN_PHOTO_LIMIT = 30;
export const TRAIN_PHOTO_MINIMUM = 4;
export const trainTooManyText = (count: number) =>
  "Cloud training takes up to " + TRAIN_PHOTO_LIMIT + " photos. Remove " + (count - TRAIN_PHOTO_LIMIT) + " and try again.";
export const VOICE_MISSING_TEXT = "Add a voice first, upload an audio file or pick a generated one.";
export const PORTRAIT_MISSING_TEXT = "Add a portrait image for your character.";
export const CLIP_MISSING_TEXT = "Add the video clip to re-sync.";
export const EXTEND_MISSING_TEXT = "Pick one of your cloud videos to extend.";
export const MOTION_MISSING_TEXT = "Motion control needs a character image and a driving video.";
export const SOURCE_MISSING_TEXT = "Add a source image first.";

export const UPLOADING_TEXT = "Uploading inputs…";
export const ERASER_MASK_TEXT = "Paint a mask first, the eraser removes what you painted.";
export const EDIT_MASK_TEXT = "Paint a mask first, the edit only changes the painted area.";
export const UPLOADING_VIDEO_TEXT = "Uploading video…";
export const UPLOADING_AUDIO_TEXT = "Uploading audio…";
export const FETCHING_VOICE_TEXT = "Fetching the voice…";
export const VOICE_LOAD_FAILED_TEXT = "Could not load the generated voice.";
export const VOICE_EXPIRED_TEXT = "That voice has expired, generate it again first.";
export const CLIP_EXPIRED_TEXT = "The source clip has expired, re-render it first.";
export const FETCHING_EXTEND_CLIP_TEXT = "Fetching the clip to extend…";
export const EXTEND_CLIP_LOAD_FAILED_TEXT = "Could not load the clip to extend.";
export const uploadingPhotosText = (i: number, n: number) => "Uploading photos… " + (i + 2) + "/" + (n + 1);
export const uploadingTrainingText = (i: number, n: number) => "Uploading training photos… " + i + "/" + n;

export const CONFIRMING_PRICE_TEXT = "Confirming the price…";
export const PRICE_ROSE_TEXT = "The price changed. Review the new quote before starting.";
export const SUBMITTING_TEXT = "Submitting to the render queue…";
export const waitingForGpuText = (seconds: number) => "Waiting for a cloud GPU… " + seconds + "s";
export const COMPLETE_TEXT = "Complete!";
export const CHARACTER_TRAINED_TEXT = "Character trained!";
export const ONE_IMAGE_PER_RUN_TEXT = "This server renders one image per run, so one image was made and charged.";
export const CLOUD_RENDER_FAILED_TEXT = "Cloud render failed.";

export const OUT_OF_CREDITS_TEXT = "You're out of Velta-Cores. Load up your Velta-Cores or upgrade your plan.";
export const VIDEO_BUDGET_TEXT =
  "This month's video budget is used up. Top-up Velta-Cores keep video going, or upgrade your plan.";
export const TRAININGS_USED_TEXT =
  "Your included character trainings are used up. Top-up Velta-Cores keep training going, or upgrade your plan.";
export const THROTTLE_MOMENT_TEXT = "Too many requests at once. Wait a moment and try again.";
export const throttleWaitText = (retryAfterMs: number) =>
  "Too many requests at once. Wait " + Math.ceil(retryAfterMs / 1000) + "s and try again.";
export const SIGN_IN_TEXT = "Sign in to your Velto Cloud account to render in the cloud.";
export const priceChangedText = (credits: number) =>
  "The price changed to " + credits.toLocaleString("en-US") + " credits. Review it, then hit Create again.";
export const ALREADY_STARTED_TEXT =
  "This render already started and can't be stopped. It will finish, is charged, and lands in your gallery.";

/** The address of the user's account pages, where late results can be seen. */
export function siteAddress(): string {
  return SITE_BASE_URL.replace(/\/+$/, "");
}
export const stillRenderingText = () =>
  "Still rendering, this is taking longer than expected. When it completes you can view it in your account at " + siteAddress() + ".";
export const someStillRenderingText = () =>
  "Still rendering, some images are taking longer than expected. When they complete you can view them in your account at " +
  siteAddress() +
  ".";

export const VOICE_TEXT_MISSING = "Type what the character should say.";
export const VOICE_READY_TEXT = "Voice ready!";
export const VOICE_FAILED_TEXT = "Voice generation failed.";
export const generatingVoiceText = (seconds: number) => "Generating the voice… " + seconds + "s";
export const VOICE_DESIGN_PLACEHOLDER = "warm narrator, slight rasp…";

export const FETCHING_SOURCE_CLIP_TEXT = "Fetching the source clip…";
export const enhancingText = (seconds: number) => "Enhancing in the cloud… " + seconds + "s";
export const ENHANCE_FAILED_TEXT = "Cloud enhance failed.";

export const RETENTION_DAYS = 7;
export const RETENTION_TEXT =
  "Cloud results are stored for " + RETENTION_DAYS + " days and then deleted. Download anything you want to keep from the gallery.";
