// The marketplace, recipes, dashboard and explorer views in the real window, backed by the
// real agent runtime, which runs recipes as agent turns against the loopback fake provider.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { anthropicMessage, startFakeProvider } from '../../support/fake_provider.mjs';
import { RUNTIME_PART, missingPart } from '../../support/harness.mjs';
import { alive, pngStats, setUpFolders, startApp, waitFor } from '../../support/webdriver.mjs';

const skip = missingPart([RUNTIME_PART]);

const card = (name) => `//article[@aria-label=${JSON.stringify(name)}]`;

// The texts of the user's messages in one provider request.
function userTexts(request) {
  const messages = request.body?.messages ?? [];
  return messages
    .filter((m) => m.role === 'user')
    .map((m) => (typeof m.content === 'string' ? m.content : m.content.map((c) => c.text ?? '').join('')));
}

async function cardText(app, name) {
  return (await app.element(card(name))).getText();
}

// Runs a recipe from its card and answers the step names the dialog showed, in order.
async function runRecipe(app, name, { inputs = {} } = {}) {
  await app.clickButton('Run Recipe', { within: card(name) });
  const dialog = `//*[@role='dialog' and @aria-label=${JSON.stringify(name)}]`;
  await app.element(dialog);
  for (const [input, value] of Object.entries(inputs)) {
    const field = await app.element(`//input[@id='input-${input}']`);
    await field.clear();
    await field.sendKeys(value);
    await waitFor(async () => (await field.getAttribute('value')) === value, { what: `${input} to hold ${value}` });
  }
  await app.clickButton('Run Recipe', { within: dialog });
  const seen = [];
  await waitFor(
    async () => {
      const shown = await app.driver.findElements({ css: '[data-testid="step-name"]' });
      const text = shown.length ? await shown[0].getText() : '';
      if (text && seen.at(-1) !== text) seen.push(text);
      return text === 'Completed' || text === 'Error';
    },
    { timeout: 45000, interval: 25, what: `the recipe ${name} to finish` },
  );
  const count = await (await app.element("//*[@data-testid='step-count']")).getText();
  const error = await app.driver.findElements({ xpath: `${dialog}//*[@role='alert']` });
  const errorText = error.length ? await error[0].getText() : '';
  const output = await app.driver.findElements({ xpath: `${dialog}//pre[contains(@class, 'recipe-output')]` });
  const outputText = output.length ? await output[0].getText() : '';
  await app.clickButton('Close', { within: dialog });
  return { seen, count, errorText, outputText };
}

test(
  'suites install and uninstall, recipes run as agent turns, and every view is drawn',
  { skip, timeout: 120000 },
  async (t) => {
    const fake = await startFakeProvider();
    const folders = await setUpFolders({ model: 'anthropic/claude-views-test', name: 'Nerissa' });
    const app = await startApp({ ...folders, env: fake.env(), timeout: 30000 }).catch(async (error) => {
      await fake.close();
      throw error;
    });
    const leftovers = new Set();
    try {
      await t.test('the agent runtime starts through the page', async () => {
        const agent = await app.unlockAgent(folders.password);
        leftovers.add(agent.pid);
      });

      const { ok: suites } = await app.invoke('list_marketplace_suites');
      const suite = suites?.[0];

      await t.test('a suite installed from its card shows as installed, also after a reload', async () => {
        assert.ok(suite, 'the runtime lists no suites');
        await app.open('/marketplace');
        await app.waitForText('Install professional suites with one click');
        assert.match(
          await cardText(app, suite.name),
          new RegExp(`${suite.agent_count} Agents · ${suite.skill_count} Skills · ${suite.workflow_count} Flows`),
        );
        await app.clickButton('Install — 2 min setup', { within: card(suite.name) });
        await waitFor(async () => (await cardText(app, suite.name)).includes('Installed ✓'), {
          what: 'the installed badge',
        });
        assert.match(await cardText(app, suite.name), /Uninstall/);
        assert.deepEqual((await app.invoke('get_installed_suites')).ok, [suite.id]);

        await app.open('/marketplace');
        await waitFor(async () => (await cardText(app, suite.name)).includes('Installed ✓'), {
          what: 'the badge after a reload',
        });
      });

      await t.test("the details dialog shows the suite's agents, skills and workflows", async () => {
        const { ok: details } = await app.invoke('get_marketplace_suite', { suiteId: suite.id });
        await app.clickButton('View Details', { within: card(suite.name) });
        const dialog = `//*[@role='dialog' and @aria-label=${JSON.stringify(suite.name)}]`;
        const body = await app.element(dialog);
        await waitFor(async () => (await body.getText()).includes(details.agents[0].name), { what: 'the first agent' });
        await (await app.element(`${dialog}//*[@role='tab' and normalize-space()='Workflows']`)).click();
        await waitFor(async () => (await body.getText()).includes(details.workflows[0].steps[0]), {
          what: 'the first workflow step',
        });
        assert.match(await body.getText(), /Uninstall Suite/);
        await (await app.element(`${dialog}//*[@aria-label='Close dialog']`)).click();
        await waitFor(async () => (await app.driver.findElements({ xpath: dialog })).length === 0, {
          what: 'the dialog to close',
        });
      });

      await t.test('uninstalling from the card brings the install button back without a reload', async () => {
        await app.clickButton('Uninstall', { within: card(suite.name) });
        await waitFor(async () => (await cardText(app, suite.name)).includes('Install — 2 min setup'), {
          what: 'the install button',
        });
        assert.doesNotMatch(await cardText(app, suite.name), /Installed ✓/);
        assert.deepEqual((await app.invoke('get_installed_suites')).ok, []);
      });

      await t.test('a recipe shows its steps one by one, runs each as an agent turn and shows the output', async () => {
        await app.open('/recipes');
        await app.waitForText('Built-in Recipes');
        const before = fake.requests.length;
        let requestsDuringFirstStep;
        const watcher = (async () => {
          await waitFor(async () => (await app.text()).includes('Step 1/2'), {
            timeout: 30000,
            interval: 25,
            what: 'step 1',
          });
          requestsDuringFirstStep = fake.requests.length - before;
        })();
        fake.reply((request) =>
          request.body?.stream ? undefined : { json: anthropicMessage(`Plan: ${userTexts(request).at(-1)}`) },
        );
        const run = await runRecipe(app, 'Daily Briefing', { inputs: { focus: 'the harbour launch' } });
        fake.reply(null);
        await watcher;
        assert.deepEqual(run.seen, ['Step 1/2', 'Step 2/2', 'Completed'], JSON.stringify(run));
        assert.equal(run.count, '2 / 2');
        // The first step is only shown: the recipe runs, as one request, at the last step.
        assert.equal(requestsDuringFirstStep, 0);
        const turns = fake.requests.slice(before).map((r) => userTexts(r).at(-1));
        assert.equal(turns.length, 2, JSON.stringify(turns));
        assert.match(turns[0], /focus on today regarding the harbour launch/);
        assert.match(turns[1], /short plan for the day/);
        assert.equal(run.outputText, `Plan: ${turns[1]}`, 'the agent text of the last step is shown as the output');
        // The agent's key went with the turn (the provider library picks the header).
        const { headers } = fake.requests.at(-1);
        assert.ok(
          headers['x-api-key'] === 'sk-ant-test-key' || headers.authorization === 'Bearer sk-ant-test-key',
          JSON.stringify(headers),
        );
      });

      await t.test('a number input is passed with its default and a failed turn shows the error', async () => {
        const before = fake.requests.length;
        const run = await runRecipe(app, 'Research Brief', { inputs: { topic: 'tidal power' } });
        assert.equal(run.seen.at(-1), 'Completed', JSON.stringify(run));
        assert.match(
          userTexts(fake.requests[before]).at(-1),
          /Research tidal power and list the 3 most important points/,
        );

        fake.reply(() => ({
          status: 400,
          json: { type: 'error', error: { type: 'invalid_request_error', message: 'the fake refuses this turn' } },
        }));
        const failed = await runRecipe(app, 'Daily Briefing');
        fake.reply(null);
        assert.equal(failed.seen.at(-1), 'Error', JSON.stringify(failed));
        assert.equal(failed.count, '1 / 2', 'the count stops at the step that failed');
        assert.match(failed.errorText, /Step 1\/2 failed: .*the fake refuses this turn/);
      });

      await t.test("each view's navigation bar shows the stored name and the running agent", async () => {
        for (const route of ['/workspace', '/dashboard', '/settings', '/marketplace', '/recipes', '/explorer']) {
          await app.open(route);
          const bar = await app.element('//nav');
          await app
            .element("//nav//*[normalize-space()='Nerissa']", { timeout: 10000 })
            .catch(async () => assert.fail(`the bar of ${route} shows no stored name: ${await bar.getText()}`));
          await app
            .element("//nav//*[@aria-label='Agent running' and @data-status='running']", { timeout: 10000 })
            .catch(() => assert.fail(`the bar of ${route} does not show the running agent`));
        }
      });

      await t.test('each view is drawn in the light and the dark theme', async () => {
        const views = [
          ['marketplace', '/marketplace', suite.name],
          ['recipes', '/recipes', 'Built-in Recipes'],
          ['dashboard', '/dashboard', 'Dashboard'],
          ['explorer', '/explorer', 'Agent Explorer'],
        ];
        for (const theme of ['light', 'dark']) {
          await app.driver.executeScript('localStorage.setItem("orvane-theme", arguments[0]);', theme);
          for (const [name, route, heading] of views) {
            await app.open(route);
            await app.waitForText(heading);
            assert.equal(await app.driver.executeScript('return localStorage.getItem("orvane-theme");'), theme);
            await app.dismissNotifications();
            const stats = pngStats(await app.screenshot(`${name}-${theme}`));
            assert.ok(stats.colours > 2 && stats.otherPixels > 500, `${name} ${theme}: ${JSON.stringify(stats)}`);
            assert.deepEqual(await app.weakTexts(), [], `${name} ${theme} has texts too faint to read`);
          }
        }
      });

      await t.test('closing the window ends the runtime', async () => {
        for (const pid of app.children()) leftovers.add(pid);
        const { status } = await app.closeWindow(30000);
        assert.equal(status, 0);
        await waitFor(() => [...leftovers].every((pid) => !alive(pid)), {
          timeout: 15000,
          what: "the app's processes to end",
        });
      });
    } finally {
      await app.stop();
      for (const pid of leftovers) if (alive(pid)) process.kill(pid, 'SIGKILL');
      await fake.close();
    }
  },
);
