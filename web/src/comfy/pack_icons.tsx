// The two line icons the views show beside node packs (a stack of boxes) and
// beside workflows (a file with braces). Decorative: the text beside them
// names the thing.
import { Boxes, FileJson, type LucideProps } from "lucide-react";

export function NodePackIcon(props: LucideProps) {
  return <Boxes aria-hidden="true" data-kh-icon="node-pack" {...props} />;
}

export function WorkflowIcon(props: LucideProps) {
  return <FileJson aria-hidden="true" data-kh-icon="workflow" {...props} />;
}
