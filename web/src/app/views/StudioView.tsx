// The Studio view's chunk: the Studio page in its frame.
import { StudioHost } from "../../studio/StudioHost";

export default function StudioView() {
  return <StudioHost />;
}
