import { setUpFolders, startApp } from '../../support/webdriver.mjs';
import { clickOnScreen } from '../../support/x_input.mjs';
import { execFileSync } from 'node:child_process';
const folders = await setUpFolders();
const app = await startApp(folders);
try {
  await app.waitForPath('/workspace');
  await app.unlockAgent(folders.password);
  await app.driver.executeScript(
    `window.__events = []; for (const t of ['pointerdown','mousedown','mouseup','contextmenu','click','auxclick']) document.addEventListener(t, (e) => window.__events.push(t + ':' + e.button + ':' + e.clientX + ',' + e.clientY + ':' + (e.target.className||e.target.tagName)), true);`,
  );
  const tree = execFileSync('xwininfo', ['-display', app.xvfb.display, '-root', '-children'], { encoding: 'utf8' });
  console.log(tree);
  const m = /"Orvane".*\s(?:9\d\d|\d{4,})x\d+\+(-?\d+)\+(-?\d+)/.exec(tree);
  console.log('match', m?.slice(1));
  const chat = await app.element("//section[@aria-label='Chat']");
  const cbox = await app.driver.executeScript(
    'const r = arguments[0].getBoundingClientRect(); const x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2; const e = document.elementFromPoint(x, y); return { x, y, what: e.tagName + "." + e.className };',
    chat,
  );
  console.log('chat', cbox);
  await clickOnScreen(app.xvfb.display, { x: Number(m[1]) + cbox.x, y: Number(m[2]) + cbox.y, button: 3 });
  await new Promise((r) => setTimeout(r, 1500));
  console.log(execFileSync('xwininfo', ['-display', app.xvfb.display, '-root', '-children'], { encoding: 'utf8' }));
  const search = await app.element("//aside[@aria-label='Conversations']//input[@type='search']");
  await search.sendKeys('zzz');
  await app.waitForText('No results');
  await app.driver.executeScript(
    `const field = arguments[0];
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, '');
          field.dispatchEvent(new Event('input', { bubbles: true }));`,
    search,
  );
  await app.driver.executeScript('window.__events.push("--cleared")');
  const entry = await app.element("//aside[@aria-label='Conversations']//li//button[@data-conversation-id]");
  const box = await app.driver.executeScript(
    'const r = arguments[0].getBoundingClientRect(); return { x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2 };',
    entry,
  );
  console.log('box', box);
  await clickOnScreen(app.xvfb.display, { x: Number(m[1]) + box.x, y: Number(m[2]) + box.y, button: 3 });
  await new Promise((r) => setTimeout(r, 1500));
  console.log('events', await app.driver.executeScript('return window.__events'));
  console.log('menus', (await app.driver.findElements({ xpath: "//div[@role='menu']" })).length);
} finally {
  await app.stop();
}
