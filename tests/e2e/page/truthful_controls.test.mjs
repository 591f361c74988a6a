// Controls that must show what is true, in the real window: the two theme controls agree and
// a relaunch shows the last choice; the conversation menu opens on every right click; a double
// click on "+ New Conversation" makes one conversation; the open conversation is marked in both
// themes; notifications leave an open dialog's controls free.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setUpFolders, startApp, waitFor } from '../../support/webdriver.mjs';

const SIDEBAR = "//aside[@aria-label='Conversations']";
const PAGE_MENU = "//div[@role='menu']";

const themeOfPage = (app) => app.driver.executeScript('return document.documentElement.dataset.theme;');

async function themePressed(app) {
  const pressed = await app.driver.findElements({
    xpath: "//section[.//h2[normalize-space()='Appearance']]//button[@aria-pressed='true']",
  });
  return Promise.all(pressed.map((b) => b.getText()));
}

async function toggleInBar(app) {
  const before = await themeOfPage(app);
  await (await app.element("//nav//button[starts-with(@title, 'Switch to')]")).click();
  await waitFor(async () => (await themeOfPage(app)) !== before, { what: 'the page to change its theme' });
}

// The contrast of two CSS colours (rgb()/rgba() texts, opaque or laid on white).
function contrast(a, b) {
  const channels = (text) => {
    const [r, g, bl, alpha = 1] = /rgba?\(([^)]*)\)/.exec(text)[1].split(',').map(Number);
    return [r, g, bl].map((c) => c * alpha + 255 * (1 - alpha));
  };
  const luminance = (text) => {
    const [r, g, bl] = channels(text).map((c) => {
      const s = c / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// How far the open entry stands out from the sidebar around it: by its fill, or by a bar along
// one of its edges at least 2 px wide, whichever stands out more.
async function openEntryContrast(app) {
  const look = await app.driver.executeScript(
    `const entry = document.querySelector('[aria-current="true"][data-conversation-id]');
    const side = getComputedStyle(entry.closest('aside'));
    const own = getComputedStyle(entry);
    const edges = ['Left', 'Top', 'Right', 'Bottom']
      .filter((e) => parseFloat(own['border' + e + 'Width']) >= 2 && own['border' + e + 'Style'] !== 'none')
      .map((e) => own['border' + e + 'Color']);
    return { sidebar: side.backgroundColor, fill: own.backgroundColor, edges };`,
  );
  const ground = look.sidebar;
  const fill = /rgba\([^)]*,\s*0\)/.test(look.fill) ? ground : look.fill;
  return Math.max(
    contrast(fill, ground),
    ...look.edges.map((edge) => Math.min(contrast(edge, ground), contrast(edge, fill))),
  );
}

test('the controls of the window show what is true', { timeout: 240000 }, async (t) => {
  const folders = await setUpFolders();
  let app = await startApp(folders);
  try {
    await app.waitForPath('/workspace');
    // The wallet prompt is answered, so that nothing modal stands over the workspace.
    await app.unlockAgent(folders.password);

    await t.test('a right click opens the conversation menu every time, however soon after a search', async () => {
      const rightClick = async (element) => app.driver.actions().contextClick(element).perform();
      // Where the page draws no menu of its own: the empty chat area.
      await rightClick(await app.element("//section[@aria-label='Chat']"));
      const search = await app.element(`${SIDEBAR}//input[@type='search']`);
      const type = (text) =>
        app.driver.executeScript(
          `const field = arguments[0];
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, arguments[1]);
          field.dispatchEvent(new Event('input', { bubbles: true }));`,
          search,
          text,
        );
      for (let round = 1; round <= 3; round++) {
        // Right after a search is cleared, while the list is drawn again.
        await type('zzz');
        await app.waitForText('No results');
        await type('');
        await rightClick(await app.element(`${SIDEBAR}//li//button[@data-conversation-id]`));
        await app.element(PAGE_MENU, { timeout: 5000 });
        // A press elsewhere closes it.
        await search.click();
        await waitFor(async () => (await app.driver.findElements({ xpath: PAGE_MENU })).length === 0, {
          what: `the conversation menu to close, round ${round}`,
        });
      }
    });

    await t.test('a double click on "+ New Conversation" makes one conversation', async () => {
      const before = (await app.invoke('list_conversations_cmd')).ok;
      await app.driver
        .actions()
        .doubleClick(await app.element("//button[normalize-space()='+ New Conversation']"))
        .perform();
      await app.waitForText('New conversation started');
      const active = await waitFor(
        async () => {
          const { ok } = await app.invoke('get_active_conversation');
          return ok && !before.some((c) => c.id === ok) && ok;
        },
        { what: 'the new conversation to be open' },
      );
      await app.waitForStill();
      const after = (await app.invoke('list_conversations_cmd')).ok;
      assert.equal(after.length, before.length + 1, JSON.stringify(after.map((c) => c.title)));
      assert.ok(after.some((c) => c.id === active));
    });

    await t.test('the open conversation is marked in both themes', async () => {
      for (const theme of ['light', 'dark']) {
        await app.useTheme(theme);
        await app.element(`${SIDEBAR}//button[@aria-current='true']`);
        await app.waitForStill();
        const ratio = await openEntryContrast(app);
        assert.ok(ratio >= 3, `${theme}: the open entry stands out ${ratio.toFixed(2)}:1 from the sidebar`);
        await app.screenshot(`open-conversation-${theme}`);
      }
      await app.driver.executeScript('localStorage.removeItem("orvane-theme");');
    });

    await t.test('a notification shown beside the "Add MCP Server" dialog covers none of its controls', async () => {
      await app.open('/settings');
      await app.clickButton('+ Add Server');
      const dialog = "//*[@role='dialog' and @aria-label='Add MCP Server']";
      await app.element(dialog);
      await (await app.element(`${dialog}//input[@id='add-command']`)).clear();
      // Refused: the dialog stays open with the notification that says why, three times over,
      // so that the stack reaches up beside the dialog's buttons.
      for (let shown = 1; shown <= 3; shown++) {
        await app.clickButton('Add Server', { within: dialog });
        await waitFor(
          async () => (await app.driver.findElements({ xpath: "//*[@data-toast-type='error']" })).length === shown,
          { what: `${shown} notifications` },
        );
      }
      for (const control of await app.driver.findElements({
        xpath: `${dialog}//*[self::input or self::textarea or self::button]`,
      })) {
        const label = (await control.getAttribute('id')) || (await control.getText());
        assert.deepEqual(await app.notificationsOver(control), [], `a notification covers ${label}`);
      }
      await app.clickButton('Cancel', { within: dialog });
      await app.dismissNotifications();
    });

    await t.test('the theme toggle and the settings show the same choice', async () => {
      await app.open('/settings');
      await app.element("//h2[normalize-space()='Appearance']");
      assert.deepEqual(await themePressed(app), ['🖥️ System']);
      await toggleInBar(app);
      const toggled = await themeOfPage(app);
      assert.deepEqual(await themePressed(app), [toggled === 'dark' ? '🌙 Dark' : '☀️ Light']);
      await app.clickButton('☀️ Light');
      assert.equal(await themeOfPage(app), 'light');
      await toggleInBar(app);
      assert.equal(await themeOfPage(app), 'dark');
      assert.deepEqual(await themePressed(app), ['🌙 Dark']);
    });

    const { status } = await app.closeWindow();
    assert.equal(status, 0);
    await app.stop();

    await t.test('a relaunch shows the theme chosen last, in the page and in the settings', async () => {
      app = await startApp(folders);
      await app.open('/settings');
      await app.element("//h2[normalize-space()='Appearance']");
      assert.equal(await themeOfPage(app), 'dark');
      assert.deepEqual(await themePressed(app), ['🌙 Dark']);
    });
  } finally {
    await app.stop();
  }
});
