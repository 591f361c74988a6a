// Another program that takes the gateway's port between the back end's check and the
// gateway's own bind must not be trusted as the gateway. The ports are those of a network
// namespace of the test's own, so that the port chosen is known and nothing else on this
// machine is touched.
import '../../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { inOwnNetwork, noOwnNetwork } from './gateway_app.mjs';

test(
  'a program that takes the gateway port before the gateway does fails the start and gets no token or message',
  { skip: noOwnNetwork, timeout: 60000 },
  async () => {
    const { port, start, status, chat, seen } = await inOwnNetwork('port_squatter_probe.mjs');
    const refusal = `Gateway port ${port} is taken by another program`;
    assert.deepEqual(start, { err: refusal });
    assert.deepEqual(status, { error: refusal, pid: null, port: null, running: false, status: 'stopped' });
    assert.deepEqual(chat, { err: 'Gateway not configured' });
    assert.ok(seen.length > 0, 'the other program was never probed');
    for (const request of seen) {
      assert.equal(request.authorization, null, JSON.stringify(request));
      assert.ok(!request.body.includes('my secret plan'), JSON.stringify(request));
    }
  },
);
