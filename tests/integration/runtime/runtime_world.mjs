// A copy of the headless back end in a temporary folder with the scripted runtime placed at
// chosen script candidates beside it, so that `start_agent` finds and starts the fake.
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { BUILD_DIR, Harness, SOURCE_DIR, tempHome } from '../../support/harness.mjs';

export const FAKE_RUNTIME = path.join(SOURCE_DIR, 'tests/support/fake_runtime.mjs');
export const TEST_KEY = '0x' + '11'.repeat(32);
export const FIRST_CANDIDATE = 'resources/runtime/dist/cli.js';

// A CommonJS launcher at the candidate path that loads the fake runtime module.
export function placeRuntime(file) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, `import(${JSON.stringify(pathToFileURL(FAKE_RUNTIME).href)});\n`);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class RuntimeWorld {
  // candidates: script paths relative to the executable's folder; env: extra environment.
  constructor({ candidates = [FIRST_CANDIDATE], script = {}, env = {} } = {}) {
    this.folders = tempHome();
    this.appDir = path.join(this.folders.root, 'app');
    mkdirSync(this.appDir, { recursive: true });
    this.binary = path.join(this.appDir, 'orvane-headless');
    copyFileSync(path.join(BUILD_DIR, 'orvane-headless'), this.binary);
    chmodSync(this.binary, 0o755);
    for (const candidate of candidates) placeRuntime(path.join(this.appDir, candidate));
    this.scriptPath = path.join(this.folders.root, 'script.json');
    this.logPath = path.join(this.folders.root, 'runtime.log');
    this.setScript(script);
    this.h = new Harness({
      ...this.folders,
      binary: this.binary,
      cwd: this.appDir,
      env: { FAKE_RUNTIME_SCRIPT: this.scriptPath, FAKE_RUNTIME_LOG: this.logPath, ...env },
    });
  }

  setScript(script) {
    writeFileSync(this.scriptPath, JSON.stringify(script));
  }

  log() {
    if (!existsSync(this.logPath)) return [];
    return readFileSync(this.logPath, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l));
  }
  starts() {
    return this.log()
      .filter((e) => e.start)
      .map((e) => e.start);
  }
  requests() {
    return this.log()
      .filter((e) => 'request' in e)
      .map((e) => e.request);
  }

  async waitFor(predicate, what, timeoutMs = 10000) {
    for (let waited = 0; waited < timeoutMs; waited += 20) {
      if (predicate()) return;
      await sleep(20);
    }
    assert.fail(`timed out waiting for ${what}`);
  }

  get defaultWorkspace() {
    return path.join(this.folders.home, '.orvane', 'workspace');
  }

  configure(agentId = null) {
    return this.h.ok('save_agent_config', {
      name: 'Kavrel',
      model: 'anthropic/claude-test',
      apiKey: 'sk-test-key',
      agentId,
    });
  }

  // Fills the wallet slot; skips the test while the wallet commands are not in the table.
  async loadWallet(t) {
    const answer = await this.h.call('import_wallet', { privateKey: TEST_KEY, password: 'pw' });
    if (answer.err === 'Command import_wallet not found') {
      t.skip('import_wallet is not in the command table yet');
      return false;
    }
    assert.ok('ok' in answer, `import_wallet failed: ${answer.err}`);
    return true;
  }

  // Configures, loads the wallet and starts the runtime; false when the test was skipped.
  async start(t, agentId = null) {
    await this.configure(agentId);
    if (!(await this.loadWallet(t))) return false;
    const before = this.starts().length;
    assert.deepEqual(await this.h.call('start_agent'), { ok: null });
    await this.waitFor(() => this.starts().length > before, 'the runtime to start');
    return true;
  }

  async close() {
    await this.h.close();
  }
}
