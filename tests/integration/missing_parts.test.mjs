// A test that needs the gateway or the agent runtime built beside the back end fails when that
// part is missing, so that a broken build or copy step never shows green; a local run may set
// ORVANE_ALLOW_MISSING_PARTS=1 to skip such tests instead. Each test file is run by node's test
// runner against a build folder that holds nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { SOURCE_DIR, tempHome } from '../support/harness.mjs';

const NEEDING_PARTS = [
  'integration/runtime/runtime_end',
  'integration/crash/killed_back_end',
  'integration/runtime_real/builtin_servers',
  'integration/runtime_real/conversations',
  'integration/runtime_real/cut_texts',
  'integration/runtime_real/runtime_real',
  'integration/chat_real/direct_chat',
  'integration/sidecar/real_gateway',
  'integration/sidecar/queued_life_cycle',
  'integration/sidecar/restart_agent',
  'e2e/gateway/close',
  'e2e/page/agent_stopped',
  'e2e/page/coming_back',
  'e2e/page/drafts',
  'e2e/page/long_texts',
  'e2e/page/provider_keys',
  'e2e/page/restart_agent',
  'e2e/page/settings',
  'e2e/page/views',
];

// Runs one test file against an empty build folder; its exit status and output.
function runWithoutParts(name, extraEnv) {
  const empty = path.join(tempHome().root, 'build');
  mkdirSync(empty);
  const file = path.join(SOURCE_DIR, 'tests', `${name}.test.mjs`);
  const env = { ...process.env, ORVANE_BUILD_DIR: empty };
  // Neither this run's allowance nor its test runner's own context passes on.
  delete env.ORVANE_ALLOW_MISSING_PARTS;
  delete env.NODE_TEST_CONTEXT;
  Object.assign(env, extraEnv);
  return new Promise((resolve) => {
    execFile('node', ['--test', '--test-reporter=tap', file], { env, timeout: 60000 }, (error, stdout, stderr) =>
      resolve({ status: error ? (error.code ?? error.signal) : 0, output: stdout + stderr }),
    );
  });
}

for (const name of NEEDING_PARTS) {
  test(`${name} fails when a part it needs is not built, and skips only when a local run allows it`, async () => {
    const [strict, allowed] = await Promise.all([
      runWithoutParts(name, {}),
      runWithoutParts(name, { ORVANE_ALLOW_MISSING_PARTS: '1' }),
    ]);
    assert.notEqual(strict.status, 0, strict.output);
    assert.match(strict.output, /is missing \(ORVANE_ALLOW_MISSING_PARTS=1 skips instead\)/);
    assert.match(allowed.output, /# SKIP the (gateway program|agent runtime) is not built/);
    assert.doesNotMatch(allowed.output, /is missing \(ORVANE_ALLOW_MISSING_PARTS=1/);
  });
}
