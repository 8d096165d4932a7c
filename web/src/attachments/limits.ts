// Limits and user texts of chat attachments.
export const MAX_IMAGE_INPUT_BYTES = 20_971_520;
export const MAX_IMAGE_PIXELS = 33_554_432;
export const MAX_IMAGE_SIDE = 32_768;
export const MAX_PREPARED_IMAGE_BYTES = 524_288;
export const DEFAULT_MAX_EDGE = 2048;
export const PREVIEW_MAX_EDGE = 512;
export const MAX_IMAGES_PER_PICK = 5;
export const IMAGE_PREPARE_TIMEOUT_MS = 30_000;
export const IMAGE_HEADER_BYTES = 1_048_576;

export const MAX_FILE_BYTES = 268_435_456;
export const MAX_FILES_PER_MESSAGE = 3;
export const WHOLE_READ_BYTES = 33_554_432;
export const PARTIAL_READ_BYTES = 8_388_608;
export const KIND_DETECTION_BYTES = 65_536;
export const MAX_INCLUDED_CHARS = 1_048_576;
export const MIN_STRING_RUN = 5;
export const MAX_STRING_RUN = 120;
export const STRINGS_BUDGET = 3_000;
export const HEX_DUMP_BYTES = 256;
export const COPY_PIECE_BYTES = 2_097_152;
export const MAX_NAME_TRIES = 50;

export const TEXTS = {
  imageTooHeavy: "This image exceeds 20 MB. Choose a smaller file.",
  imageUnreadableHeader: "Use a valid PNG, JPEG, WebP or GIF image.",
  imageTooLarge: "This image is too large. Resize it to 32 megapixels or less and try again.",
  imageCannotOpen: "This image could not be opened. Try a PNG or JPEG copy.",
  imageNoCanvas: "Image preparation is unavailable. Restart the app and try again.",
  imageTooDetailed: "This image is too detailed. Crop it or choose a smaller image.",
  imageEncodeFailed: "This image could not be prepared. Try another image.",
  imageReadFailed: "This image could not be read. Try selecting it again.",
  imageLoadCancelled: "Image loading was cancelled.",
  imagePickFallback: "This image could not be opened.",
  imageTimedOut: "Image preparation timed out.",
  imageNotVisible: "Image no longer visible.",
  invalidReference: "Invalid chat attachment reference.",
  missingAttachment: "Chat attachment is missing. Please attach the original image again.",
  saveFailed: "Could not save chat attachment.",
  tooManyFiles: "You can attach up to 3 files per message.",
  noFreeName: "No free file name in the working folder.",
} as const;
