/**
 * Keeps the web view's own menu out of the page: a right click where the page draws no menu of
 * its own opens nothing. A text field keeps its edit menu (cut, copy, paste), which the shell
 * trims to those. Refused here, before the web view asks for its menu, the right button's
 * release still reaches the page, so the next press is a press of its own.
 */
export function refuseViewMenu(event: MouseEvent): void {
  const target = event.target instanceof Element ? event.target : null;
  const editable = target?.closest('input, textarea, [contenteditable=""], [contenteditable="true"]');
  if (!editable) event.preventDefault();
}
