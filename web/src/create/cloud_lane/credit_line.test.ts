import { afterEach, describe, expect, it } from "vitest";
import { creditLine } from "./credit_line";
import { CLOUD_NOTICE_KEY, cloudNoticeDismissed, dismissCloudNotice } from "./retention_notice";

const quota = (remaining: Record<string, number>, limits: Record<string, number> = { credits: 5000 }) => ({ remaining, limits });

describe("the credit line", () => {
  it.each([
    { name: "runs left", q: quota({ credits: 1000 }), cost: 30, unit: "image", text: "1,000 credits · ≈33 images", short: false },
    { name: "one run left", q: quota({ credits: 150 }), cost: 120, unit: "clip", text: "150 credits · ≈1 clip", short: false },
    { name: "nothing left", q: quota({ credits: 0 }), cost: 10, unit: "image", text: "Out of credits, top up", short: true },
    { name: "too little", q: quota({ credits: 90 }), cost: 1200, unit: "track", text: "Needs 1,200 credits (90 left)", short: true },
    { name: "video budget used", q: quota({ credits: 900, video_budget: 50 }), cost: 120, unit: "clip", text: "Video budget used up, top up", short: true },
    { name: "no trainings and too little", q: quota({ credits: 100, trainings: 0 }), cost: 400, unit: "training", text: "No included trainings left, top up", short: true },
    { name: "included trainings", q: quota({ credits: 100, trainings: 2 }), cost: 400, unit: "training", text: "100 credits · ≈2 trainings", short: false },
  ] as const)("$name", ({ q, cost, unit, text, short }) => {
    expect(creditLine(q, cost, unit)).toMatchObject({ text, short });
  });

  it("explains the period and the run in its tooltip, and shows nothing without a quota", () => {
    expect(creditLine(quota({ credits: 1000, video_budget: 600 }, { credits: 5000, video_budget: 2000 }), 120, "clip")?.tooltip).toBe(
      "1,000 of 5,000 credits left this billing period. This clip uses 120 credits. Monthly video budget: 600 of 2,000 credits left.",
    );
    expect(creditLine(null, 10, "image")).toBeNull();
  });
});

describe("the retention notice flag", () => {
  afterEach(() => localStorage.clear());
  it.each([
    { stored: null, dismissed: false },
    { stored: "{not json", dismissed: false },
    { stored: "\"yes\"", dismissed: false },
    { stored: "true", dismissed: true },
  ])("reads $stored as dismissed: $dismissed", ({ stored, dismissed }) => {
    if (stored !== null) localStorage.setItem(CLOUD_NOTICE_KEY, stored);
    expect(cloudNoticeDismissed()).toBe(dismissed);
  });

  it("stays dismissed after Do not show again", () => {
    dismissCloudNotice();
    expect(cloudNoticeDismissed()).toBe(true);
  });
});
