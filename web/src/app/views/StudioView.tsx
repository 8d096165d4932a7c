// Placeholder chunk until the Studio view arrives.
export default function StudioView() {
  return (
    <p data-kh-view="StudioView" className="p-6 text-sm opacity-70">
      Studio is not in this version yet.
    </p>
  );
}
