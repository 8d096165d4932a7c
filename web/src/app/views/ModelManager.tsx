// Placeholder chunk until the Models view arrives.
export default function ModelManager() {
  return (
    <p data-kh-view="ModelManager" className="p-6 text-sm opacity-70">
      Models is not in this version yet.
    </p>
  );
}
