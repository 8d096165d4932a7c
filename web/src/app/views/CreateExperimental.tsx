// The Create view's chunk, loaded lazily by the application shell.
import { CreateScreen } from "../../create/screen/CreateScreen";

export default function CreateExperimental() {
  return <CreateScreen />;
}
