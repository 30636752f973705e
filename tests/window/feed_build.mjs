// A copy of the app built to update from a local feed: its endpoint names a host under ".test" that the
// tests reach through a CONNECT proxy on a free port (libcurl follows https_proxy), so the build settings
// never hold a port and a rerun rebuilds nothing. Its keys and CA stay in the build folder beside it.
// Usage as a script (to build it ahead of the test): node feed_build.mjs <source dir> <build dir>
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

export const FEED_HOST = "feed.vostrel.test";
export const FEED_PATH = "/vostrel/downloads/desktop/latest.json";
export const RELEASE_FEED_PATH = "/vostrel/downloads/desktop/release/latest.json";
// The copy's own version, whatever the project's version is now: the tests' feeds are written against it.
export const RUNNING_VERSION = "0.2.5";

const run = async (program, args, options = {}) => {
  try {
    return (await promisify(execFile)(program, args, { maxBuffer: 64 * 1024 * 1024, ...options })).stdout;
  } catch (error) {
    throw new Error(`${program} ${args.join(" ")} failed:\n${String(error.stdout).slice(-4000)}\n${String(error.stderr).slice(-4000)}`);
  }
};

async function makeTrust(trust) {
  mkdirSync(trust, { recursive: true });
  for (const name of ["update", "release"])
    await run("minisign", ["-G", "-W", "-f", "-p", join(trust, `${name}.pub`), "-s", join(trust, `${name}.key`)]);
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  await run("openssl", ["req", "-x509", ...ec, "-subj", "/CN=vostrel feed test CA", "-days", "3650",
    "-keyout", join(trust, "ca.key"), "-out", join(trust, "ca.pem"),
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"]);
  await run("openssl", ["req", ...ec, "-subj", `/CN=${FEED_HOST}`, "-keyout", join(trust, "server.key"),
    "-out", join(trust, "server.csr")]);
  writeFileSync(join(trust, "server.ext"), `subjectAltName=DNS:${FEED_HOST}\nextendedKeyUsage=serverAuth\n`);
  await run("openssl", ["x509", "-req", "-in", join(trust, "server.csr"), "-CA", join(trust, "ca.pem"),
    "-CAkey", join(trust, "ca.key"), "-CAcreateserial", "-days", "3650", "-out", join(trust, "server.pem"),
    "-extfile", join(trust, "server.ext")]);
  // Written last: a folder without it is made again whole.
  writeFileSync(join(trust, "ready"), "");
}

// Configures and builds the copy (incrementally after the first time) and installs it under `prefix`.
// Answers the paths of the keys and certificates the feed server needs.
export async function prepareFeedBuild(source, dir, prefix) {
  const trust = join(dir, "trust");
  if (!existsSync(join(trust, "ready"))) await makeTrust(trust);
  const key = (name) => readFileSync(join(trust, `${name}.pub`)).toString("base64");
  await run("cmake", ["-S", source, "-B", dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "--log-level=WARNING",
    "-DVOSTREL_TEST_BUILD=ON", `-DVOSTREL_VERSION=${RUNNING_VERSION}`, `-DVOSTREL_UPDATE_ENDPOINT=https://${FEED_HOST}${FEED_PATH}`,
    `-DVOSTREL_UPDATE_PUBKEY=${key("update")}`, `-DVOSTREL_RELEASE_PUBKEY=${key("release")}`,
    "-DVOSTREL_INSTALLER_KIND=tgz", `-DVOSTREL_TEST_CA_FILE=${join(trust, "ca.pem")}`]);
  await run("cmake", ["--build", dir, "--target", "vostrel-desktop", "vostrel-driver"]);
  if (prefix) await run("cmake", ["--install", dir, "--prefix", prefix, "--strip"]);
  return {
    updateKey: join(trust, "update.key"),
    releaseKey: join(trust, "release.key"),
    cert: join(trust, "server.pem"),
    certKey: join(trust, "server.key"),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [source, dir] = process.argv.slice(2);
  await prepareFeedBuild(source, dir);
}
