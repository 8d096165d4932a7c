// The Models view's lazily loaded chunk.
import { ModelManagerView } from "../../model_manager/ModelManagerView";

export default ModelManagerView;
