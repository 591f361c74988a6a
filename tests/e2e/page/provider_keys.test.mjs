// A key typed in the settings for one provider, in the real window, against the real back end,
// gateway and agent runtime, with the loopback fake as every provider: after switching the
// provider the key is not sent to the other one, a pasted key is stored without its blanks,
// and a blank agent name is refused.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { GATEWAY_PART, RUNTIME_PART, missingPart } from '../../support/harness.mjs';
import { startFakeProvider } from '../../support/fake_provider.mjs';
import { setUpFolders, startApp, waitFor } from '../../support/webdriver.mjs';

const skip = missingPart([GATEWAY_PART, RUNTIME_PART]);

const ANTHROPIC_KEY = 'sk-ant-typed-for-anthropic';
const OPENAI_KEY = 'sk-proj-typed-for-openai';

const keyOf = (request) => request.headers['x-api-key'] ?? request.headers.authorization?.replace(/^Bearer /, '');

async function typeInto(app, id, text) {
  const field = await app.element(`//*[@id='${id}']`);
  await field.clear();
  await field.sendKeys(text);
}

async function choose(app, selectId, value) {
  // The toolkit draws a drop-down's list outside the page: the choice is made as the list makes it.
  await app.driver.executeScript(
    `const select = document.getElementById(arguments[0]);
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[1]);
    select.dispatchEvent(new Event('change', { bubbles: true }));`,
    selectId,
    value,
  );
}

async function save(app) {
  await app.dismissNotifications();
  await app.clickButton('Save Changes');
  await app.waitForText('Settings saved successfully');
}

test('a key typed for one provider never reaches another', { skip, timeout: 180000 }, async (t) => {
  const fake = await startFakeProvider();
  t.after(() => fake.close());
  const folders = await setUpFolders({ model: 'anthropic/claude-sonnet-4-5', apiKey: 'sk-ant-setup-key' });
  const app = await startApp({ ...folders, env: fake.env(), timeout: 30000 });
  t.after(() => app.stop());
  const settingsFile = path.join(folders.home, 'Orvane', 'config.json');
  const stored = () => JSON.parse(readFileSync(settingsFile, 'utf8'));

  await app.unlockAgent(folders.password);
  await (await app.element("//a[normalize-space()='Settings']")).click();
  await app.waitForText('Configure your agent and workspace');

  await t.test('switching the provider empties the key field', async () => {
    await choose(app, 'provider', 'anthropic');
    await typeInto(app, 'api-key', ANTHROPIC_KEY);
    await save(app);
    await choose(app, 'provider', 'openai');
    await waitFor(async () => (await (await app.element("//select[@id='model']")).getAttribute('value')) === 'gpt-4o', {
      what: 'the OpenAI model',
    });
    assert.equal(await (await app.element("//*[@id='api-key']")).getAttribute('value'), '');
  });

  await t.test('a pasted key is stored and sent without the blanks around it', async () => {
    await typeInto(app, 'api-key', `  ${OPENAI_KEY}\t `);
    await save(app);
    assert.equal(stored().provider, 'openai');
    assert.equal(stored().apiKey, OPENAI_KEY);
    await app.dismissNotifications();
    await app.clickButton('Restart Agent');
    await app.waitForText(/restarted with new configuration/, { timeout: 60000 });

    await (await app.element("//a[normalize-space()='Chat']")).click();
    const composer = await app.element("//textarea[@aria-label='Message']");
    await composer.sendKeys('Which key?');
    await app.clickButton('Send');
    await waitFor(() => fake.requests.some((r) => r.path.endsWith('/chat/completions')), {
      timeout: 30000,
      what: 'a request to the OpenAI endpoint',
    });
    const openai = fake.requests.filter((r) => r.path.endsWith('/chat/completions'));
    assert.deepEqual([...new Set(openai.map(keyOf))], [OPENAI_KEY]);
    assert.ok(!fake.requests.some((r) => r.style !== 'anthropic' && keyOf(r) === ANTHROPIC_KEY));
  });

  await t.test('a blank agent name is refused with a text saying so', async () => {
    await (await app.element("//a[normalize-space()='Settings']")).click();
    await app.waitForText('Configure your agent and workspace');
    const before = stored().agentName;
    await typeInto(app, 'agent-name', '   ');
    await app.dismissNotifications();
    await app.clickButton('Save Changes');
    await app.waitForText('Please enter an agent name');
    assert.doesNotMatch(await app.text(), /Settings saved successfully/);
    assert.equal(stored().agentName, before);
    // The bar keeps showing the stored name.
    const pill = await app.element("//nav//*[contains(@class, 'nav-name')]");
    assert.equal(await pill.getAttribute('title'), before);
  });
});
