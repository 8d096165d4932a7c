// The Veltites view's lazily loaded chunk.
import { VeltitesView } from "../../veltites/VeltitesView";

export default VeltitesView;
