import { describe, expect, it } from "vitest";
import { renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { useJob } from "./job";
import { createAppStore } from "./store";
import { StoreContext } from "./storeContext";
import { settleWithoutWindow } from "../testing/teardown";

describe("useJob", () => {
  it.each([
    ["started", (finish: { resolve: (v: { job: string }) => void }) => finish.resolve({ job: "j1" })],
    ["refused", (finish: { reject: (e: Error) => void }) => finish.reject(new Error("no"))],
  ])("sets no state when a job's start is %s after its form is gone", async (_case, settle) => {
    const store = createAppStore();
    const wrapper = ({ children }: { children: ReactNode }) => <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
    const { result, unmount } = renderHook(() => useJob(), { wrapper });
    const finish = {} as { resolve: (v: { job: string }) => void; reject: (e: Error) => void };
    const started = result.current.start("Rewinding W", () => new Promise((resolve, reject) => Object.assign(finish, { resolve, reject })));
    unmount();
    const thrown = await settleWithoutWindow(async () => {
      settle(finish);
      await started;
    });
    expect(thrown).toBeNull();
  });
});
