import { afterEach } from "vitest";
import { cleanup, configure, queryByRole } from "@testing-library/react";

// findBy* waits for the page to react, not for a time: the bound only has to outlast a loaded machine.
configure({ asyncUtilTimeout: 5000 });

// jsdom parses its default stylesheet on the first getComputedStyle, and the first role query loads the
// accessibility tables: seconds on a busy machine. Paid here, once per file, that cost stays out of the
// first test's wait for the page.
const warm = document.body.appendChild(document.createElement("button"));
queryByRole(document.body, "button", { name: "" });
warm.remove();

afterEach(() => {
  cleanup();
});
