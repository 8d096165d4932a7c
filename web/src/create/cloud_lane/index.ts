// The cloud render lane of the Create view.
export { generateInCloud, cancelCloudRun, isCloudRunInFlight } from "./cloud_run";
export { cloudStopSource, type CloudStop, type CloudStopRecord } from "./run_errors";
export { makeVoice, makeVoiceLabel, voicePrice, CLOUD_VOICES, voiceLabel, type VoiceRequest } from "./voice";
export { enhanceVideo } from "./enhance_video";
export { VOICE_DESIGN_PLACEHOLDER, RETENTION_TEXT } from "./texts";
export { useCloudPrice, tablePrice, type CloudPrice } from "./prices";
export { creditLine, runUnit, type CreditLine, type RunUnit } from "./credit_line";
export { CLOUD_NOTICE_KEY, cloudNoticeDismissed, dismissCloudNotice } from "./retention_notice";
export { CloudRetentionNotice } from "./CloudRetentionNotice";
export { CloudCreditLine } from "./CloudCreditLine";
