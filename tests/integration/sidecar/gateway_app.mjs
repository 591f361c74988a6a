// Runs the headless back end from a folder of its own, with the stand-in gateway placed where
// the application looks for the gateway executable.
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { BUILD_DIR, Harness, SOURCE_DIR, tempHome } from '../../support/harness.mjs';

export { alive } from '../../support/harness.mjs';

const running = new Set();

// Ends every back end still running (a failed test would otherwise keep the run alive).
export async function killAll() {
  await Promise.all([...running].map((h) => h.kill()));
}

export const FAKE_GATEWAY = path.join(SOURCE_DIR, 'tests', 'support', 'fake_gateway.mjs');

// layout: 'resources' (beside the executable), 'Resources' (the bundle's folder next to the
// executable's), 'path' (only on the search path), 'none' (nowhere), or 'directory' (a folder
// named viruzuvi in resources). gateway: the program placed there (the stand-in unless told).
// The back end runs in its own folder, so that no agent runtime of the checkout is found
// from the working folder.
export function gatewayApp({
  agentConfig,
  settings,
  gatewayEnv = {},
  layout = 'resources',
  args = [],
  gateway = FAKE_GATEWAY,
} = {}) {
  const folders = tempHome();
  const appDir = path.join(folders.root, 'app', layout === 'Resources' ? 'MacOS' : '');
  mkdirSync(appDir, { recursive: true });
  const binary = path.join(appDir, 'orvane-headless');
  copyFileSync(path.join(BUILD_DIR, 'orvane-headless'), binary);
  chmodSync(binary, 0o755);
  const env = { FAKE_GATEWAY_RECORD: path.join(folders.root, 'starts.jsonl'), ...gatewayEnv };
  if (layout === 'resources' || layout === 'directory') {
    mkdirSync(path.join(appDir, 'resources'));
    if (layout === 'directory') mkdirSync(path.join(appDir, 'resources', 'viruzuvi'));
    else symlinkSync(gateway, path.join(appDir, 'resources', 'viruzuvi'));
  } else if (layout === 'Resources') {
    mkdirSync(path.join(appDir, '..', 'Resources'));
    symlinkSync(gateway, path.join(appDir, '..', 'Resources', 'viruzuvi'));
  } else if (layout === 'path') {
    const bin = path.join(folders.root, 'bin');
    mkdirSync(bin);
    symlinkSync(gateway, path.join(bin, 'viruzuvi'));
    env.PATH = `${bin}:${process.env.PATH}`;
  } else {
    env.PATH = '/usr/bin:/bin';
  }
  if (agentConfig) {
    mkdirSync(folders.appData, { recursive: true });
    writeFileSync(
      path.join(folders.appData, 'agent-config.json'),
      JSON.stringify({
        name: 'Kavrel',
        model: 'anthropic/claude-sonnet-4-5',
        api_key: 'sk-test',
        agent_id: null,
        ...agentConfig,
      }),
    );
  }
  if (settings) {
    mkdirSync(path.join(folders.home, 'Orvane'), { recursive: true });
    writeFileSync(path.join(folders.home, 'Orvane', 'config.json'), JSON.stringify(settings));
  }
  const h = new Harness({ ...folders, binary, env, args, cwd: appDir });
  running.add(h);
  h.exited.then(() => running.delete(h));
  h.root = folders.root;
  h.appDir = appDir;
  // The same back end started again on the same folders (a wallet file written, not unlocked).
  h.reopen = () => {
    const again = new Harness({ ...folders, binary, env, args, cwd: appDir });
    running.add(again);
    again.exited.then(() => running.delete(again));
    return again;
  };
  h.defaultConfigPath = path.join(folders.home, '.orvane', 'workspace', '.viruzuvi', 'config.json5');
  // One record per gateway the stand-in saw start: pid, arguments, the configuration it read.
  h.starts = () => {
    if (!existsSync(env.FAKE_GATEWAY_RECORD)) return [];
    // The stand-in creates the file before it writes its line: an empty file is no start yet.
    return readFileSync(env.FAKE_GATEWAY_RECORD, 'utf8')
      .split('\n')
      .filter((line) => line !== '')
      .map((line) => {
        const start = JSON.parse(line);
        start.config = parseConfig(start.text);
        return start;
      });
  };
  return h;
}

// Only the comment header of config.json5 is JSON5; the rest is JSON.
export function parseConfig(text) {
  return JSON.parse(
    text
      .split('\n')
      .filter((line) => !line.startsWith('//'))
      .join('\n'),
  );
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function until(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await check()) return;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Answers the status code of an OPTIONS request on the gateway's chat path.
export function probe(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write('OPTIONS /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n');
    });
    let data = '';
    socket.on('data', (d) => {
      data += d;
    });
    socket.on('end', () => resolve(Number(data.split(' ')[1])));
    socket.on('error', () => resolve(null));
  });
}

// Holds a listener on a loopback port until released.
export function holdPort(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(null));
    server.listen(port, '127.0.0.1', () => resolve(() => new Promise((done) => server.close(done))));
  });
}

// Scripts that take gateway ports run inside a network namespace of their own, so that the
// loopback ports of everything else on this machine stay free and the first port of the range
// is theirs. Without a namespace such a test does not run at all (this is its skip reason).
const namespace = process.getuid?.() === 0 ? ['--net'] : ['--net', '--map-root-user'];
export const noOwnNetwork =
  spawnSync('unshare', [...namespace, '--', 'ip', 'link', 'set', 'lo', 'up']).status === 0
    ? false
    : 'no network namespace of its own can be made here (unshare, ip)';

// Runs the script of this folder in a network namespace of its own and answers the one JSON
// line it printed; a script that fails throws its standard error.
export async function inOwnNetwork(script) {
  const child = spawn('unshare', [...namespace, '--', process.execPath, path.join(import.meta.dirname, script)], {
    env: { ...process.env, ORVANE_BUILD_DIR: BUILD_DIR, ORVANE_SOURCE_DIR: SOURCE_DIR },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => {
    out += d;
  });
  child.stderr.on('data', (d) => {
    err += d;
  });
  const code = await new Promise((resolve) => child.on('exit', resolve));
  if (code !== 0) throw new Error(`${script} failed: ${err}`);
  return JSON.parse(out);
}
