// What the back end makes of runtime lines that are not sound answers: each failure stays with
// the call it came in, and a text cut inside a surrogate pair costs one character, not the line.
import '../../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RuntimeWorld } from './runtime_world.mjs';

const NOT_UTF8 = { base64: Buffer.from([0x7b, 0x22, 0x69, 0xff, 0xfe, 0x7d]).toString('base64') };
const ECHO = (method) => ({ ok: { method, params: {} } });

test('a runtime line that is not UTF-8 fails the one call it came in and no later one', async (t) => {
  const w = new RuntimeWorld();
  t.after(() => w.close());
  if (!(await w.start(t))) return;
  w.setScript({
    methods: { list_distros: { lines: [...Array(11).fill(NOT_UTF8), '{"id":__ID__,"result":{"distros":[]}}'] } },
  });
  assert.deepEqual(await w.h.call('list_distros'), {
    err: 'Failed to read from runtime: stream did not contain valid UTF-8',
  });
  w.setScript({ methods: { send: { result: { text: 'still here' } } } });
  for (let call = 1; call <= 11; call++) {
    if (call % 2) assert.deepEqual(await w.h.call('get_current_distro'), ECHO('get_current_distro'), `call ${call}`);
    else assert.deepEqual(await w.h.call('send_message', { message: 'hi' }), { ok: 'still here' }, `call ${call}`);
  }
});

test('send_message takes as its answer only the line with its own id', async (t) => {
  const w = new RuntimeWorld();
  t.after(() => w.close());
  if (!(await w.start(t))) return;
  w.setScript({
    methods: {
      send: {
        lines: [
          '{"id":987654,"result":{"text":"an answer to another request"}}',
          '',
          '{"id":0,"result":{"event":"text","data":"own line"}}',
          '{"id":__ID__,"result":{"text":"mine"}}',
        ],
      },
    },
  });
  assert.deepEqual(await w.h.call('send_message', { message: 'hi' }), { ok: 'mine' });
});

test('half a surrogate pair in a runtime line reads as U+FFFD, and the rest of the line is kept', async (t) => {
  const w = new RuntimeWorld();
  t.after(() => w.close());
  if (!(await w.start(t))) return;
  const cases = [
    { what: 'a first half at the end of a text', escaped: 'cut \\ud83d', read: 'cut \ufffd' },
    { what: 'a second half at the start of a text', escaped: '\\ude00 cut', read: '\ufffd cut' },
    { what: 'a first half before another escape', escaped: '\\ud83d\\u0041', read: '\ufffdA' },
    { what: 'a whole pair', escaped: '\\ud83d\\ude00', read: '😀' },
  ];
  for (const c of cases) {
    await t.test(c.what, async () => {
      w.setScript({
        methods: {
          send: { lines: [`{"id":__ID__,"result":{"text":"${c.escaped}"}}`] },
          mcp_servers: {
            lines: [
              `{"id":__ID__,"result":{"servers":[["fs","Files","error",0,true,true,"${c.escaped}"],` +
                `["git","Git","connected",3,true,true,null]]}}`,
            ],
          },
        },
      });
      assert.deepEqual(await w.h.call('send_message', { message: 'hi' }), { ok: c.read });
      const servers = await w.h.call('list_mcp_servers');
      assert.deepEqual(
        servers.ok?.map((s) => [s.name, s.error]),
        [
          ['fs', c.read],
          ['git', null],
        ],
        JSON.stringify(servers),
      );
    });
  }
});

test(
  "an answer line with the call's own id that is not an answer ends that call at once, and the runtime serves the next",
  { timeout: 120000 },
  async (t) => {
    const w = new RuntimeWorld();
    t.after(() => w.close());
    if (!(await w.start(t))) return;
    // A call that is still waiting after this long would wait for ever.
    const answered = (call, what) =>
      Promise.race([call, new Promise((resolve) => setTimeout(() => resolve({ stillWaiting: what }), 10000).unref())]);
    const cases = [
      ['send_message', 'send', { message: 'hi' }],
      ['send_message_stream', 'send_stream', { message: 'hi' }],
      ['list_recipes', 'recipe_list', {}],
      ['install_suite', 'marketplace_install', { suiteId: 's' }],
    ];
    for (const [command, method, args] of cases) {
      await t.test(command, async () => {
        w.setScript({ methods: { [method]: { lines: ['{"id":__ID__,"error":5}'] } } });
        const answer = await answered(w.h.call(command, args), command);
        assert.match(
          answer.err ?? JSON.stringify(answer),
          /^Failed to parse runtime response: invalid type: integer `5`, expected a string/,
        );
        w.setScript({ methods: { send: { result: { text: 'still here' } } } });
        assert.deepEqual(await answered(w.h.call('send_message', { message: 'next' }), 'the next send'), {
          ok: 'still here',
        });
        assert.deepEqual(await answered(w.h.call('get_current_distro'), 'a read'), ECHO('get_current_distro'));
      });
    }
  },
);
