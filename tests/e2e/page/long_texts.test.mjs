// Long names, titles, descriptions and unbroken words in the real window, at the smallest
// window the application supports and at a common one: nothing runs past the window's edge
// or under another control, and a text that is cut shows the whole of it on hover.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RUNTIME_PART, missingPart } from '../../support/harness.mjs';
import { alive, setUpFolders, startApp, waitFor } from '../../support/webdriver.mjs';

const skip = missingPart([RUNTIME_PART]);

const SIZES = [
  [900, 600],
  [1280, 800],
];
const NAMES = [
  ['a 29-character agent name', 'Kavrel the Patient Researcher'],
  ['a 120-character agent name', 'Agent '.repeat(20).trim()],
  ['an agent name without a break', 'K'.repeat(120)],
];
const UNBROKEN = 'supercalifragilistic'.repeat(15);
const LONG_SERVER = `long-${'n'.repeat(80)}`;

// The page's own measure of a laid-out element: its box and whether its text is cut.
const BOX = `const r = arguments[0].getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom,
           cut: arguments[0].scrollWidth > arguments[0].clientWidth, title: arguments[0].title };`;

// Read at rest: a view and the rows it loads enter with a short movement, and two boxes read
// during it are read at different moments of it.
async function box(app, xpath) {
  const element = await app.element(xpath);
  await app.waitForStill();
  return app.driver.executeScript(BOX, element);
}

const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

async function resize(app, width, height) {
  await app.driver.manage().window().setRect({ width, height });
  await waitFor(
    async () => {
      const [w, h] = await app.driver.executeScript('return [innerWidth, innerHeight];');
      return w === width && h === height;
    },
    { what: `the window to be ${width}×${height}` },
  );
}

// Nothing is wider than the window: the page has no sideways scroll.
async function fitsSideways(app, where) {
  const [scroll, width] = await app.driver.executeScript('return [document.documentElement.scrollWidth, innerWidth];');
  assert.ok(scroll <= width, `${where}: the page is ${scroll} px wide in a ${width} px window`);
}

async function inWindow(app, element, where) {
  const [width, height] = await app.driver.executeScript('return [innerWidth, innerHeight];');
  assert.ok(
    element.left >= 0 && element.right <= width && element.top >= 0 && element.bottom <= height,
    `${where} leaves the ${width}×${height} window: ${JSON.stringify(element)}`,
  );
}

test('long texts stay inside the window and clear of other controls', { skip, timeout: 300000 }, async (t) => {
  const folders = await setUpFolders();
  const app = await startApp(folders);
  let runtime;
  t.after(() => runtime && alive(runtime) && process.kill(runtime, 'SIGKILL'));
  try {
    await app.waitForPath('/workspace');
    runtime = (await app.unlockAgent(folders.password)).pid;
    await app.invoke('add_mcp_server', {
      name: LONG_SERVER,
      description: `Reads ${UNBROKEN} and more`,
      command: '/nonexistent/server',
      args: [],
      enabled: false,
    });
    const conversation = (await app.invoke('create_conversation_cmd', { title: null })).ok;
    await app.invoke('rename_conversation_cmd', { id: conversation.id, title: UNBROKEN });

    for (const [width, height] of SIZES) {
      await t.test(`at ${width}×${height}`, async (t) => {
        await resize(app, width, height);
        for (const [what, name] of NAMES) {
          await t.test(`${what} is cut in the bar, clear of the links and the theme button`, async () => {
            await app.invoke('save_agent_config', {
              name,
              model: 'anthropic/claude-sonnet-4-5',
              apiKey: 'sk-ant-test-key',
              agentId: null,
            });
            await app.open('/workspace');
            const pill = await box(
              app,
              `//nav//*[contains(@class, 'pill')][normalize-space()=${JSON.stringify(name)}]`,
            );
            const settings = await box(app, "//nav//a[normalize-space()='Settings']");
            const theme = await box(app, "//nav//button[starts-with(@title, 'Switch to')]");
            assert.ok(!overlap(pill, settings), `the name covers "Settings": ${JSON.stringify([pill, settings])}`);
            assert.ok(!overlap(pill, theme), 'the name covers the theme button');
            await inWindow(app, theme, 'the theme button');
            await fitsSideways(app, what);
            assert.equal(pill.title, name, 'the whole name on hover');
          });
        }

        await t.test("an 80-character name without a break wraps inside the dashboard's identity card", async () => {
          const name = 'N'.repeat(80);
          await app.invoke('save_agent_config', {
            name,
            model: 'anthropic/claude-sonnet-4-5',
            apiKey: 'sk-ant-test-key',
            agentId: null,
          });
          await app.open('/dashboard');
          const card = await box(app, "//section[@aria-label='Agent Identity']");
          for (const [term, value] of [
            ['NAME', name],
            ['HANDLE', `@${name.toLowerCase()}`],
          ]) {
            const shown = await box(app, `//section[@aria-label='Agent Identity']//dd[normalize-space()='${value}']`);
            assert.ok(
              shown.left >= card.left && shown.right <= card.right,
              `the ${term} runs out of the card: ${JSON.stringify([shown, card])}`,
            );
          }
          await fitsSideways(app, 'the dashboard');
        });

        await t.test('a conversation title without a break is cut, with the whole title on hover', async () => {
          await app.open('/workspace');
          const title = await box(
            app,
            `//aside[@aria-label='Conversations']//li//span[normalize-space()=${JSON.stringify(UNBROKEN)}]`,
          );
          const list = await box(app, "//aside[@aria-label='Conversations']");
          assert.ok(title.cut, 'the title is cut');
          assert.ok(title.right <= list.right, 'the title runs past the list');
          await fitsSideways(app, 'the workspace');
          assert.equal(title.title, UNBROKEN, 'the whole title on hover');
        });

        await t.test("an MCP server's long name and unbroken description wrap before its switch", async () => {
          await app.open('/settings');
          const row = `//*[@data-testid='server-${LONG_SERVER}']`;
          const rowBox = await box(app, row);
          const toggle = await box(app, `${row}//button[@role='switch']`);
          const text = await box(app, `${row}//div[contains(., 'supercalifragilistic')][not(div)]`);
          assert.ok(
            !text.cut && text.right <= toggle.left,
            `the description runs under the switch: ${JSON.stringify([text, toggle])}`,
          );
          assert.ok(toggle.right <= rowBox.right, 'the switch is pushed out of its row');
          await fitsSideways(app, 'the settings view');

          await (await app.element(row)).click();
          const dialog = await box(app, "//*[@role='dialog']");
          await inWindow(app, dialog, 'the details dialog');
          const description = await box(app, "//*[@role='dialog']//p[contains(., 'supercalifragilistic')]");
          assert.ok(!description.cut && description.right <= dialog.right, 'the description runs out of the dialog');
          await fitsSideways(app, 'the details dialog');
          await app.clickButton('Close', { within: "//*[@role='dialog']" });
        });
      });
    }
  } finally {
    await app.stop();
  }
});
