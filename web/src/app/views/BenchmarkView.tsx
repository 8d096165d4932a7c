// Placeholder chunk until the Benchmark view arrives.
export default function BenchmarkView() {
  return (
    <p data-kh-view="BenchmarkView" className="p-6 text-sm opacity-70">
      Benchmark is not in this version yet.
    </p>
  );
}
