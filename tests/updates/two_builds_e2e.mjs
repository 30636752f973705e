// End to end with two real builds: 0.2.5 installed from its install rules, 0.2.6 packaged by CPack and
// signed by minisign, served over HTTPS on 127.0.0.1 with an openssl-made certificate that only these
// builds trust. The installed 0.2.5 (its command driver, no window) updates itself in the background,
// then the next start runs 0.2.6 and reports it as updated.
// Usage: node two_builds_e2e.mjs <source dir> <stand-in engine bin dir>
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const [source, standinBin] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vostrel-two-builds-'));
const env = { ...process.env, NO_PROXY: '127.0.0.1', no_proxy: '127.0.0.1' };

function run(program, args, options = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'], ...options });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    child.on('error', reject);
    child.on('close', (code) => {
      if (code === 0) resolve(out);
      else reject(new Error(`${program} ${args.join(' ')} exited ${code}\n${out.slice(-4000)}\n${err.slice(-4000)}`));
    });
  });
}

function check(condition, text) {
  if (!condition) throw new Error(text);
}

// Runs the installed driver: sends calls, collects every JSON line until `until` holds or it exits.
function driver(program, home, calls, until) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, [], {
      env: {
        ...env,
        HOME: home,
        XDG_DATA_HOME: path.join(home, 'xdg'),
        VOSTREL_HOME: path.join(home, '.vostrel'),
        PATH: `${standinBin}:/usr/local/bin:/usr/bin:/bin`,
      },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    const lines = [];
    let err = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the driver did not finish: ${JSON.stringify(lines)}\n${err}`));
    }, 240000);
    child.stderr.on('data', (d) => (err += d));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      lines.push(JSON.parse(line));
      const next = until(lines);
      if (next === 'done') child.stdin.end();
      else if (next) child.stdin.write(JSON.stringify(next) + '\n');
    });
    child.on('close', () => {
      clearTimeout(timer);
      resolve({ lines, err });
    });
    for (const call of calls) child.stdin.write(JSON.stringify(call) + '\n');
  });
}

async function main() {
  await run('minisign', ['-G', '-W', '-f', '-p', `${work}/k.pub`, '-s', `${work}/k.key`]);
  const key = fs.readFileSync(`${work}/k.pub`).toString('base64');
  await run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj',
    '/CN=vostrel test CA', '-days', '2', '-keyout', `${work}/ca.key`, '-out', `${work}/ca.pem`,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign']);
  await run('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj',
    '/CN=127.0.0.1', '-keyout', `${work}/server.key`, '-out', `${work}/server.csr`]);
  fs.writeFileSync(`${work}/server.ext`, 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
  await run('openssl', ['x509', '-req', '-in', `${work}/server.csr`, '-CA', `${work}/ca.pem`, '-CAkey',
    `${work}/ca.key`, '-CAcreateserial', '-days', '2', '-out', `${work}/server.pem`, '-extfile', `${work}/server.ext`]);

  const www = `${work}/www`;
  fs.mkdirSync(`${www}/vostrel/downloads/desktop`, { recursive: true });
  const requests = [];
  const server = https.createServer(
    { cert: fs.readFileSync(`${work}/server.pem`), key: fs.readFileSync(`${work}/server.key`) },
    (req, res) => {
      requests.push(req.url);
      const file = path.join(www, decodeURIComponent(new URL(req.url, 'https://x').pathname));
      if (!file.startsWith(www) || !fs.existsSync(file)) return res.writeHead(404).end();
      const body = fs.readFileSync(file);
      res.writeHead(200, { 'Content-Length': body.length }).end(body);
    });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `https://127.0.0.1:${server.address().port}`;
  const feed = `${www}/vostrel/downloads/desktop/latest.json`;

  const build = async (version) => {
    const dir = `${work}/build-${version}`;
    await run('cmake', ['-S', source, '-B', dir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release',
      `-DVOSTREL_VERSION=${version}`, `-DVOSTREL_UPDATE_ENDPOINT=${base}/vostrel/downloads/desktop/latest.json`,
      `-DVOSTREL_UPDATE_PUBKEY=${key}`, '-DVOSTREL_INSTALLER_KIND=tgz', `-DVOSTREL_TEST_CA_FILE=${work}/ca.pem`]);
    await run('cmake', ['--build', dir, '--target', 'vostrel-desktop', 'vostrel-driver']);
    return dir;
  };
  const [old, next] = await Promise.all([build('0.2.5'), build('0.2.6')]);
  const installed = `${work}/installed/vostrel`;
  await run('cmake', ['--install', old, '--prefix', installed]);
  await run('cpack', ['-G', 'TGZ'], { cwd: next });
  const packageName = 'vostrel-desktop-0.2.6-linux-x86_64.tar.gz';
  fs.copyFileSync(`${next}/package/${packageName}`, `${www}/${packageName}`);
  await run('minisign', ['-S', '-s', `${work}/k.key`, '-m', `${www}/${packageName}`, '-t',
    `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${packageName}\tversion:0.2.6`]);
  const signature = fs.readFileSync(`${www}/${packageName}.minisig`).toString('base64');
  fs.writeFileSync(feed, JSON.stringify({
    version: '0.2.6', notes: 'test', pub_date: new Date().toISOString(),
    platforms: { 'linux-x86_64-tgz': { url: `${base}/${packageName}`, signature } },
  }));

  check((await run(`${installed}/vostrel-desktop`, ['--version'])).startsWith('vostrel 0.2.5'), 'old version');
  const home = `${work}/home`;
  fs.mkdirSync(home);

  // First start of 0.2.5: the background update installs 0.2.6 while the window is out of view.
  const first = await driver(`${installed}/vostrel-driver`, home, [
    { call: 1, cmd: '__window_in_view', args: { in_view: false } },
  ], (lines) => {
    const last = lines[lines.length - 1];
    if (last.notification) return { call: 2, cmd: 'app_update_check' };
    if (last.call === 2) return { call: 3, cmd: 'app_restart' };
    return null;
  });
  const events = first.lines.filter((l) => l.event === 'app-update').map((l) => l.payload);
  check(events.length >= 2 && events[0].checking === true, `first event: ${JSON.stringify(events)}`);
  check(events[1].pending === '0.2.6' && events[1].checking === false, `second event: ${JSON.stringify(events)}`);
  const notification = first.lines.find((l) => l.notification)?.notification;
  check(notification?.title === 'vostrel updated' &&
        notification.body === 'vostrel 0.2.6 is installed. Restart vostrel to update.', `notification: ${first.err}`);
  const checkAnswer = first.lines.find((l) => l.call === 2);
  check(checkAnswer?.ok?.pending === '0.2.6', `check after install: ${JSON.stringify(checkAnswer)}`);
  check(first.lines.some((l) => l.restart === `${installed}/vostrel-driver`), `restart: ${JSON.stringify(first.lines.find((l) => l.restart))}`);
  check(requests.filter((r) => r.endsWith('.tar.gz')).length === 1, `one download: ${requests}`);

  check((await run(`${installed}/vostrel-desktop`, ['--version'])).startsWith('vostrel 0.2.6'), 'swapped in');
  check(!fs.readdirSync(`${work}/installed`).some((n) => n.includes('.update-')), 'no unpack folder left');
  const record = JSON.parse(fs.readFileSync(`${home}/xdg/com.kelvaran.vostrel/app-update.json`, 'utf8'));
  check(record.last_version === '0.2.5' && Number.isInteger(record.last_checked), `record: ${JSON.stringify(record)}`);

  // Next start runs 0.2.6: it reports itself updated, and the feed has nothing newer.
  const second = await driver(`${installed}/vostrel-driver`, home, [{ call: 1, cmd: 'app_update_status' }],
    (lines) => (lines.filter((l) => l.event === 'app-update').length === 2 ? 'done' : null));
  const status = second.lines.find((l) => l.call === 1)?.ok;
  check(status?.version === '0.2.6' && status.updated === '0.2.6', `status: ${JSON.stringify(status)}`);
  const after = second.lines.filter((l) => l.event === 'app-update').map((l) => l.payload);
  check(after[1]?.pending === null && after[1]?.checking === false, `no second install: ${JSON.stringify(after)}`);
  server.close();
  console.log('two builds: 0.2.5 updated itself to 0.2.6');
}

main().then(
  () => fs.rmSync(work, { recursive: true, force: true }),
  (error) => {
    console.error(error.stack ?? String(error));
    console.error(`work folder kept: ${work}`);
    process.exit(1);
  });
