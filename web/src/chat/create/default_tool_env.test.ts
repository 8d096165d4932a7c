import { beforeEach, describe, expect, it } from "vitest";
import { resetCreateStoreForTests, useCreateStore } from "../../create/create_store";
import { useChatStore } from "../store";
import { conversationHandles } from "./default_tool_env";
import { useCreateOrderStore } from "./order_store";

describe("the Create tools' handles of a conversation", () => {
  beforeEach(() => {
    resetCreateStoreForTests();
    useCreateOrderStore.setState({ orders: {} });
  });

  it("gathers the user's inline images and clips, the finished results and the gallery's cloud items", () => {
    const clip = new Blob(["c"], { type: "video/mp4" });
    useChatStore.setState({
      conversations: [
        {
          id: "conv-1",
          messages: [
            { id: "m1", role: "user", content: "", timestamp: 1, images: [
              { data: "iVBORw0KGgo=", mimeType: "image/png", name: "a.png" },
              { data: "kh-attachment:v1:abc", mimeType: "image/png", name: "stored.png" },
            ], media: [{ kind: "video", name: "c.mp4", mimeType: "video/mp4", file: clip }, { junk: true }] },
            { id: "m2", role: "assistant", content: "", timestamp: 2, images: [{ data: "iVBORw0KGgo=", mimeType: "image/png", name: "model.png" }] },
          ],
        },
      ],
    } as never);
    useCreateStore.getState().addToGallery({ id: "g1", type: "image", jobId: "job-g", remoteUrl: "https://cdn/g.png", createdAt: 5, prompt: "fox" });
    useCreateStore.getState().addToGallery({ id: "g2", type: "image", createdAt: 6 });
    const context = conversationHandles("conv-1", 100);
    expect(context.attachments.map((item) => [item.messageId, item.index, item.kind, item.name])).toEqual([
      ["m1", 1, "image", "a.png"],
      ["m1", 3, "video", "c.mp4"],
    ]);
    expect(context.gallery).toEqual([{ id: "g1", jobId: "job-g", kind: "image", remoteUrl: "https://cdn/g.png", createdAt: 5, title: "fox" }]);
    expect(context.results).toEqual([]);
    expect(context.now).toBe(100);
  });
});
