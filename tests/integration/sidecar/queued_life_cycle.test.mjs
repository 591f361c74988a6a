// The gateway's starts, stops and restarts run one after the other, whoever sends them and
// however many arrive at once: at the end exactly one real gateway runs, the status names it,
// and the connection data the back end kept opens it (a chat reaches the provider).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { GATEWAY_PART, GATEWAY_PROGRAM, Harness, alive, missingPart, tempHome } from '../../support/harness.mjs';
import { startFakeProvider } from '../../support/fake_provider.mjs';
import { commandLine, descendants } from '../../support/webdriver.mjs';

const skip = missingPart([GATEWAY_PART]);

function configuredApp(t, env, args = []) {
  const folders = tempHome();
  mkdirSync(folders.appData, { recursive: true });
  writeFileSync(
    path.join(folders.appData, 'agent-config.json'),
    JSON.stringify({ name: 'Kavrel', model: 'anthropic/claude-sonnet-4-5', api_key: 'sk-ant-queue', agent_id: null }),
  );
  const h = new Harness({ ...folders, env, args });
  t.after(async () => {
    const left = alive(h.child.pid) ? descendants(h.child.pid) : [];
    await h.kill();
    for (const pid of left) if (alive(pid)) process.kill(pid, 'SIGKILL');
  });
  return h;
}

const gateways = (h) => descendants(h.child.pid).filter((pid) => commandLine(pid).includes(GATEWAY_PROGRAM));

async function assertOneWorkingGateway(h, fake) {
  const status = await h.ok('sidecar_status');
  assert.equal(status.running, true, `the gateway is not running: ${JSON.stringify(status)}`);
  assert.equal(status.status, 'Healthy');
  assert.deepEqual(gateways(h), [status.pid], 'exactly the gateway the status names runs');
  const before = fake.requests.length;
  assert.deepEqual(await h.call('send_chat_message', { message: 'Are you there?' }), { ok: null });
  const done = await h.waitForEvent((e) => e.event === 'chat-stream' && e.payload.event === 'complete', 30000);
  assert.ok(done);
  const errors = h.events.filter((e) => e.event === 'chat-stream' && e.payload.event === 'error');
  assert.deepEqual(errors, [], 'the kept token opened the gateway');
  assert.ok(fake.requests.length > before, 'the chat reached the provider');
}

test('concurrent gateway starts and stops end in one working gateway', { skip, timeout: 300000 }, async (t) => {
  const fake = await startFakeProvider();
  t.after(() => fake.close());
  const cases = [
    {
      name: 'two starts sent together',
      run: async (h) => {
        const answers = await Promise.all([h.call('start_sidecar'), h.call('start_sidecar')]);
        for (const answer of answers) assert.equal(answer.ok?.health_status, 'healthy', JSON.stringify(answer));
        // The later start replaced the earlier one: its own answer names the gateway left.
        assert.ok(answers.map((a) => a.ok.pid).includes((await h.ok('sidecar_status')).pid));
      },
    },
    {
      name: '50 starts, 50 stops and 50 status calls interleaved, then a start',
      run: async (h) => {
        const calls = [];
        for (let i = 0; i < 50; i++) {
          calls.push(h.call('start_sidecar'), h.call('stop_sidecar'), h.call('sidecar_status'));
        }
        const answers = await Promise.all(calls);
        for (const [i, answer] of answers.entries()) {
          if (i % 3 === 0) assert.equal(answer.ok?.health_status, 'healthy', JSON.stringify(answer));
          if (i % 3 === 1)
            assert.ok(answer.ok === null || answer.err === 'Gateway is not running', JSON.stringify(answer));
        }
        // Whichever step came last, the status tells the truth about it.
        const status = await h.ok('sidecar_status');
        assert.deepEqual(gateways(h), status.running ? [status.pid] : [], JSON.stringify(status));
        await h.ok('start_sidecar');
      },
    },
    {
      name: 'the auto-start against a page start a second after launch',
      args: ['--gateway-tasks'],
      run: async (h) => {
        // The auto-start begins one second after launch; the page's starts arrive around it.
        const page = [];
        for (const pause of [900, 100, 100]) {
          await sleep(pause);
          page.push(h.call('start_sidecar'));
        }
        for (const answer of await Promise.all(page))
          assert.equal(answer.ok?.health_status, 'healthy', JSON.stringify(answer));
        for (let waited = 0; !h.stdoutLines.includes('ViruZuvi Gateway started successfully'); waited += 100) {
          assert.ok(waited < 60000, 'the auto-start did not report');
          await sleep(100);
        }
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const h = configuredApp(t, fake.env(), c.args);
      await c.run(h);
      await assertOneWorkingGateway(h, fake);
    });
  }
});
