// Placeholder chunk until the Create view arrives.
export default function CreateExperimental() {
  return (
    <p data-kh-view="CreateExperimental" className="p-6 text-sm opacity-70">
      Create is not in this version yet.
    </p>
  );
}
