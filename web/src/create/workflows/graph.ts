// A ComfyUI workflow in API format while it is being built: node ids are
// "1", "2", … in the order nodes are added. Inputs are evaluated before
// `add` runs, so a node written as another's argument gets the lower id.

export type Link = [string, number];

// A type alias, not an interface, so a workflow passes where ComfyUI's
// client takes any record of nodes.
export type WorkflowNode = {
  class_type: string;
  inputs: Record<string, unknown>;
  _meta?: { title: string };
};

export type Workflow = Record<string, WorkflowNode>;

export const link = (id: string, output = 0): Link => [id, output];

export class WorkflowGraph {
  private next = 1;
  private readonly nodes = new Map<string, WorkflowNode | null>();

  add(classType: string, inputs: Record<string, unknown>, title?: string): string {
    const id = this.reserve();
    this.set(id, classType, inputs, title);
    return id;
  }

  /** Takes the next id now; `set` fills it later. */
  reserve(): string {
    const id = String(this.next++);
    this.nodes.set(id, null);
    return id;
  }

  set(id: string, classType: string, inputs: Record<string, unknown>, title?: string): void {
    if (!this.nodes.has(id)) throw new Error(`Workflow node ${id} was never reserved.`);
    this.nodes.set(id, { class_type: classType, inputs, ...(title ? { _meta: { title } } : {}) });
  }

  /** The node with this id, for builders that add inputs after the fact. */
  node(id: string): WorkflowNode | undefined {
    return this.nodes.get(id) ?? undefined;
  }

  remove(id: string): void {
    this.nodes.delete(id);
  }

  get size(): number {
    return this.nodes.size;
  }

  /** The finished workflow; a reserved id that was never filled is a builder fault. */
  toWorkflow(): Workflow {
    const out: Workflow = {};
    for (const [id, node] of this.nodes) {
      if (!node) throw new Error(`Workflow node ${id} was reserved but never filled.`);
      out[id] = node;
    }
    return out;
  }
}
