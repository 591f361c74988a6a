// The built runtime behind the real back end, answering through an LLM provider stand-in on
// loopback: what the model is sent for each conversation, what a recipe run answers, and what
// reads answer while a chat turn holds the runtime.
import '../../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { GATEWAY_PART, Harness, RUNTIME_PART, missingPart } from '../../support/harness.mjs';
import { agentHarness, until } from '../../support/agent_harness.mjs';
import { anthropicMessage, deferred, startFakeProvider } from '../../support/fake_provider.mjs';

const skip = missingPart([RUNTIME_PART, GATEWAY_PART]);
const BUSY = 'Agent is busy with another request';

// The turns of a Messages API request as [role, text] pairs.
const turns = (request) =>
  request.body.messages.map((m) => [
    m.role,
    typeof m.content === 'string' ? m.content : m.content.map((block) => block.text ?? '').join(''),
  ]);
const lastUserText = (request) => turns(request).at(-1)[1];

let stamp = Date.now();
const record = (role, content) => {
  stamp += 1000;
  return {
    id: `msg-${stamp}`,
    role,
    content,
    timestamp: Math.floor(stamp / 1000),
    model: null,
    tool_calls: null,
    attachments: null,
  };
};

async function startAgent(h) {
  assert.deepEqual(await h.call('start_agent'), { ok: null });
  h.started.push((await h.ok('get_agent_status')).pid);
}

// A started runtime whose provider answers each message with "noted: " and the message.
async function notingAgent(t) {
  const fake = await startFakeProvider();
  t.after(() => fake.close());
  fake.reply((request) => ({ json: anthropicMessage(`noted: ${lastUserText(request)}`) }));
  const h = await agentHarness(t, { env: fake.env() });
  await startAgent(h);
  return { fake, h };
}

// As the page sends: the user's message is stored, sent with its conversation's id, and the
// reply stored. Answers the turns of the request the provider got.
async function say(h, fake, conversationId, text) {
  await h.ok('save_message_cmd', { conversationId, message: record('user', text) });
  const before = fake.requests.length;
  const reply = await h.ok('send_message', { message: text, conversationId });
  await h.ok('save_message_cmd', { conversationId, message: record('assistant', reply) });
  const sent = fake.requests.slice(before).filter((r) => r.style === 'anthropic');
  assert.equal(sent.length, 1, 'one request reached the provider');
  return turns(sent[0]);
}

test('the model is sent the open conversation and nothing of another', { skip, timeout: 120000 }, async (t) => {
  const { fake, h } = await notingAgent(t);

  const secret = (await h.ok('create_conversation_cmd', { title: null })).id;
  assert.deepEqual(await say(h, fake, secret, 'my secret word is PINEAPPLE'), [
    ['user', 'my secret word is PINEAPPLE'],
  ]);
  await t.test('a new conversation carries no turn of another', async () => {
    const other = (await h.ok('create_conversation_cmd', { title: null })).id;
    assert.deepEqual(await say(h, fake, other, 'what is my secret word?'), [['user', 'what is my secret word?']]);
  });

  // What the secret conversation has stored so far.
  const stored = [
    ['user', 'my secret word is PINEAPPLE'],
    ['assistant', 'noted: my secret word is PINEAPPLE'],
  ];
  const afterwards = [
    {
      name: 'in the same runtime',
      async renew() {
        return h;
      },
    },
    {
      name: 'after a runtime restart',
      async renew() {
        assert.deepEqual(await h.call('stop_agent'), { ok: null });
        await startAgent(h);
        return h;
      },
    },
    {
      name: 'after "Restart Agent"',
      async renew() {
        await h.ok('save_settings', {
          settings: {
            provider: 'anthropic',
            apiKey: 'sk-ant-test',
            model: 'claude-sonnet-4-5',
            agentName: 'Kavrel',
            workspacePath: '~/Orvane/workspace',
            mcpServers: [],
            theme: 'system',
            onchainEnabled: false,
          },
        });
        const before = (await h.ok('get_agent_status')).pid;
        assert.deepEqual(await h.call('update_gateway_config_with_settings'), { ok: { agent_error: null } });
        const after = (await h.ok('get_agent_status')).pid;
        h.started.push(after);
        assert.notEqual(after, before, 'the runtime was restarted');
        return h;
      },
    },
    {
      name: 'after a relaunch',
      async renew() {
        await h.close();
        const again = new Harness({ home: h.home, data: h.data, env: fake.env() });
        again.started = [];
        t.after(async () => {
          for (const pid of again.started) {
            try {
              process.kill(pid, 'SIGKILL');
            } catch {
              /* gone */
            }
          }
          await again.close();
        });
        await again.ok('load_wallet', { password: 'correct horse' });
        await startAgent(again);
        return again;
      },
    },
  ];
  let asked = 0;
  for (const { name, renew } of afterwards) {
    await t.test(`the conversation's own stored turns are carried ${name}`, async () => {
      const now = await renew();
      const question = `what is my secret word? (${++asked})`;
      assert.deepEqual(await say(now, fake, secret, question), [...stored, ['user', question]]);
      stored.push(['user', question], ['assistant', `noted: ${question}`]);
    });
  }
});

test(
  'the agent remembers a file dropped in a conversation while the runtime runs',
  { skip, timeout: 120000 },
  async (t) => {
    const { fake, h } = await notingAgent(t);

    const chat = (await h.ok('create_conversation_cmd', { title: null })).id;
    const other = (await h.ok('create_conversation_cmd', { title: null })).id;
    assert.deepEqual(await say(h, fake, chat, 'hello there'), [['user', 'hello there']]);
    const hello = [
      ['user', 'hello there'],
      ['assistant', 'noted: hello there'],
    ];
    // As the page sends a dropped file: with the open conversation's id, neither message stored.
    const drop = `Analyze this file: ${path.join(h.home, 'dropped', 'report-Q3-ZEBRA.pdf')}`;
    const before = fake.requests.length;
    assert.deepEqual(await h.call('send_message', { message: drop, conversationId: chat }), { ok: `noted: ${drop}` });
    assert.deepEqual(turns(fake.requests.at(-1)), [...hello, ['user', drop]]);
    assert.equal(fake.requests.length, before + 1);
    const analysed = [...hello, ['user', drop], ['assistant', `noted: ${drop}`]];

    const question = 'what was the name of the file I dropped?';
    await t.test('the next message carries the analysis', async () => {
      assert.deepEqual(await say(h, fake, chat, question), [...analysed, ['user', question]]);
    });
    await t.test('another conversation carries nothing of it', async () => {
      assert.deepEqual(await say(h, fake, other, 'which file?'), [['user', 'which file?']]);
    });
    await t.test('after a runtime restart only the stored turns are carried', async () => {
      assert.deepEqual(await h.call('stop_agent'), { ok: null });
      await startAgent(h);
      assert.deepEqual(await say(h, fake, chat, 'and now?'), [
        ...hello,
        ['user', question],
        ['assistant', `noted: ${question}`],
        ['user', 'and now?'],
      ]);
    });
  },
);

test(
  'a conversation whose file is damaged or gone is talked in from no turns at all',
  { skip, timeout: 120000 },
  async (t) => {
    const { fake, h } = await notingAgent(t);
    const fileOf = (id) => path.join(h.appData, 'conversations', `${id}.json`);

    const cases = [
      {
        name: 'damaged',
        spoil(id) {
          const healthy = readFileSync(fileOf(id));
          writeFileSync(fileOf(id), healthy.subarray(0, healthy.length - 1));
        },
      },
      { name: 'deleted meanwhile', spoil: (id) => rmSync(fileOf(id)) },
    ];
    for (const c of cases) {
      await t.test(`a conversation ${c.name}`, async () => {
        // Stored turns this runtime has not been told yet.
        const id = (await h.ok('create_conversation_cmd', { title: null })).id;
        await h.ok('save_message_cmd', { conversationId: id, message: record('user', 'remember ZEBRA') });
        await h.ok('save_message_cmd', { conversationId: id, message: record('assistant', 'ZEBRA noted') });
        c.spoil(id);
        const before = fake.requests.length;
        const text = `still there? (${c.name})`;
        assert.deepEqual(await h.call('send_message', { message: text, conversationId: id }), { ok: `noted: ${text}` });
        assert.deepEqual(await h.call('send_message_stream', { message: text, conversationId: id }), {
          ok: 'Streaming complete',
        });
        const sent = fake.requests.slice(before);
        assert.equal(sent.length, 2);
        assert.deepEqual(turns(sent[0]), [['user', text]]);
      });
    }
  },
);

test('a recipe run answers its output, and a failed step says which', { skip, timeout: 90000 }, async (t) => {
  const fake = await startFakeProvider();
  t.after(() => fake.close());
  const h = await agentHarness(t, { env: fake.env() });
  await startAgent(h);

  await t.test('the agent text of the last step is the answer', async () => {
    fake.reply((request) => ({ json: anthropicMessage(`done: ${lastUserText(request)}`) }));
    assert.deepEqual(await h.call('run_recipe', { name: 'Daily Briefing', inputs: { focus: 'tides' } }), {
      ok: 'done: Turn that into a short plan for the day with time blocks.',
    });
  });

  await t.test('a step the provider refuses ends the run there', async () => {
    const before = fake.requests.length;
    fake.reply(() => ({
      status: 401,
      json: { type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } },
    }));
    const answer = await h.call('run_recipe', { name: 'Daily Briefing', inputs: {} });
    assert.match(answer.err ?? '', /^Step 1\/2 failed: .*401/, JSON.stringify(answer));
    const asked = fake.requests.slice(before).map(lastUserText);
    assert.ok(
      asked.every((text) => text.startsWith('List what I should focus on today')),
      `the second step was sent: ${JSON.stringify(asked)}`,
    );
  });
});

test(
  "reads during a turn never answer what the user's own change has replaced",
  { skip, timeout: 120000 },
  async (t) => {
    const fake = await startFakeProvider();
    t.after(() => fake.close());
    const h = await agentHarness(t, { env: fake.env() });
    await startAgent(h);
    const recipe = (name) => ({ name, description: `recipe ${name}`, instructions: [`say ${name}`] });

    // Runs `read` while a chat turn holds the runtime: the provider answers only once it has.
    async function duringTurn(read) {
      const gate = deferred();
      const before = fake.requests.length;
      fake.reply(async () => {
        await gate.promise;
        return { json: anthropicMessage('turn over') };
      });
      const turn = h.call('send_message', { message: 'take your time' });
      await until(() => fake.requests.length > before, 'the turn to reach the provider');
      try {
        return await read();
      } finally {
        gate.resolve();
        assert.deepEqual(await turn, { ok: 'turn over' });
      }
    }

    const cases = [
      {
        name: 'a saved recipe',
        async change() {
          assert.deepEqual(await h.call('save_recipe', { recipe: recipe('A') }), { ok: null });
          assert.ok((await h.ok('list_recipes')).some((r) => r.name === 'A'));
          assert.deepEqual(await h.call('save_recipe', { recipe: recipe('B') }), { ok: null });
        },
        read: () => h.call('list_recipes'),
        fresh: (answer) => answer.ok.some((r) => r.name === 'B'),
      },
      {
        name: 'an installed suite',
        async change() {
          const suite = (await h.ok('list_marketplace_suites'))[0].id;
          this.suite = suite;
          assert.equal(await h.ok('is_suite_installed', { suiteId: suite }), false);
          assert.deepEqual(await h.call('install_suite', { suiteId: suite }), { ok: null });
        },
        read() {
          return h.call('is_suite_installed', { suiteId: this.suite });
        },
        fresh: (answer) => answer.ok === true,
      },
      {
        name: 'another project and an agent stop and start',
        async change() {
          assert.ok((await h.ok('list_recipes')).some((r) => r.name === 'B'));
          const project = await h.ok('create_project', { name: 'Elsewhere' });
          assert.deepEqual(await h.call('open_project', { id: project.id }), { ok: null });
          assert.deepEqual(await h.call('stop_agent'), { ok: null });
          await startAgent(h);
        },
        read: () => h.call('list_recipes'),
        fresh: (answer) => !answer.ok.some((r) => r.name === 'B'),
      },
    ];
    for (const c of cases) {
      await t.test(`after ${c.name}`, async () => {
        await c.change();
        const answer = await duringTurn(() => c.read());
        if ('ok' in answer) assert.ok(c.fresh(answer), `an answer from before the change: ${JSON.stringify(answer)}`);
        else assert.equal(answer.err, BUSY);
        assert.ok(c.fresh(await c.read()), 'after the turn the read asks the runtime');
      });
    }
  },
);
