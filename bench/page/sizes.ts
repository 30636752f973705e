// Sizes of the built page's script and stylesheet, raw and brotli-compressed (quality 11, as embedded).
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { fileURLToPath } from "node:url";

const assets = join(fileURLToPath(new URL(".", import.meta.url)), "..", "..", "web", "dist", "assets");
for (const file of readdirSync(assets).sort()) {
  const bytes = readFileSync(join(assets, file));
  const brotli = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
  console.log(`${file.padEnd(32)} raw ${String(bytes.length).padStart(8)} B   brotli ${String(brotli.length).padStart(7)} B`);
}
