// Placeholder chunk until the Veltites view arrives.
export default function VeltitesView() {
  return (
    <p data-kh-view="VeltitesView" className="p-6 text-sm opacity-70">
      Veltites is not in this version yet.
    </p>
  );
}
