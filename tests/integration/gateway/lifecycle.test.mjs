// The gateway as a process: how it starts, refuses a bad configuration, stops, and what it
// never writes out.
import '../../support/offline.mjs';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { anthropicEvents, startFakeProvider } from '../../support/fake_provider.mjs';
import {
  BINARY,
  HEADER,
  chatBody,
  configText,
  freePort,
  newToken,
  readEvents,
  startGateway,
} from './gateway_harness.mjs';

// Runs the program to its end with the given configuration text; answers its status and output.
async function runWithConfig(text) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'viruzuvi-config-'));
  const configPath = path.join(dir, 'config.json5');
  await writeFile(configPath, text);
  const child = spawn(BINARY, ['gateway', 'start', '--config', configPath], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => {
    output += d;
  });
  child.stderr.on('data', (d) => {
    output += d;
  });
  const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
  const code = await new Promise((resolve) => child.once('exit', (c) => resolve(c)));
  clearTimeout(timer);
  await rm(dir, { recursive: true, force: true });
  return { code, output };
}

describe('starting', () => {
  test('started as the application starts it, it listens on loopback and answers the probe', async () => {
    const gateway = await startGateway();
    try {
      const res = await fetch(gateway.url, { method: 'OPTIONS' });
      assert.equal(res.status, 401);
      // Only the loopback interface is served.
      const addresses = Object.values(os.networkInterfaces())
        .flat()
        .filter((a) => a.family === 'IPv4' && !a.internal);
      for (const { address } of addresses) {
        await assert.rejects(fetch(`http://${address}:${gateway.port}/v1/chat/completions`, { method: 'OPTIONS' }));
      }
    } finally {
      await gateway.stop();
    }
  });

  test('a configuration it cannot use stops it at once with a message, never quoting the token', async () => {
    const token = newToken();
    const good = JSON.parse(
      configText({ port: 18899, token, primary: 'anthropic/claude', vars: {} }).slice(HEADER.length),
    );
    const variant = (change) => {
      const config = structuredClone(good);
      change(config);
      return HEADER + JSON.stringify(config, null, 2);
    };
    const cases = [
      ['not JSON', `${HEADER}{ "gateway": { "auth": { "token": "${token}" `, /not valid JSON/],
      [
        'no port',
        variant((c) => {
          delete c.gateway.http.port;
        }),
        /gateway\.http\.port/,
      ],
      [
        'a port out of range',
        variant((c) => {
          c.gateway.http.port = 70000;
        }),
        /gateway\.http\.port/,
      ],
      [
        'another auth mode',
        variant((c) => {
          c.gateway.auth.mode = 'none';
        }),
        /gateway\.auth\.mode/,
      ],
      [
        'an empty token',
        variant((c) => {
          c.gateway.auth.token = '';
        }),
        /gateway\.auth\.token is empty/,
      ],
      ['not an object', `${HEADER}[]`, /not a JSON object/],
    ];
    for (const [what, text, expected] of cases) {
      const { code, output } = await runWithConfig(text);
      assert.notEqual(code, 0, what);
      assert.match(output, expected, what);
      assert.ok(!output.includes(token), what);
    }
    const missing = await runWithConfig('');
    assert.notEqual(missing.code, 0);
  });

  test('a port already taken is reported instead of shared', async () => {
    const port = await freePort();
    const holder = net.createServer();
    await new Promise((resolve) => holder.listen(port, '127.0.0.1', resolve));
    try {
      const { code, output } = await runWithConfig(
        configText({ port, token: newToken(), primary: 'anthropic/claude', vars: {} }),
      );
      assert.notEqual(code, 0);
      assert.match(output, new RegExp(`Cannot listen on 127\\.0\\.0\\.1:${port}`));
    } finally {
      holder.close();
    }
  });

  test('wrong arguments are refused with the usage line', async () => {
    const child = spawn(BINARY, ['gateway', 'start'], { stdio: ['ignore', 'ignore', 'pipe'] });
    let output = '';
    child.stderr.on('data', (d) => {
      output += d;
    });
    const code = await new Promise((resolve) => child.once('exit', resolve));
    assert.equal(code, 2);
    assert.match(output, /usage: viruzuvi gateway start --config <path>/);
  });
});

describe('stopping', () => {
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    test(`${signal} ends it at once, even in the middle of a stream`, async () => {
      const provider = await startFakeProvider();
      const gateway = await startGateway({ provider });
      try {
        // An answer that would take a minute is on its way when the signal comes.
        provider.reply(() => ({
          events: anthropicEvents(Array(60).fill('tick')).map((e) => ({ ...e, delayMs: 1000 })),
        }));
        const res = await gateway.chat(chatBody());
        assert.equal(res.status, 200);
        const reading = readEvents(res);
        const started = Date.now();
        gateway.child.kill(signal);
        const { signal: ended } = await gateway.exited;
        assert.equal(ended, signal);
        assert.ok(Date.now() - started < 5000);
        const { error } = await reading;
        assert.ok(error, 'the client sees its stream broken off');
      } finally {
        await gateway.stop();
        await provider.close();
      }
    });
  }
});

describe('secrets', () => {
  let provider;
  before(async () => {
    provider = await startFakeProvider();
  });
  after(async () => {
    await provider.close();
  });

  test('neither the API key nor the token is ever written out, whatever goes wrong', async () => {
    const key = 'sk-ant-never-shown-0123456789';
    const gateway = await startGateway({ provider, vars: { ANTHROPIC_API_KEY: key }, captureOutput: true });
    try {
      const echo = (request) => JSON.stringify(request.headers);
      const replies = [
        () => ({ events: anthropicEvents() }),
        (request) => ({ status: 401, text: `bad key ${echo(request)}` }),
        (request) => ({
          status: 200,
          events: [{ data: { type: 'message_start', message: { id: echo(request) } } }, { drop: true }],
        }),
        (request) => ({
          events: [
            ...anthropicEvents().slice(0, 3),
            { data: { type: 'error', error: { type: 'x', message: echo(request) } } },
          ],
        }),
        () => ({ events: [...anthropicEvents().slice(0, 3), { drop: true }] }),
      ];
      const answers = [];
      for (const reply of replies) {
        provider.reply(reply);
        const res = await gateway.chat(chatBody());
        const { lines } = await readEvents(res);
        answers.push(lines.join('\n'));
      }
      answers.push(await (await gateway.chat(chatBody(), { auth: 'Bearer nope' })).text());
      answers.push(await (await gateway.chat(undefined, { raw: '{' })).text());
      assert.equal(provider.requests.at(-1).headers['x-api-key'], key);
      for (const text of [gateway.output(), ...answers]) {
        assert.ok(!text.includes(key), text);
        assert.ok(!text.includes(gateway.token), text);
      }
    } finally {
      await gateway.stop();
    }
  });
});
