// The Models view's lazily loaded chunk, and the read of what is installed
// that can start before the view opens.
import { ModelManagerView } from "../../model_manager/ModelManagerView";

export { prefetchInstalled as prefetch } from "../../model_manager/use_installed";
export default ModelManagerView;
