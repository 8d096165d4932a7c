// Placeholder chunk until the Settings view arrives.
export default function SettingsPage() {
  return (
    <p data-kh-view="SettingsPage" className="p-6 text-sm opacity-70">
      Settings is not in this version yet.
    </p>
  );
}
