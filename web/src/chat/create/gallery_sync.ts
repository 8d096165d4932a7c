// Finished order runs with a result are copied into the Create gallery,
// once each. A character training is no picture: only runs that used a
// character (its "use" tab) go there.
import type { Order } from "../../cloud/orders";
import type { GalleryItem } from "../../create/create_store";

/** The gallery items of the orders' finished runs that the gallery does not hold yet. */
export function galleryItemsFromOrders(orders: readonly Order[], gallery: readonly GalleryItem[]): GalleryItem[] {
  const known = new Set(gallery.map((item) => item.jobId ?? item.id));
  const items: GalleryItem[] = [];
  for (const order of orders) {
    for (const item of order.items) {
      for (const run of item.runs) {
        if (run.status !== "done" || !run.jobId || !run.resultUrl || known.has(run.jobId)) continue;
        if (run.intent === "character" && run.characterTab !== "use") continue;
        known.add(run.jobId);
        items.push({
          id: run.jobId,
          jobId: run.jobId,
          type: run.kind,
          remoteUrl: run.resultUrl,
          prompt: run.prompt,
          model: run.model,
          intent: run.intent ?? run.role ?? "",
          label: item.runs.length > 1 ? `${item.title} · ${run.title}` : item.title,
          createdAt: order.approvedAt ?? order.createdAt,
        });
      }
    }
  }
  return items;
}
