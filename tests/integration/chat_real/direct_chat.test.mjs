// Direct chat through the real gateway program: the back end starts the built viruzuvi, which
// takes its provider addresses from the environment and so talks to the fake provider here.
import '../../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { GATEWAY_PART, Harness, alive, missingPart } from '../../support/harness.mjs';
import { anthropicEvents, deferred, startFakeProvider } from '../../support/fake_provider.mjs';

const skip = missingPart([GATEWAY_PART]);

const chatEvents = (h, from) =>
  h.events
    .slice(from)
    .filter((e) => e.event === 'chat-stream')
    .map((e) => e.payload);
const textOf = (deltas) => deltas.map((d) => d.data?.choices?.[0]?.delta?.content ?? '').join('');

test(
  'a chat message streams through the real gateway from the provider to the page',
  { skip, timeout: 60000 },
  async (t) => {
    const fake = await startFakeProvider();
    const h = new Harness({ env: fake.env() });
    let gatewayPid;
    t.after(async () => {
      await h.call('stop_sidecar');
      await h.close();
      if (gatewayPid && alive(gatewayPid)) process.kill(gatewayPid, 'SIGKILL');
      await fake.close();
    });

    await h.ok('save_agent_config', {
      name: 'Kavrel',
      model: 'anthropic/claude-test',
      apiKey: 'sk-ant-real-gateway',
      agentId: null,
    });

    await t.test('the gateway starts healthy and reports itself running', async () => {
      const handle = await h.ok('start_sidecar');
      gatewayPid = handle.pid;
      assert.equal(handle.health_status, 'healthy');
      assert.ok(handle.port >= 18800 && handle.port <= 18899, `port ${handle.port}`);
      const status = await h.ok('sidecar_status');
      assert.equal(status.running, true);
      assert.equal(status.status, 'Healthy');
      assert.equal(status.pid, handle.pid);
      assert.equal(status.port, handle.port);
      assert.ok(alive(handle.pid));
    });

    await t.test('the answer reaches the page as delta events while it streams, then done and complete', async () => {
      // The provider holds back the end of its answer until the page has seen the first text,
      // so the events must be coming out while the answer is still arriving.
      const seenFirstText = deferred();
      const from = h.events.length;
      const firstText = h.waitForEvent(
        (e) =>
          e.event === 'chat-stream' &&
          e.payload.event === 'delta' &&
          (e.payload.data?.choices?.[0]?.delta?.content ?? '') !== '',
        30000,
      );
      firstText.then(
        () => seenFirstText.resolve(),
        () => {},
      );
      fake.reply(() => {
        const events = anthropicEvents(['Hel', 'lo', ' from the fake']);
        const lastDelta = events.findLastIndex((e) => e.event === 'content_block_delta');
        events[lastDelta] = { ...events[lastDelta], before: () => seenFirstText.promise };
        return { events };
      });

      const answer = await h.call('send_chat_message', { message: 'Say hello' });
      assert.deepEqual(answer, { ok: null });
      await firstText;

      const events = chatEvents(h, from);
      const kinds = events.map((e) => e.event);
      assert.ok(kinds.length >= 3, JSON.stringify(kinds));
      assert.deepEqual(kinds.slice(-2), ['done', 'complete'], JSON.stringify(kinds));
      assert.ok(
        kinds.slice(0, -2).every((k) => k === 'delta'),
        JSON.stringify(kinds),
      );
      assert.equal(textOf(events.slice(0, -2)), 'Hello from the fake');
      assert.deepEqual(events.at(-1).data, {});

      // The gateway passed one user message on to the provider with the agent's key.
      const request = fake.lastRequest();
      assert.equal(request.style, 'anthropic');
      assert.equal(request.headers['x-api-key'], 'sk-ant-real-gateway');
      assert.equal(request.body.stream, true);
      const contents = request.body.messages.map((m) =>
        typeof m.content === 'string' ? m.content : m.content.map((c) => c.text).join(''),
      );
      assert.deepEqual(contents, ['Say hello']);
    });

    await t.test("a provider failure reaches the caller as the gateway's error answer", async () => {
      fake.reply(() => ({
        status: 401,
        json: { type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } },
      }));
      const from = h.events.length;
      const answer = await h.call('send_chat_message', { message: 'Say hello again' });
      fake.reply(null);
      assert.ok('err' in answer, JSON.stringify(answer));
      assert.match(answer.err, /^Gateway returned error 502 Bad Gateway: /);
      assert.match(answer.err, /answered status 401/);
      assert.ok(!answer.err.includes('sk-ant-real-gateway'), 'the key leaked into the error text');
      assert.deepEqual(chatEvents(h, from), []);
    });

    await t.test('stopping the gateway ends its process and the status reads stopped', async () => {
      assert.deepEqual(await h.call('stop_sidecar'), { ok: null });
      assert.equal(alive(gatewayPid), false);
      assert.deepEqual(await h.ok('sidecar_status'), { running: false, port: null, pid: null, status: 'stopped' });
      assert.deepEqual(await h.call('stop_sidecar'), { err: 'Gateway is not running' });
    });
  },
);
