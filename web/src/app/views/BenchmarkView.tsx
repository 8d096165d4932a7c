// The benchmark view's lazily loaded chunk.
import { BenchmarkView } from "../../benchmark/BenchmarkView";

export default BenchmarkView;
