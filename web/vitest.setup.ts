import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// findBy* waits for the page to react, not for a time: the bound only has to outlast a loaded machine.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
});
