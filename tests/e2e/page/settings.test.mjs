// The settings view in the real window, against the real back end, the real gateway program,
// the real agent runtime and a real MCP server from npm; the LLM provider is the loopback fake.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { GATEWAY_PART, RUNTIME_PART, SOURCE_DIR, missingPart } from '../../support/harness.mjs';
import { startFakeProvider } from '../../support/fake_provider.mjs';
import { alive, commandLine, descendants, setUpFolders, startApp, waitFor } from '../../support/webdriver.mjs';

const MEMORY_SERVER = path.join(
  SOURCE_DIR,
  'runtime',
  'node_modules',
  '@modelcontextprotocol',
  'server-memory',
  'dist',
  'index.js',
);
const skip = missingPart([
  GATEWAY_PART,
  RUNTIME_PART,
  [MEMORY_SERVER, 'the memory MCP server is not installed in runtime/node_modules'],
]);

const STATUS_LINE = /Running on port (\d+) \(PID: (\d+)\)/;

async function gatewayShown(app, notPid) {
  return waitFor(
    async () => {
      const match = (await app.text()).match(STATUS_LINE);
      return match && Number(match[2]) !== notPid && { port: Number(match[1]), pid: Number(match[2]) };
    },
    { timeout: 45000, what: 'the gateway card to show a running gateway' },
  );
}

async function typeInto(app, id, text) {
  const field = await app.element(`//*[@id='${id}']`);
  await field.clear();
  await field.sendKeys(text);
  await waitFor(async () => (await field.getAttribute('value')) === text, { what: `${id} to hold ${text}` });
}

async function choose(app, selectId, value) {
  // A drop-down's list is drawn by the toolkit outside the page, so the choice is made the way
  // the list makes it: the value set and a change event sent.
  await app.driver.executeScript(
    `const select = document.getElementById(arguments[0]);
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[1]);
    select.dispatchEvent(new Event('change', { bubbles: true }));`,
    selectId,
    value,
  );
  await waitFor(
    async () => (await (await app.element(`//select[@id='${selectId}']`)).getAttribute('value')) === value,
    { what: `${selectId} to read ${value}` },
  );
}

// The top of the view, without notifications, for a screenshot.
async function showTop(app) {
  await app.dismissNotifications();
  await app.driver.executeScript(
    "document.querySelectorAll('*').forEach((e) => { if (e.scrollTop) e.scrollTop = 0; });",
  );
}

const serverRow = (name) => `//*[@data-testid='server-${name}']`;

test(
  'the settings view saves the form, restarts the gateway and manages a real MCP server',
  { skip, timeout: 150000 },
  async (t) => {
    const fake = await startFakeProvider();
    const folders = await setUpFolders();
    const app = await startApp({ ...folders, env: fake.env(), timeout: 30000 }).catch(async (error) => {
      await fake.close();
      throw error;
    });
    const leftovers = new Set();
    try {
      await t.test('the agent starts through the page and the gateway starts by itself', async () => {
        const agent = await app.unlockAgent(folders.password);
        leftovers.add(agent.pid);
        const gateway = await waitFor(
          async () => {
            const { ok } = await app.invoke('sidecar_status');
            return ok?.running && ok;
          },
          { timeout: 45000, what: 'the auto-started gateway' },
        );
        leftovers.add(gateway.pid);
      });

      let firstGateway;
      await t.test('the view opens from the navigation bar and shows the running gateway', async () => {
        await (await app.element("//nav//a[normalize-space()='Settings'] | //a[normalize-space()='Settings']")).click();
        await app.waitForText('Configure your agent and workspace');
        firstGateway = await gatewayShown(app);
        const { ok: status } = await app.invoke('sidecar_status');
        assert.deepEqual(firstGateway, { port: status.port, pid: status.pid });
        assert.match(await app.text(), /Gateway Status: Healthy/);
      });

      await t.test('saving writes the edited form to the settings file, readable by the user alone', async () => {
        await choose(app, 'provider', 'openai');
        // A new provider brings its first model.
        assert.equal(await (await app.element("//select[@id='model']")).getAttribute('value'), 'gpt-4o');
        await choose(app, 'model', 'gpt-4o-mini');
        await typeInto(app, 'api-key', 'sk-proj-settings-test');
        await typeInto(app, 'agent-name', 'Nerissa');
        // The notifications sit over the bottom right corner, where the save button sticks.
        await app.dismissNotifications();
        await app.clickButton('Save Changes');
        await app.waitForText('Settings saved successfully');

        const file = path.join(folders.home, 'Orvane', 'config.json');
        const saved = JSON.parse(readFileSync(file, 'utf8'));
        assert.equal(saved.provider, 'openai');
        assert.equal(saved.model, 'gpt-4o-mini');
        assert.equal(saved.apiKey, 'sk-proj-settings-test');
        assert.equal(saved.agentName, 'Nerissa');
        assert.equal(saved.theme, 'system');
        assert.equal(statSync(file).mode & 0o777, 0o600);
      });

      await t.test('a theme button changes the live theme at once and the file only at the next save', async () => {
        await app.clickButton('🌙 Dark');
        await app.waitForText('Theme changed to dark');
        assert.equal(await app.driver.executeScript("return localStorage.getItem('orvane-theme');"), 'dark');
        // The drop-downs are drawn by the toolkit: they must be told the page is dark too.
        assert.equal(
          await app.driver.executeScript('return getComputedStyle(document.getElementById("provider")).colorScheme;'),
          'dark',
        );
        const file = path.join(folders.home, 'Orvane', 'config.json');
        assert.equal(JSON.parse(readFileSync(file, 'utf8')).theme, 'system');
        await showTop(app);
        await app.screenshot('settings-dark');
        assert.deepEqual(await app.weakTexts(), [], 'the dark settings have texts too faint to read');
        await app.clickButton('☀️ Light');
        await app.waitForText('Theme changed to light');
        await showTop(app);
        await app.screenshot('settings-light');
        assert.deepEqual(await app.weakTexts(), [], 'the light settings have texts too faint to read');
      });

      await t.test('"Restart Agent" saves and starts a new gateway, which the card then shows', async () => {
        await app.dismissNotifications();
        await app.clickButton('Restart Agent');
        await app.waitForText('Agent and gateway restarted with new configuration', { timeout: 45000 });
        const restarted = await gatewayShown(app, firstGateway.pid);
        leftovers.add(restarted.pid);
        assert.ok(alive(restarted.pid));
        await waitFor(() => !alive(firstGateway.pid), { timeout: 10000, what: 'the old gateway to end' });
        assert.equal(JSON.parse(readFileSync(path.join(folders.home, 'Orvane', 'config.json'), 'utf8')).theme, 'light');
      });

      await t.test('the card follows the gateway by its periodic status check', async () => {
        // Stopped behind the view's back: only the timed status check can notice.
        assert.deepEqual(await app.invoke('stop_sidecar'), { ok: null });
        await app.waitForText('Gateway Status: stopped', { timeout: 15000 });
        assert.doesNotMatch(await app.text(), STATUS_LINE);
      });

      await t.test('the save notification stands clear of the save bar stuck at the bottom', async () => {
        await showTop(app);
        const save = await app.element("//button[normalize-space()='Save Changes']");
        await app.clickWhereShown(save);
        await app.waitForText('Settings saved successfully');
        assert.deepEqual(await app.notificationsOver(save), [], 'a notification covers the sticky save button');
        await app.dismissNotifications();
      });

      await t.test('"+ Add Server" at the bottom of the view takes its own click, not "Save Changes"', async () => {
        await showTop(app);
        const file = path.join(folders.home, 'Orvane', 'config.json');
        const saved = statSync(file).mtimeMs;
        // Scrolled through the whole view: wherever the button shows, nothing is drawn over it.
        const add = await app.element("//button[normalize-space()='+ Add Server']");
        assert.deepEqual(await app.coveringAsScrolled(add), [], '"+ Add Server" is covered at some scroll positions');
        // The lowest place it can show: at the bottom edge of what the view shows.
        await app.driver.executeScript("arguments[0].scrollIntoView({ block: 'end' });", add);
        await app.clickWhereShown(add);
        const dialog = "//*[@role='dialog' and @aria-label='Add MCP Server']";
        await app.element(dialog, { timeout: 5000 });
        assert.doesNotMatch(await app.text(), /Settings saved successfully/);
        assert.equal(statSync(file).mtimeMs, saved, 'the click saved the settings');
        await app.clickButton('Cancel', { within: dialog });
      });

      await t.test('an MCP server added in the panel connects and shows its tools', async () => {
        await app.clickButton('+ Add Server');
        const dialog = "//*[@role='dialog' and @aria-label='Add MCP Server']";
        await app.element(dialog);
        await typeInto(app, 'add-name', 'knowledge');
        await typeInto(app, 'add-description', 'A knowledge graph kept in a file');
        await typeInto(app, 'add-command', 'node');
        // Two blanks between the arguments: no empty argument may come of them.
        await typeInto(app, 'add-args', `${MEMORY_SERVER}  --unused-flag`);
        const memoryFile = path.join(folders.root, 'memory.jsonl');
        await typeInto(app, 'add-env', JSON.stringify({ MEMORY_FILE_PATH: memoryFile }));
        await app.clickButton('Add Server', { within: dialog });
        await app.waitForText('knowledge added successfully');

        const row = serverRow('knowledge');
        const shown = await waitFor(
          async () => {
            const rows = await app.driver.findElements({ xpath: row });
            const text = rows.length ? await rows[0].getText() : '';
            const match = text.match(/(\d+) tools available/);
            return match && Number(match[1]);
          },
          { timeout: 45000, what: 'the new server to show its tools' },
        );

        const { ok: servers } = await app.invoke('list_mcp_servers');
        const server = servers.find((s) => s.name === 'knowledge');
        assert.equal(server.status, 'connected');
        assert.equal(server.built_in, false);
        const { ok: tools } = await app.invoke('list_mcp_tools');
        const own = tools.filter((tool) => tool.server_name === 'knowledge');
        assert.equal(own.length, shown);
        assert.ok(
          own.some((tool) => tool.name.includes('create_entities')),
          JSON.stringify(own.map((x) => x.name)),
        );
        // It sits in the "custom" group, without the built-in badge.
        const custom = await (await app.element("//*[@role='group' and @aria-label='custom']")).getText();
        assert.match(custom, /knowledge/);
        assert.doesNotMatch(await (await app.element(row)).getText(), /BUILT-IN/);
        await app.waitForText(new RegExp(`servers provide \\d+ tools across \\d+ servers`));

        const { ok: agent } = await app.invoke('get_agent_status');
        const mcp = descendants(agent.pid).find((pid) => commandLine(pid).includes(MEMORY_SERVER));
        assert.ok(mcp, 'no MCP server process below the runtime');
        leftovers.add(mcp);
        assert.doesNotMatch(commandLine(mcp), / {2}/);
      });

      await t.test('a custom server that cannot start is told as failed, with its command line', async () => {
        await app.dismissNotifications();
        await app.clickButton('+ Add Server');
        const dialog = "//*[@role='dialog' and @aria-label='Add MCP Server']";
        await typeInto(app, 'add-name', 'broken');
        await typeInto(app, 'add-command', '/nonexistent/mcp-server');
        await typeInto(app, 'add-args', '--port 7');
        await app.clickButton('Add Server', { within: dialog });
        const told = await app.waitForText(/Failed to start broken: .*ENOENT/, { timeout: 30000 });
        assert.doesNotMatch(told, /broken added successfully/);

        await (await app.element(serverRow('broken'))).click();
        const details = "//*[@role='dialog' and @aria-label='broken']";
        const shown = await (await app.element(details)).getText();
        assert.match(shown, /Command\s*\/nonexistent\/mcp-server/);
        assert.match(shown, /Arguments\s*--port 7/);
        assert.match(shown, /Last error\s*.*ENOENT/);
        await app.clickButton('Close', { within: details });
      });

      await t.test(
        'a built-in server switched on without a network is told as failed, with what it needs',
        async () => {
          await app.dismissNotifications();
          const NEEDS = 'Could not download @modelcontextprotocol/server-memory: the npm registry could not be reached';
          await (await app.element("//*[@role='switch' and @aria-label='Switch memory']")).click();
          const told = await app.waitForText(`Failed to start memory: ${NEEDS}`, { timeout: 60000 });
          assert.doesNotMatch(told, /memory enabled/);
          const row = await (await app.element(serverRow('memory'))).getText();
          assert.ok(row.includes(`Error: ${NEEDS}`), row);
          assert.doesNotMatch(row, /npm error/);

          await app.dismissNotifications();
          await (await app.element("//*[@role='switch' and @aria-label='Switch memory']")).click();
          await app.waitForText('memory disabled');
        },
      );

      await t.test("the summary counts the servers it shows a card for, the distros' servers among them", async () => {
        const cards = await app.driver.executeScript(
          'return [...new Set([...document.querySelectorAll(\'[data-testid^="server-"]\')].map((e) => e.dataset.testid))];',
        );
        // Named by two distros, started by the runtime, absent from the catalogue: it has a card.
        assert.ok(cards.includes('server-code-execution'), JSON.stringify(cards));
        const { ok: servers } = await app.invoke('list_mcp_servers');
        assert.equal(cards.length, servers.length);
        await app.waitForText(new RegExp(`tools across ${cards.length} servers`));
        const summary = (await app.text()).match(/servers provide (\d+) tools across (\d+) servers/);
        assert.equal(Number(summary[2]), cards.length);
      });

      await t.test('switching the server off stops it and removing it asks first', async () => {
        const { ok: agent } = await app.invoke('get_agent_status');
        const mcp = descendants(agent.pid).find((pid) => commandLine(pid).includes(MEMORY_SERVER));
        const toggle = await app.element("//*[@role='switch' and @aria-label='Switch knowledge']");
        assert.equal(await toggle.getAttribute('aria-checked'), 'true');
        await toggle.click();
        await app.waitForText('knowledge disabled');
        await waitFor(
          async () =>
            (await (
              await app.element("//*[@role='switch' and @aria-label='Switch knowledge']")
            ).getAttribute('aria-checked')) === 'false',
          { what: 'the switch to read off' },
        );
        await waitFor(() => !alive(mcp), { timeout: 15000, what: 'the switched-off server to end' });
        assert.doesNotMatch(await (await app.element(serverRow('knowledge'))).getText(), /tools available/);

        const details = "//*[@role='dialog' and @aria-label='knowledge']";
        const confirm = "//form[@role='dialog' and @aria-label='Remove knowledge? This cannot be undone.']";
        await (await app.element(serverRow('knowledge'))).click();
        await app.clickButton('Remove Server', { within: details });
        await app.clickButton('Cancel', { within: confirm });
        const { ok: kept } = await app.invoke('list_mcp_servers');
        assert.ok(
          kept.some((s) => s.name === 'knowledge'),
          'declining the question removed the server',
        );

        await app.clickButton('Remove Server', { within: details });
        await app.clickButton('OK', { within: confirm });
        await app.waitForText('knowledge removed');
        await waitFor(async () => (await app.driver.findElements({ xpath: serverRow('knowledge') })).length === 0, {
          timeout: 15000,
          what: "the removed server's row to go",
        });
        const { ok: after } = await app.invoke('list_mcp_servers');
        assert.ok(!after.some((s) => s.name === 'knowledge'));
      });

      await t.test('closing the window ends the runtime and every process it started', async () => {
        for (const pid of app.children()) leftovers.add(pid);
        const { status } = await app.closeWindow(30000);
        assert.equal(status, 0);
        await waitFor(() => [...leftovers].every((pid) => !alive(pid)), {
          timeout: 15000,
          what: `the app's processes to end: ${[...leftovers]
            .filter(alive)
            .map((pid) => `${pid} ${commandLine(pid)}`)
            .join('; ')}`,
        });
      });
    } finally {
      await app.stop();
      for (const pid of leftovers) if (alive(pid)) process.kill(pid, 'SIGKILL');
      await fake.close();
    }
  },
);
