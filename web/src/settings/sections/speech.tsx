export function SpeechSection() {
  return null;
}
