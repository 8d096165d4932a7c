// Placeholder chunk until the Voice view arrives.
export default function VoiceView() {
  return (
    <p data-kh-view="VoiceView" className="p-6 text-sm opacity-70">
      Voice is not in this version yet.
    </p>
  );
}
